/*
 * Compares each silence scan available on this machine with a plain loop, over many sizes,
 * alignments and special values. All of them return the index of the first sample that is not
 * below the level, or the block size if there is none. A separate check calls the scan during
 * static initialisation and keeps the result for a test to read later.
 */
#include "SilenceScan.h"
#include "ScopeTriggerCollector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
    constexpr auto level = ScopeTriggerCollector::triggerLevel;

    juce::uint64 plainScan (const float* samples, juce::uint64 numSamples)
    {
        for (juce::uint64 i = 0; i < numSamples; ++i)
            if (! (samples[i] < level))
                return i;

        return numSamples;
    }

    struct Path
    {
        const char* name;
        SilenceScan::Function function;
    };

    std::vector<Path> pathsOfThisMachine()
    {
        std::vector<Path> paths { { "scalar", SilenceScan::scalar }, { "dispatched", SilenceScan::findFirstNotBelow } };
#if JUCE_INTEL
        paths.push_back ({ "sse2", SilenceScan::sse2 });

        // Running AVX2 instructions on a processor without them would crash the test, so the path
        // is added only after asking.
        if (SilenceScan::hasAvx2())
            paths.push_back ({ "avx2", SilenceScan::avx2 });
        else
            std::printf ("this processor has no AVX2: its scan is not tested here\n");
#endif
        return paths;
    }

    // A static initialiser of another file, which may run before the scan's own; here it does,
    // as the capture library is linked after the tests. A silent block is the scan's to read.
    const bool scannedDuringStaticInitialisation = [] {
        ScopeFrameQueue queue;
        ScopeTriggerCollector collector (queue);
        const float silence[64] {};
        collector.process (silence, 64);

        const float rising[] = { 0.0f, 0.01f, 0.5f, 0.0f };
        // 0.0 and 0.01 are below the level and 0.5 is not, hence index 2.
        return SilenceScan::findFirstNotBelow (rising, 4, level) == 2;
    }();
}

TEST (SilenceScan, ServesAStaticInitialiserThatRunsBeforeItsOwnFile)
{
    EXPECT_TRUE (scannedDuringStaticInitialisation);
}

TEST (SilenceScan, EveryPathAgreesWithAPlainLoopOnEverySizeAlignmentAndSpecialValue)
{
    const float specials[] = {
        std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::quiet_NaN(),
        level,
        std::nextafter (level, 1.0f),
        std::nextafter (level, 0.0f),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(),
        0.5f,
        -0.9f,
    };

    std::mt19937 random (21);
    std::uniform_real_distribution<float> below (-1.0f, level);
    // The largest size at the largest offset, 300 at 15, ends at index 314, inside the 316
    // elements.
    std::vector<float> storage (300 + 16);

    for (const auto& path : pathsOfThisMachine())
    {
        SCOPED_TRACE (path.name);

        for (size_t size = 0; size <= 300; ++size)
        {
            for (size_t alignment = 0; alignment < 16; ++alignment)
            {
                // Sixteen successive float offsets span 64 bytes, so a block starts at each
                // possible float position within a 16- or 32-byte vector.
                auto* samples = storage.data() + alignment;

                // Silence throughout, then one special value at a random place, then two.
                for (int round = 0; round < 3; ++round)
                {
                    for (size_t i = 0; i < size; ++i)
                        samples[i] = below (random);

                    // The size check also avoids a modulo by zero. Some specials, such as -0.9 and
                    // negative infinity, are below the level and must not stop the scan; with two
                    // that do, the lower index must win.
                    for (int k = 0; k < round && size > 0; ++k)
                        samples[random() % size] = specials[random() % std::size (specials)];

                    ASSERT_EQ (path.function (samples, size, level), plainScan (samples, size))
                        << "size " << size << ", alignment " << alignment << ", round " << round;
                }
            }
        }
    }
}
