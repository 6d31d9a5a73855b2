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

    Blocks go through the processor's block callback in order. Before tick n, every
    block that ends within the first 33 * n ms of audio has been processed; then the
    editor's view takes its tick. So the picture of tick n is what the plug-in shows
    at that moment of playback, whatever the block size.
*/
class ScopeRenderer
{
public:
    /** Fills a block with the input's samples from the given position on. */
    using Source = std::function<void (juce::AudioBuffer<float>& block, juce::int64 startSample)>;

    /** The frame the editor's view shows at a tick: all that its picture depends on. */
    using Frame = std::array<float, ScopeFrameQueue::frameSize>;

    struct Summary
    {
        juce::int64 numSamples = 0;
        int numTicks = 0;
        juce::int64 numDifferingSamples = 0; // output samples that differ from their input
        bool stopped = false;                // onProgress asked to stop before the end
    };

    /** Plays through the given processor (a new one when none is given), laid out for the
        number of channels, at the sample rate and block size. */
    ScopeRenderer (int numChannels, double sampleRate, int blockSize,
                   std::unique_ptr<QuarvelstromAudioProcessor> processorToPlay = {});
    ~ScopeRenderer();

    /** Pictures at a multiple of the editor's size: 1 (the default) or 2. */
    void setImageScale (int scale) noexcept { imageScale = scale; }

    /** The number of ticks that fall within the given length of audio. */
    int getNumTicks (juce::int64 numSamples) const noexcept;

    /** The time of a tick, in seconds of playback. */
    static double getTickSeconds (int tick) noexcept;

    /** The last tick at or before the given time of playback (0 before the first). */
    static int getTickAt (double seconds) noexcept;

    /**
        Plays the whole input. After each tick, wantsImage decides whether onTick receives
        the frame the editor shows (drawing every tick of a long input would be wasted
        work), and onProgress returns false to stop playing there. Tick 0 is the editor as
        it opens, before anything has played.
    */
    Summary play (const Source& source, juce::int64 numSamples,
                  const std::function<bool (int tick)>& wantsImage,
                  const std::function<void (int tick, const Frame&)>& onTick,
                  const std::function<bool (double fractionDone)>& onProgress);

    /** The editor's picture of a frame, at the image scale. Touches neither the editor nor
        the processor, so several threads may paint at once while the audio plays. */
    juce::Image paint (const Frame& frame) const;

    /** The editor itself, painted as a host's window would show it now. */
    juce::Image renderEditor();

private:
    int numChannels, blockSize, imageScale = 1, width = 0, height = 0;
    double sampleRate;
    std::unique_ptr<QuarvelstromAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    QuarvelstromComponent<float>* view = nullptr; // owned by the editor

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeRenderer)
};
