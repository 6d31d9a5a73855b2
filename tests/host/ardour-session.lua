-- A headless Ardour session on the Dummy backend: the plug-in goes on a track, audio runs
-- through it for a while, and a reload of the saved session finds it again.
local folder = assert (os.getenv ("SESSION_FOLDER"))

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (folder, "scope", 48000), "cannot create a session")

local track = Session:new_audio_track (1, 2, nil, 1, "scope", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Quarvelstrom", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "Ardour cannot find the plug-in") -- inserting a nil plug-in crashes
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "cannot insert the plug-in")

local wait = require ("ardour_wait")
wait.waitFor ("the engine to run", function () return AudioEngine:running () end)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)

-- Two seconds of the backend's sine generators through the track, and so the plug-in.
wait.waitFor ("the transport to roll", function () return Session:transport_rolling () end)
wait.waitForSamplesPlayed (2 * 48000)

assert (track:nth_plugin (0):display_name () == "Quarvelstrom")
Session:save_state ("", false, false, false, false, false)
close_session ()

assert (load_session (folder, "scope"), "cannot reload the session")
assert (Session:unknown_processors ():empty (), "the reloaded session lost the plug-in")
print ("PASS: the plug-in ran in an Ardour session and was found again on reload")
close_session ()
