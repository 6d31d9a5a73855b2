#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

//==============================================================================
/**
    One run of FFmpeg's ffmpeg program. Its inputs come through pipes (pipe:0, and pipe:3
    for a second one) and its standard error is kept in memory, so that nothing it writes
    can stop it while the tool is busy elsewhere, or be lost to a full disk. ffmpeg 5.1
    exits with 0 even when it could not write the end of its file ("Error writing trailer
    ... No space left on device"), so whatever it reports at the error level fails the run.
*/
class FFmpegProcess
{
public:
    /** Starts ffmpeg with the arguments that follow the program's name, with pipes to its
        standard input and, given two, to its fd 3. Fails, naming the package to install,
        when there is no ffmpeg. */
    static juce::Result start (const juce::StringArray& arguments, int numPipes, std::unique_ptr<FFmpegProcess>& result);

    /** Kills ffmpeg if wait() has not been called, and waits for it. */
    ~FFmpegProcess();

    /** Writes to one of the pipes: 0 for standard input, 1 for fd 3. 0, or the error that
        stopped it (EPIPE when ffmpeg has gone). */
    int write (int pipe, const void* data, size_t numBytes);

    /** Ends one of the inputs. */
    void close (int pipe);

    /** Stops ffmpeg at once, from any thread. */
    void kill();

    /** Ends the inputs and waits for ffmpeg: its own error text when it fails. */
    juce::Result wait();

    /** Writes all of the bytes to a file or a pipe: 0, or the error that stopped it. */
    static int writeAll (int fd, const void* data, size_t numBytes);

    /** The message for a missing ffmpeg, for those who look for it before they need it. */
    static juce::String getMissingProgramMessage();

    /** Whether ffmpeg is on the PATH. */
    static bool isInstalled();

private:
    FFmpegProcess() = default;

    std::mutex pidLock;
    pid_t pid = -1;
    bool exited = false;
    int pipes[2] = { -1, -1 };
    int errorText = -1; // its standard error
    bool waited = false;

    JUCE_DECLARE_NON_COPYABLE (FFmpegProcess)
};
