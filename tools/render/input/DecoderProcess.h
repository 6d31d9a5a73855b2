#pragma once

#include "DecodedStream.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <vector>

//==============================================================================
/**
    The decoder: a process of its own that reads the input file in a sandbox (see Sandbox)
    and streams its samples here, so that a fault of any codec ends that process and
    nothing else. It holds only the file's descriptor and a pipe, is started afresh from
    this program's file, with no environment, and dies with the tool.

    The parent checks everything the stream says, and turns whatever ends it early (a
    signal, an exit, silence, a malformed message) into one error that names the file.
*/
class DecoderProcess
{
public:
    struct Format
    {
        double sampleRate = 0.0;
        int numChannels = 0; // in the file
        int numSent = 0;     // the first one or two, which are all that is played
        juce::int64 lengthHint = -1;
        juce::String container;
    };

    /** What the parent is told besides the samples, and when to stop waiting. */
    struct Callbacks
    {
        std::function<void (const juce::String&)> onNote;
        std::function<bool()> shouldStop;
    };

    /** Starts a decoder for the open file (the descriptor stays the caller's); the name is
        what its messages call the file. */
    static juce::Result start (int fileDescriptor, const juce::String& name, Callbacks callbacks,
                               std::unique_ptr<DecoderProcess>& result);

    /** Starts a process that runs the given function, with the stream's descriptor, in place
        of the decoder: for testing the parent against any child. */
    static juce::Result startWith (std::function<void (int streamDescriptor)> child, const juce::String& name, Callbacks callbacks,
                                   double maxSilenceSeconds, std::unique_ptr<DecoderProcess>& result);

    /** Kills the decoder if it still runs, and waits for it. */
    ~DecoderProcess();

    /** Waits for the stream's format. */
    juce::Result readFormat (Format& format);

    /** The next samples, on the format's sent channels, into the front of a block of at
        least DecodedStream::maxFramesPerBlock: their number, 0 at the end (see getError()). */
    int read (juce::AudioBuffer<float>& block);

    /** Why the stream ended early, if it did: what the user is told. */
    juce::Result getError() const { return error; }

    juce::int64 getNumDecoded() const noexcept { return numDecoded; }

    /** The decoder process's main(), given the arguments it was started with; the hook, if
        any, is called in the sandbox once the first block is sent (a test's faults). */
    static int runChild (int argc, char** argv, std::function<void()> afterFirstBlock = {});

    /** The first argument that makes this program the decoder. */
    static constexpr auto childArgument = "--decoder-process";

    /** How long the decoder may send nothing before it is taken as hung. */
    static constexpr double defaultMaxSilenceSeconds = 60.0;

private:
    DecoderProcess (const juce::String& name, Callbacks callbacks, double maxSilenceSeconds);

    juce::Result launch (int fileToPass, int devNull, const std::function<void()>& inChild);
    bool readExactly (void* destination, size_t numBytes);
    bool nextMessage();
    juce::Result fail (const juce::String& reason);
    juce::Result stopped();
    juce::Result malformed();
    juce::String describeExit();
    bool waitForExit();

    juce::String name;
    Callbacks callbacks;
    double maxSilenceSeconds;
    pid_t pid = -1;
    int stream = -1;
    int status = 0;
    bool reaped = false, ended = false, interrupted = false;
    juce::Result error = juce::Result::ok();
    Format format;
    juce::int64 numDecoded = 0;

    // The message just read.
    uint8_t kind = 0;
    std::vector<char> payload;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DecoderProcess)
};
