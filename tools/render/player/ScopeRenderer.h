#pragma once

#include "QuarvelstromAudioProcessor.h"

#include <array>

#include <functional>

template <typename SampleType>
class QuarvelstromComponent;

//==============================================================================
/**
    Plays audio through a plug-in instance as a host would and shows, tick by tick,
    what its editor draws.

    The editor's view alone is made, on the processor's queue, and never shown: the editor
    around it would open a connection to a display, which a tool that draws off screen has
    no business with.

    Blocks go through the processor's block callback in order. Before tick n, every
    block that ends within the first 33 * n ms of audio has been processed; then the
    editor's view takes its tick. So the picture of tick n is what the plug-in shows
    at that moment of playback, whatever the block size.
*/
class ScopeRenderer
{
public:
    /** Fills the front of a block of two channels with the input's next samples: their
        number, or 0 at the end of the input. */
    using Source = std::function<int (juce::AudioBuffer<float>& block)>;

    /** The frame the editor's view shows at a tick: all that its picture depends on. */
    using Frame = std::array<float, ScopeFrameQueue::frameSize>;

    struct Summary
    {
        juce::int64 numSamples = 0;
        int numTicks = 0;
        juce::int64 numDifferingSamples = 0; // output samples that differ from their input
        bool stopped = false;                // onProgress asked to stop before the end
    };

    /** What the player tells as it plays. */
    struct Callbacks
    {
        /** Whether tickShown() gets the frame of a tick: drawing every tick of a long input
            would be wasted work. Tick 0 is the editor as it opens, before anything has played. */
        std::function<bool (int tick)> wantsFrame;
        std::function<void (int tick, const Frame&)> tickShown;

        /** Each block's input, as it goes through the plug-in. */
        std::function<void (const juce::AudioBuffer<float>& block)> blockPlayed;

        /** After each tick: false stops the playing there. */
        std::function<bool (juce::int64 samplesPlayed)> keepPlaying;
    };

    /** Plays through the given processor (a new one when none is given), laid out for the
        number of channels, at the sample rate and block size. */
    ScopeRenderer (int numChannels, double sampleRate, int blockSize,
                   std::unique_ptr<QuarvelstromAudioProcessor> processorToPlay = {});
    ~ScopeRenderer();

    /** Pictures at a whole multiple of the editor's size, 1 (the default) to 4, centred on
        black on a canvas of the given size (none: the picture's own size). */
    void setImageScale (int scale, juce::Point<int> canvas = {}) noexcept
    {
        imageScale = scale;
        canvasSize = canvas;
    }

    /** The size of the pictures that paint() makes. */
    juce::Point<int> getImageSize() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** The number of ticks that fall within the given length of audio. */
    int getNumTicks (juce::int64 numSamples) const noexcept;

    /** The time of a tick, in seconds of playback. */
    static double getTickSeconds (int tick) noexcept;

    /** A time of playback as the tool tells it: "1.320 s". */
    static juce::String describeSeconds (double seconds) { return juce::String (seconds, 3) + " s"; }

    /** The last tick at or before the given time of playback (0 before the first). */
    static int getTickAt (double seconds) noexcept;

    /** Plays the whole input, to its end, as it comes: a tick is shown once all of its
        audio has arrived. */
    Summary play (const Source& source, const Callbacks& callbacks);

    /** The editor's picture of a frame, at the image scale. Touches neither the view nor
        the processor, so several threads may paint at once while the audio plays. */
    juce::Image paint (const Frame& frame) const;

private:
    int numChannels, blockSize, imageScale = 1, width = 0, height = 0;
    juce::Point<int> canvasSize;
    double sampleRate;
    std::unique_ptr<QuarvelstromAudioProcessor> processor;
    std::unique_ptr<QuarvelstromComponent<float>> view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeRenderer)
};
