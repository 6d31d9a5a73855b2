#pragma once

#include "DecoderProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

//==============================================================================
/**
    The audio that the render tool plays: a file, or the built-in test signal.

    A file is decoded once, from its start to its end, by a DecoderProcess, while it plays:
    what plays is what was decoded, however long the file is and whatever its header says.
    A header's length, where there is one, is only a hint, for the progress bar.
*/
class AudioInput
{
public:
    /** The built-in test signal, on the given number of channels. */
    explicit AudioInput (int numChannels);

    /** Starts decoding a file; check getError(). Notes for the user come through the
        callbacks as the decoder sends them, and shouldStop is asked while it waits. */
    AudioInput (const juce::File& file, DecoderProcess::Callbacks callbacks);

    ~AudioInput();

    /** Why the input could not be opened, or why it ended early once read() returns 0. */
    juce::Result getError() const;

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    const juce::String& getDescription() const noexcept { return description; }

    /** The number of samples the input is expected to hold, or -1 when nothing says. */
    juce::int64 getLengthHint() const noexcept { return lengthHint; }

    /** The next samples of the input's first one or two channels (its channel 0 in both of
        a stereo block when it is mono), into the front of a block of two channels and at
        least blockSize samples: their number, or 0 at the end. */
    int read (juce::AudioBuffer<float>& block);

    static constexpr int blockSize = DecodedStream::maxFramesPerBlock;

    /** The formats that the tool reads, for messages and help. */
    static constexpr auto formatNames = "WAV, AIFF, FLAC, Ogg Vorbis or MP3";

    /** The sample rates the tool plays, as hosts run: a header outside them is refused. */
    static constexpr int lowestSampleRate = 1000, highestSampleRate = 768000;

private:
    juce::Result open (DecoderProcess::Callbacks callbacks);

    juce::File file;
    juce::Result error = juce::Result::ok();
    std::unique_ptr<DecoderProcess> decoder;
    juce::AudioBuffer<float> signal;
    juce::int64 position = 0;
    double sampleRate = 0.0;
    juce::int64 lengthHint = -1;
    int numChannels = 0;
    juce::String description;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioInput)
};
