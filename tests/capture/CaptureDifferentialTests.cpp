/*
 * Feeds the same random blocks to the real collector and queue and to the plain ReferenceScope,
 * and compares each popped frame bit for bit. The block generator mixes silence, special values
 * and samples close to the trigger level. Pops are interleaved with the blocks, so frames are also
 * dropped, zeroed and taken while others wait.
 */
#include "FrameHelpers.h"
#include "ReferenceScope.h"

#include "ScopeTriggerCollector.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <random>

namespace
{
    float randomSample (std::mt19937& random)
    {
        constexpr auto inf = std::numeric_limits<float>::infinity();
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);

        switch (random() % 12)
        {
            case 0:
                return std::numeric_limits<float>::quiet_NaN();
            case 1:
                return inf;
            case 2:
                return -inf;
            case 3:
                return 0.05f;
            case 4:
                return -1.0e30f * std::abs (unit (random));
            case 5:
                return 1.0e30f;
            case 6:
                return std::nextafter (0.05f, 1.0f);
            case 7:
                return std::nextafter (0.05f, 0.0f);
            default:
                // Four of the twelve draws land here. The range of -0.06 to 0.06 straddles the
                // level of 0.05, so about one in twelve of these values can trigger.
                return unit (random) * 0.06f;
        }
    }

    std::vector<float> randomBlock (std::mt19937& random)
    {
        const auto sizeKind = random() % 4;
        // A quarter of the blocks have 0 to 3 samples, a quarter 0 to 63, and half 0 to 4096, so
        // frames both span many blocks and fit within one.
        const size_t size = sizeKind == 0 ? random() % 4 : sizeKind == 1 ? random() % 64
                                                                         : random() % 4097;
        std::vector<float> block (size, 0.0f);

        if (random() % 3 == 0)
            return block; // a run of silence

        // On average one sample in `density` is replaced: at 1 all of them are, at 50 about one in
        // fifty.
        const auto density = random() % 50 + 1;

        for (auto& s : block)
            if (random() % density == 0)
                s = randomSample (random);

        return block;
    }
}

TEST (CaptureDifferential, CollectorAndQueueMatchTheReferenceOnRandomBlocks)
{
    std::mt19937 random (20261221);
    int framesCompared = 0;

    for (int run = 0; run < 40; ++run)
    {
        ScopeFrameQueue queue;
        ScopeTriggerCollector collector (queue);
        ReferenceScope reference;

        for (int step = 0; step < 400; ++step)
        {
            const auto block = randomBlock (random);
            collector.process (block.data(), block.size());
            reference.process (block);

            for (auto pops = random() % 3; pops > 0; --pops)
            {
                // pop() reports nothing here, so an intact sentinel frame is how an empty queue
                // shows.
                auto destination = makeFilledFrame (untouched);
                queue.pop (destination);

                if (reference.waiting.empty())
                {
                    ASSERT_TRUE (sameBits (destination, makeFilledFrame (untouched))) << "run " << run << " step " << step;
                }
                else
                {
                    ASSERT_TRUE (sameBits (destination, reference.waiting.front())) << "run " << run << " step " << step;
                    reference.waiting.pop_front();
                    ++framesCompared;
                }
            }
        }
    }

    // Empty pops alone would satisfy the loop, so this demands that enough real frames were
    // compared.
    EXPECT_GT (framesCompared, 1000);
}
