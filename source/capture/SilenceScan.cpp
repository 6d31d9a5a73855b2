#include "SilenceScan.h"

#if JUCE_INTEL
#include <immintrin.h>
#endif

namespace
{
    constexpr juce::uint64 samplesPerBranch = 128;

    juce::uint64 scalarFrom (juce::uint64 i, const float* samples, juce::uint64 numSamples, float level) noexcept
    {
        for (; i < numSamples; ++i)
            if (! (samples[i] < level))
                return i;

        return numSamples;
    }
}

juce::uint64 SilenceScan::scalar (const float* samples, juce::uint64 numSamples, float level) noexcept
{
    return scalarFrom (0, samples, numSamples, level);
}

#if JUCE_INTEL
// The first vector is tested alone, so that a loud block is known at once. Then each wide step
// ORs the "not below" masks of a whole stretch and branches once; a stretch with a sample that
// is not below is searched one sample at a time. "Not below the level" is computed as "the
// level is not greater", which lets the compare read the samples straight from memory; being
// unordered, it counts a NaN as not below, as the scalar test does.
juce::uint64 SilenceScan::sse2 (const float* samples, juce::uint64 numSamples, float level) noexcept
{
    constexpr juce::uint64 width = 4;
    const auto levels = _mm_set1_ps (level);
    auto notBelow = [&] (juce::uint64 i) { return _mm_cmpngt_ps (levels, _mm_loadu_ps (samples + i)); };

    if (numSamples >= width && _mm_movemask_ps (notBelow (0)) != 0)
        return scalarFrom (0, samples, numSamples, level);

    juce::uint64 i = 0;

    for (; i + samplesPerBranch <= numSamples; i += samplesPerBranch)
    {
        auto any = notBelow (i);

        for (juce::uint64 j = width; j < samplesPerBranch; j += width)
            any = _mm_or_ps (any, notBelow (i + j));

        if (_mm_movemask_ps (any) != 0)
            return scalarFrom (i, samples, numSamples, level);
    }

    for (; i + width <= numSamples; i += width)
        if (_mm_movemask_ps (notBelow (i)) != 0)
            return scalarFrom (i, samples, numSamples, level);

    return scalarFrom (i, samples, numSamples, level);
}

__attribute__ ((target ("avx2"))) juce::uint64 SilenceScan::avx2 (const float* samples, juce::uint64 numSamples, float level) noexcept
{
    constexpr juce::uint64 width = 8;
    const auto levels = _mm256_set1_ps (level);
    auto notBelow = [&](juce::uint64 i) __attribute__ ((target ("avx2")))
    {
        return _mm256_cmp_ps (levels, _mm256_loadu_ps (samples + i), _CMP_NGT_UQ);
    };

    if (numSamples >= width && _mm256_movemask_ps (notBelow (0)) != 0)
        return scalarFrom (0, samples, numSamples, level);

    juce::uint64 i = 0;

    for (; i + samplesPerBranch <= numSamples; i += samplesPerBranch)
    {
        auto any = notBelow (i);

        for (juce::uint64 j = width; j < samplesPerBranch; j += width)
            any = _mm256_or_ps (any, notBelow (i + j));

        if (_mm256_movemask_ps (any) != 0)
            return scalarFrom (i, samples, numSamples, level);
    }

    for (; i + width <= numSamples; i += width)
        if (_mm256_movemask_ps (notBelow (i)) != 0)
            return scalarFrom (i, samples, numSamples, level);

    return scalarFrom (i, samples, numSamples, level);
}

bool SilenceScan::hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}
#else
bool SilenceScan::hasAvx2() noexcept
{
    return false;
}
#endif

juce::uint64 SilenceScan::chooseAndScan (const float* samples, juce::uint64 numSamples, float level) noexcept
{
    // Asking the processor is a few instructions (CPUID), no call into the system. Threads that
    // choose at once choose the same.
#if JUCE_INTEL
    const auto chosen = hasAvx2() ? avx2 : sse2;
#else
    const auto chosen = scalar;
#endif
    selected.store (chosen, std::memory_order_relaxed);
    return chosen (samples, numSamples, level);
}

// Initialised as a constant, in the module's data, so that a scan works from the first
// instruction: also for a static initialiser of another file that runs before this one's.
// After the first scan, each call is one load and one indirect call, as before.
std::atomic<SilenceScan::Function> SilenceScan::selected { SilenceScan::chooseAndScan };
