#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

//==============================================================================
/**
    Finds the first sample of a block that does not compare below a level: the end of a
    silent stretch. A NaN does not compare below anything, so it ends the stretch too.

    Blocks of silence must be read to their last sample, so this is the collector's one
    pass over a silent block. It tests the first samples one vector at a time, so that a
    loud block costs little, then 128 samples per branch, with AVX2 where the processor
    has it (chosen once, by the first scan) and SSE2 elsewhere.
*/
class SilenceScan
{
public:
    using Function = juce::uint64 (*) (const float* samples, juce::uint64 numSamples, float level) noexcept;

    /** The index of the first sample s with ! (s < level), or numSamples when there is none. */
    static juce::uint64 findFirstNotBelow (const float* samples, juce::uint64 numSamples, float level) noexcept
    {
        return selected.load (std::memory_order_relaxed) (samples, numSamples, level);
    }

    /** Each way of scanning, for tests and benchmarks: all give the same answers. */
    static juce::uint64 scalar (const float* samples, juce::uint64 numSamples, float level) noexcept;
#if JUCE_INTEL
    static juce::uint64 sse2 (const float* samples, juce::uint64 numSamples, float level) noexcept;
    static juce::uint64 avx2 (const float* samples, juce::uint64 numSamples, float level) noexcept;
#endif

    /** True when this processor can run avx2(). */
    static bool hasAvx2() noexcept;

private:
    /** Chooses the scan for this processor, keeps it for every later call, and scans. */
    static juce::uint64 chooseAndScan (const float* samples, juce::uint64 numSamples, float level) noexcept;

    static std::atomic<Function> selected;
};
