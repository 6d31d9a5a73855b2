-- What the session scripts share: a wait for a state that Ardour reports, for as long as it
-- takes on a busy machine, up to two minutes, which only a fault reaches. Transport requests,
-- the engine's cycles and a recording becoming a region all happen in Ardour's own threads and
-- time, so the scripts wait for what Ardour says, never for a stretch of time.
local M = {}

-- Whether it happened within the given number of seconds.
function M.waitUpTo (seconds, happened)
    for _ = 1, 10 * seconds do
        if happened () then
            return true
        end
        ARDOUR.LuaAPI.usleep (100000)
    end
    return happened ()
end

function M.waitFor (what, happened)
    if not M.waitUpTo (120, happened) then
        error ("waited two minutes for " .. what)
    end
end

-- Waits for the transport to have played the given number of samples from where it is now.
function M.waitForSamplesPlayed (numSamples)
    local startedAt = Session:transport_sample ()
    M.waitFor (numSamples .. " samples to be played",
               function () return Session:transport_sample () >= startedAt + numSamples end)
end

return M
