#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <memory>
#include <vector>

//==============================================================================
/**
    The audio that the render tool plays: a file, or the built-in test signal.

    Files are read by libsndfile, which reads WAV (RF64 and W64 too), AIFF, FLAC, Ogg
    Vorbis and Opus, and MP3. A file's length is what its decoder yields, read to the end
    when the file is opened, never what a header claims; where a header claims more than
    the file holds, getNotes() says so.
*/
class AudioInput
{
public:
    /** The built-in test signal, on the given number of channels. */
    AudioInput (int numChannels);

    /** Opens a file; check getError(). */
    explicit AudioInput (const juce::File& file);

    ~AudioInput();

    juce::Result getError() const { return error; }
    double getSampleRate() const noexcept { return sampleRate; }
    juce::int64 getNumSamples() const noexcept { return numSamples; }
    int getNumChannels() const noexcept { return numChannels; }
    const juce::String& getDescription() const noexcept { return description; }

    /** Things the user should know about the input, one per line. */
    const juce::StringArray& getNotes() const noexcept { return notes; }

    /** Fills every channel of the block from the given sample on: channel c gets the input's
        channel c, or its last channel when it has fewer. */
    void read (juce::AudioBuffer<float>& block, juce::int64 startSample);

    /** The formats that the tool reads, for messages and help. */
    static constexpr auto formatNames = "WAV, AIFF, FLAC, Ogg Vorbis or MP3";

    /** The sample rates the tool plays, as hosts run: a header outside them is refused. */
    static constexpr int lowestSampleRate = 1000, highestSampleRate = 768000;

private:
    juce::Result open();
    juce::Result fail (const juce::String& reason);
    juce::int64 readFrames (juce::int64 numFrames);

    struct SoundFileCloser
    {
        void operator() (SNDFILE* handle) const noexcept { sf_close (handle); }
    };

    juce::File file;
    juce::Result error = juce::Result::ok();
    std::unique_ptr<SNDFILE, SoundFileCloser> soundFile;
    std::vector<float> interleaved;
    juce::int64 position = 0;
    juce::AudioBuffer<float> signal;
    double sampleRate = 0.0;
    juce::int64 numSamples = 0;
    int numChannels = 0;
    juce::String description;
    juce::StringArray notes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioInput)
};
