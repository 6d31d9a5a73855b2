#include "ScopeTriggerCollector.h"

#include <algorithm>

#if JUCE_INTEL
 #include <xmmintrin.h>
#endif

namespace
{
    /** The index of the first sample that does not compare below the level (NaN included), or numSamples. */
    juce::uint64 findFirstNotBelow (const float* samples, juce::uint64 numSamples, float level) noexcept
    {
        juce::uint64 i = 0;

       #if JUCE_INTEL
        // Sixteen samples per step, with one branch: the block ahead of the first sample
        // that is not below the level is passed over at the speed of a plain read.
        constexpr juce::uint64 chunkSize = 16;
        const auto levels = _mm_set1_ps (level);

        for (; i + chunkSize <= numSamples; i += chunkSize)
        {
            const auto below = _mm_and_ps (_mm_and_ps (_mm_cmplt_ps (_mm_loadu_ps (samples + i), levels),
                                                       _mm_cmplt_ps (_mm_loadu_ps (samples + i + 4), levels)),
                                           _mm_and_ps (_mm_cmplt_ps (_mm_loadu_ps (samples + i + 8), levels),
                                                       _mm_cmplt_ps (_mm_loadu_ps (samples + i + 12), levels)));

            if (_mm_movemask_ps (below) != 0xf)
                break;
        }
       #endif

        for (; i < numSamples; ++i)
            if (! (samples[i] < level))
                return i;

        return numSamples;
    }
}

ScopeTriggerCollector::ScopeTriggerCollector (ScopeFrameQueue& queueToFeed) noexcept
    : queue (queueToFeed)
{
}

void ScopeTriggerCollector::process (const float* samples, juce::uint64 numSamples) noexcept
{
    juce::uint64 start = 0;

    if (state == State::waitingForTrigger)
    {
        const auto firstNotBelow = findFirstNotBelow (samples, numSamples, triggerLevel);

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
