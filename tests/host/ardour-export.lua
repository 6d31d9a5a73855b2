-- Builds the session for the export round trip: one stereo track recorded from the Dummy
-- backend's sine generators (stereo, so that the plug-in's stereo layout leaves the track's
-- panner as it is), then saved three ways: with the plug-in on the track, without it,
-- and with a gain of one half instead, which an export must be able to tell apart.
local folder = assert (os.getenv ("SESSION_FOLDER"))

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend:set_device_name ("Sine Wave") == 0, "no sine generators")
assert (create_session (folder, "scope", 48000), "cannot create a session")

local waitFor = require ("ardour_wait").waitFor
local waitForSamplesPlayed = require ("ardour_wait").waitForSamplesPlayed

local recordedSamples = 2 * 48000

waitFor ("the engine to run", function () return AudioEngine:running () end)
local track = Session:new_audio_track (2, 2, nil, 1, "scope", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
waitFor ("the track to be armed", function () return track:rec_enable_control ():get_value () == 1 end)
Session:maybe_enable_record (false)
waitFor ("the session to be record-enabled", function () return Session:record_status () == ARDOUR.Session.RecordState.Enabled end)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
waitFor ("the recording to start", function () return Session:actively_recording () end)

-- Two seconds of the sine generators' audio, counted in the samples the transport has played:
-- a starved engine plays fewer in the same time, and a recording of none makes no region.
waitForSamplesPlayed (recordedSamples)

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
waitFor ("the transport to stop", function () return not Session:transport_rolling () end)
waitFor ("the recording to become a region", function () return track:playlist ():region_list ():size () == 1 end)
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)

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
