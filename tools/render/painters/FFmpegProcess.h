#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

//==============================================================================
/**
    One run of FFmpeg's ffmpeg program. Its input, if any, comes through a pipe to its
    standard input (pipe:0), and its standard error is kept in memory, so that nothing it
    writes can stop it while the tool is busy elsewhere, or be lost to a full disk. ffmpeg
    5.1 exits with 0 even when it could not write the end of its file ("Error writing
    trailer ... No space left on device"), so whatever it reports at the error level fails
    the run.
*/
class FFmpegProcess
{
public:
    /** Starts ffmpeg with the arguments that follow the program's name, with a pipe to its
        standard input when it reads one. Fails, naming the package to install, when there
        is no ffmpeg. */
    static juce::Result start (const juce::StringArray& arguments, bool readsInput, std::unique_ptr<FFmpegProcess>& result);

    /** Kills ffmpeg if wait() has not been called, and waits for it. */
    ~FFmpegProcess();

    /** Writes to its standard input: 0, or the error that stopped it (EPIPE when ffmpeg has
        gone). */
    int write (const void* data, size_t numBytes);

    /** Stops ffmpeg at once, from any thread. */
    void kill();

    /** Ends its input and waits for ffmpeg: its own error text when it fails. */
    juce::Result wait();

    /** The message for a missing ffmpeg, for those who look for it before they need it. */
    static juce::String getMissingProgramMessage();

    /** Whether ffmpeg is on the PATH. */
    static bool isInstalled();

private:
    FFmpegProcess() = default;

    std::mutex pidLock;
    pid_t pid = -1;
    bool exited = false;
    int input = -1;     // the pipe to its standard input
    int errorText = -1; // its standard error
    bool waited = false;

    JUCE_DECLARE_NON_COPYABLE (FFmpegProcess)
};
