-- Builds the session for the export round trip: one stereo track recorded from the Dummy
-- backend's sine generators (stereo, so that the plug-in's stereo layout leaves the track's
-- panner as it is), then saved three ways: with the plug-in on the track, without it,
-- and with a gain of one half instead, which an export must be able to tell apart.
local folder = assert (os.getenv ("SESSION_FOLDER"))

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend:set_device_name ("Sine Wave") == 0, "no sine generators")
assert (create_session (folder, "scope", 48000), "cannot create a session")

local wait = require ("ardour_wait")
local recordedSamples = 2 * 48000

wait.waitFor ("the engine to run", function () return AudioEngine:running () end)
local track = Session:new_audio_track (2, 2, nil, 1, "scope", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local function numRegions () return track:playlist ():region_list ():size () end

-- One take: two seconds of the sine generators' audio, counted in the samples the transport
-- has played (a starved engine plays fewer in the same time, and a take of none makes no
-- region); then the transport stops, and Ardour's butler makes the take a region.
local function recordTake ()
    track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
    wait.waitFor ("the track to be armed", function () return track:rec_enable_control ():get_value () == 1 end)
    Session:maybe_enable_record (false)
    wait.waitFor ("the session to be record-enabled", function () return Session:record_status () == ARDOUR.Session.RecordState.Enabled end)
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    wait.waitFor ("the recording to start", function () return Session:actively_recording () end)
    wait.waitForSamplesPlayed (recordedSamples)
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    wait.waitFor ("the transport to stop", function () return not Session:transport_rolling () end)
    local made = wait.waitUpTo (30, function () return numRegions () > 0 end)
    track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
    wait.waitFor ("the track to be disarmed", function () return track:rec_enable_control ():get_value () == 0 end)
    return made
end

-- Now and then, on a busy machine, headless Ardour ends a take that it recorded (every state
-- above was reached) without making it a region. That is Ardour's, not the plug-in's: the take
-- is recorded again, and each retry is said with what Ardour reported.
for attempt = 1, 3 do
    if recordTake () then
        break
    end
    print (string.format ("RETRY: Ardour made no region of its take, attempt %d: the transport at %d, %d xruns, record status %d",
                          attempt, Session:transport_sample (), Session:get_xrun_count (), Session:record_status ()))
    Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    wait.waitFor ("the transport to return to the start", function () return Session:transport_sample () == 0 end)
end

assert (numRegions () == 1, "the recording made " .. numRegions () .. " regions, not one")

for region in track:playlist ():region_list ():iter () do
    assert (region:length ():samples () >= recordedSamples, "the recorded region is shorter than what was played")
end

-- A second of silence ahead of the audio: the command-line export starts its plug-ins a
-- few tens of milliseconds late now and then, rendering silence meanwhile, and that must
-- fall where both exports are silent anyway.
for region in track:playlist ():region_list ():iter () do
    region:set_position (Temporal.timepos_t (48000))
end

local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Quarvelstrom", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "Ardour cannot find the plug-in") -- inserting a nil plug-in crashes
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "cannot insert the plug-in")
Session:save_state ("with", false, false, false, false, false)

-- Saved after the plug-in's state, so that nothing but the plug-in tells the two apart: a
-- state saved straight after recording still meters the input.
track:remove_processor (plugin, nil, true)
Session:save_state ("without", false, false, false, false, false)

local amplifier = ARDOUR.LuaAPI.new_plugin (Session, "Stereo Amplifier", ARDOUR.PluginType.LADSPA, "")
assert (not amplifier:isnil (), "no LADSPA amplifier")
assert (track:add_processor_by_index (amplifier, 0, nil, true) == 0, "cannot insert the amplifier")
ARDOUR.LuaAPI.set_processor_param (amplifier, 0, 0.5)
Session:save_state ("half", false, false, false, false, false)
close_session ()
print ("PASS: session built")
