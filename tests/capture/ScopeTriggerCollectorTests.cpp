/*
 * Runs the collector through a table of block sequences and compares what is left in the queue
 * with frames assembled from the input blocks. Each case gets a fresh queue and collector, and the
 * queue is drained only after the last block, so later silence shows up as zeroed frames. A
 * separate test checks that processing and queue operations allocate no memory, and another that
 * the guard counting allocations does count.
 */
#include "FrameHelpers.h"
#include "AllocationGuard.h"

#include "ScopeTriggerCollector.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    using Block = std::vector<float>;

    const float nan = std::numeric_limits<float>::quiet_NaN();

    Block zeros (size_t size)
    {
        return Block (size, 0.0f);
    }

    /** Distinct values, all above the trigger level, so that a frame shows where each sample came from. */
    Block ramp (size_t size, float start)
    {
        Block block (size);

        // The step is small enough to keep ramps apart: 512 samples from 0.5 end at 0.5511. The
        // caller must choose a start above the level.
        for (size_t i = 0; i < size; ++i)
            block[i] = start + (float) i * 1.0e-4f;

        return block;
    }

    // Works on its own copy, so the caller's block is unchanged. Indices must lie inside the
    // block, as the access is unchecked.
    Block with (Block block, std::initializer_list<std::pair<size_t, float>> samples)
    {
        for (auto [index, value] : samples)
            block[index] = value;

        return block;
    }

    /** The frame made of the given ranges of blocks, in order. */
    Frame concatenate (std::initializer_list<std::tuple<const Block&, size_t, size_t>> ranges)
    {
        std::vector<float> samples;

        for (auto& [block, begin, end] : ranges)
            samples.insert (samples.end(), block.begin() + (long) begin, block.begin() + (long) end);

        Frame frame;
        // The ranges are half-open and must add up to one frame. A wrong sum is reported, and the
        // copy below is limited to the shorter length so that it stays in bounds.
        EXPECT_EQ (samples.size(), frame.size());
        std::copy_n (samples.begin(), std::min (samples.size(), frame.size()), frame.begin());
        return frame;
    }

    struct CollectorCase
    {
        const char* name;
        // Fed in order, one process() call each.
        std::vector<Block> blocks;
        std::vector<Frame> expectedFrames;
    };

    std::vector<CollectorCase> makeCases()
    {
        std::vector<CollectorCase> cases;

        {
            const auto block = ramp (512, 0.5f);
            cases.push_back ({ "a block that starts above the level is the frame", { block }, { concatenate ({ { block, 0, 512 } }) } });
        }
        {
            // The trigger at index 40 gives 60 samples from this block, and the next supplies 452,
            // making 512. The 0.9 at index 460 lies past that end, so it must not start another
            // frame.
            const auto first = with (zeros (100), { { 40, 0.3f }, { 41, 0.2f }, { 99, -0.4f } });
            const auto second = with (ramp (600, 0.1f), { { 460, 0.9f } });
            cases.push_back ({ "a frame spans blocks and the rest of its last block is ignored",
                               { first, second },
                               { concatenate ({ { first, 40, 100 }, { second, 0, 452 } }) } });
        }
        {
            const auto block = ramp (2048, 0.2f);
            cases.push_back ({ "a long block triggers once", { block }, { concatenate ({ { block, 0, 512 } }) } });
        }
        {
            // The first block leaves a finished frame waiting; the empty one then zeroes it.
            const auto full = ramp (512, 0.3f);
            cases.push_back ({ "an empty block while waiting is silence", { full, {} }, { makeFilledFrame (0.0f) } });
        }
        {
            const auto first = ramp (100, 0.3f);
            const auto rest = ramp (412, 0.6f);
            cases.push_back ({ "an empty block while collecting changes nothing",
                               { first, {}, rest },
                               { concatenate ({ { first, 0, 100 }, { rest, 0, 412 } }) } });
        }
        {
            const auto full = ramp (512, 0.3f);
            // The comparison is signed: -0.9 is below the level, however large its magnitude, so
            // the waiting frame is zeroed.
            cases.push_back ({ "large negative samples are silence", { full, Block (64, -0.9f) }, { makeFilledFrame (0.0f) } });
        }
        {
            // Index 2 equals the level and is passed over; index 5 triggers. That gives 3 samples
            // here and 509 from the next block.
            const auto first = with (zeros (8), { { 2, ScopeTriggerCollector::triggerLevel }, { 5, 0.06f } });
            const auto rest = zeros (509);
            cases.push_back ({ "a sample equal to the level is not a trigger",
                               { first, rest },
                               { concatenate ({ { first, 5, 8 }, { rest, 0, 509 } }) } });
        }
        {
            // The NaN at index 1 is passed over and index 3 triggers, so 5 samples here and 507
            // from the next block fill the frame.
            const auto first = with (zeros (8), { { 1, nan }, { 3, 0.3f } });
            const auto rest = zeros (507);
            cases.push_back ({ "NaN neither triggers nor counts as silence",
                               { first, rest },
                               { concatenate ({ { first, 3, 8 }, { rest, 0, 507 } }) } });
        }
        {
            // The last 188 samples are discarded with the block, so the next frame starts at index
            // 0 of the next block.
            const auto loud = ramp (700, 0.4f);
            const auto next = ramp (512, 0.7f);
            cases.push_back ({ "a new block triggers at its first sample after a loud block",
                               { loud, next },
                               { concatenate ({ { loud, 0, 512 } }), concatenate ({ { next, 0, 512 } }) } });
        }
        {
            const auto block = with (zeros (512), { { 0, 0.25f } });
            cases.push_back ({ "samples below the level are collected like any others", { block }, { concatenate ({ { block, 0, 512 } }) } });
        }
        {
            const auto full = ramp (512, 0.3f);
            // No sample is above the level, so nothing triggers, yet two are not below it, so the
            // waiting frame must survive.
            const auto undecided = with (zeros (16), { { 3, ScopeTriggerCollector::triggerLevel }, { 9, nan } });
            const auto next = ramp (512, 0.8f);
            cases.push_back ({ "a block of only level-equal and NaN samples neither zeroes nor triggers",
                               { full, undecided, next },
                               { concatenate ({ { full, 0, 512 } }), concatenate ({ { next, 0, 512 } }) } });
        }
        {
            std::vector<Block> blocks;
            std::vector<Frame> expected;

            for (int i = 0; i < 7; ++i)
            {
                // Starts are 0.1 apart and a ramp rises by only about 0.05, so the blocks do not
                // overlap in value. The first four fill the queue; the last three are dropped.
                blocks.push_back (ramp (512, 0.1f + 0.1f * (float) i));

                if (i < 4)
                    expected.push_back (concatenate ({ { blocks.back(), 0, 512 } }));
            }

            cases.push_back ({ "a full queue drops later frames and collection goes on", blocks, expected });
        }

        return cases;
    }
}

TEST (ScopeTriggerCollector, DeliversTheExpectedFramesForEachBlockSequence)
{
    for (const auto& testCase : makeCases())
    {
        SCOPED_TRACE (testCase.name);
        ScopeFrameQueue queue;
        ScopeTriggerCollector collector (queue);

        for (const auto& block : testCase.blocks)
            collector.process (block.data(), block.size());

        const auto frames = drain (queue);
        ASSERT_EQ (frames.size(), testCase.expectedFrames.size());

        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE (sameBits (frames[i], testCase.expectedFrames[i])) << "frame " << i;
    }
}

TEST (ScopeTriggerCollector, NeitherProcessNorTheQueueAllocates)
{
    ScopeFrameQueue queue;
    ScopeTriggerCollector collector (queue);
    const auto loud = ramp (4096, 0.3f);
    const auto quiet = zeros (4096);
    Frame destination;

    // Built after the input blocks, whose own allocations are not under test.
    AllocationGuard guard;

    // The sizes lead through different states: 0 is silence, 1 triggers, 77 continues the frame to
    // 156 samples, the loud 512 completes it, and the loud 4096 triggers and completes another.
    // The quiet block after each completion zeroes the queue.
    for (size_t size : { 0u, 1u, 77u, 512u, 4096u })
    {
        collector.process (loud.data(), size);
        collector.process (quiet.data(), size);
        queue.push (destination);
        queue.zeroAllSlots();
        queue.pop (destination);
    }

    EXPECT_EQ (guard.getNumAllocations(), 0);
}

TEST (AllocationGuard, SeesAnAllocationOnItsThread)
{
    AllocationGuard guard;
    auto vector = std::make_unique<std::vector<int>> (100);
    // One allocation is for the vector object and one for its 100 elements. Without this check, a
    // guard that counted nothing would let the test above pass.
    EXPECT_GE (guard.getNumAllocations(), 2);
}
