#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

//==============================================================================
/**
    The audio that the render tool plays: a file, or the built-in test signal.

    A file's length is what it really holds. A WAV or AIFF header that claims more
    samples than the file contains (a truncated file, or the data size of a file that
    was still being recorded) is believed only as far as the samples go, and the
    difference is reported in getNotes().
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

private:
    juce::Result open();
    juce::int64 countPresentSamples();

    juce::File file;
    juce::Result error = juce::Result::ok();
    std::unique_ptr<juce::AudioFormatReader> reader;
    class WatchedStream;
    WatchedStream* stream = nullptr; // owned by the reader
    juce::AudioBuffer<float> signal, fileBlock;
    double sampleRate = 0.0;
    juce::int64 numSamples = 0;
    int numChannels = 0;
    juce::String description;
    juce::StringArray notes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioInput)
};
