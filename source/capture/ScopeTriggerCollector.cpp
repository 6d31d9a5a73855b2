#include "ScopeTriggerCollector.h"

#include "SilenceScan.h"

#include <algorithm>

ScopeTriggerCollector::ScopeTriggerCollector (ScopeFrameQueue& queueToFeed) noexcept
    : queue (queueToFeed)
{
}

void ScopeTriggerCollector::process (const float* samples, juce::uint64 numSamples) noexcept
{
    juce::uint64 start = 0;

    if (state == State::waitingForTrigger)
    {
        const auto firstNotBelow = SilenceScan::findFirstNotBelow (samples, numSamples, triggerLevel);

        if (firstNotBelow == numSamples)
        {
            queue.zeroAllSlots();
            return;
        }

        // Every sample before firstNotBelow is below the level, so none of them can trigger.
        const auto trigger = std::find_if (samples + firstNotBelow, samples + numSamples,
                                           [] (float s) { return s > triggerLevel; });

        // Not silence, yet nothing above the level: only exact 0.05 values and NaNs. There is
        // no sample to start a frame at, and the block is not silence either, so it changes nothing.
        if (trigger == samples + numSamples)
            return;

        start = (juce::uint64) (trigger - samples);
        numCollected = 0;
        state = State::collecting;
    }

    const auto numToCopy = std::min ((juce::uint64) frameSize - numCollected, numSamples - start);
    std::copy (samples + start, samples + start + numToCopy, frame.begin() + (std::ptrdiff_t) numCollected);
    numCollected += numToCopy;

    if (numCollected == (juce::uint64) frameSize)
    {
        queue.push (frame);
        state = State::waitingForTrigger;
    }
}
