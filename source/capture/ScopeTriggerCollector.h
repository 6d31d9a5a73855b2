#pragma once

#include "ScopeFrameQueue.h"

//==============================================================================
/**
    Turns one channel's stream of blocks into triggered frames for a ScopeFrameQueue.

    While waiting, the first sample of a block above triggerLevel starts a frame of
    frameSize samples, which is filled across as many blocks as needed and then pushed.
    A block that completes a frame is not searched any further. A waiting block whose
    samples all lie below the level is silence: it zeroes the frames still queued.

    Called once per block on the audio thread; it never allocates, locks or waits.
*/
class ScopeTriggerCollector
{
public:
    static constexpr float triggerLevel = 0.05f;
    static constexpr int frameSize = ScopeFrameQueue::frameSize;

    explicit ScopeTriggerCollector (ScopeFrameQueue& queueToFeed) noexcept;

    /** Reads samples[0] to samples[numSamples - 1] and never changes them. */
    void process (const float* samples, juce::uint64 numSamples) noexcept;

private:
    //==============================================================================
    enum class State : juce::int32
    {
        waitingForTrigger = 0,
        collecting = 1
    };

    ScopeFrameQueue& queue;
    ScopeFrameQueue::Frame frame {};
    juce::uint64 numCollected = 0;
    State state = State::waitingForTrigger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeTriggerCollector)
};
