/*
 * Checks the queue from a single thread through push, pop and zeroAllSlots. Numbered frames show
 * which push a popped frame came from, and a sentinel value shows when a pop delivered nothing.
 * The fixed scenarios cover the empty queue, the full queue and zeroing, and a random run against
 * a deque then mixes the three operations.
 */
#include "FrameHelpers.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

TEST (ScopeFrameQueue, PopFromNewQueueLeavesDestinationUntouched)
{
    ScopeFrameQueue queue;
    auto destination = makeFilledFrame (untouched);
    queue.pop (destination);
    EXPECT_TRUE (sameBits (destination, makeFilledFrame (untouched)));
}

TEST (ScopeFrameQueue, HoldsFourFramesDropsTheNewestAndDeliversInPushOrder)
{
    ScopeFrameQueue queue;

    for (int i = 1; i <= 6; ++i)
        queue.push (makeNumberedFrame (i));

    const auto frames = drain (queue);
    ASSERT_EQ (frames.size(), 4u);

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (sameBits (frames[(size_t) i], makeNumberedFrame (i + 1))) << "frame " << i;

    // The dropped pushes moved nothing: the next frame lands in the slot after the fourth.
    queue.push (makeNumberedFrame (7));
    const auto after = drain (queue);
    ASSERT_EQ (after.size(), 1u);
    EXPECT_TRUE (sameBits (after[0], makeNumberedFrame (7)));
}

TEST (ScopeFrameQueue, ZeroingTurnsEveryWaitingFrameIntoSilence)
{
    for (int waiting = 0; waiting <= 4; ++waiting)
    {
        SCOPED_TRACE ("frames waiting: " + std::to_string (waiting));
        ScopeFrameQueue queue;

        // Start part-way round the ring, so that the waiting frames wrap.
        for (int i = 0; i < 3; ++i)
        {
            queue.push (makeNumberedFrame (100 + i));
            drain (queue);
        }

        for (int i = 0; i < waiting; ++i)
            queue.push (makeNumberedFrame (i + 1));

        queue.zeroAllSlots();

        // Zeroing changes the contents and not the count: three waiting frames still come out as
        // three, and an empty queue stays empty.
        const auto frames = drain (queue);
        ASSERT_EQ (frames.size(), (size_t) waiting);

        for (const auto& frame : frames)
            EXPECT_TRUE (sameBits (frame, makeFilledFrame (0.0f)));

        // Zeroing never spoils a frame pushed after it.
        queue.push (makeNumberedFrame (9));
        const auto after = drain (queue);
        ASSERT_EQ (after.size(), 1u);
        EXPECT_TRUE (sameBits (after[0], makeNumberedFrame (9)));
    }
}

TEST (ScopeFrameQueue, MatchesAModelOverManyWrapsOfTheRing)
{
    ScopeFrameQueue queue;
    std::deque<Frame> model;
    std::mt19937 random (1234);
    int nextFrameNumber = 1;

    for (int step = 0; step < 20000; ++step)
    {
        // Of eight equally likely values, four push, three pop and one zeroes. Pushes outnumber
        // pops, so the queue is often full and the dropping rule is exercised too.
        const auto operation = random() % 8;

        if (operation < 4)
        {
            // The number advances even when the push is dropped, so a frame kept by mistake would
            // not match. About 10000 numbers are used; below 16384 a float still holds steps of
            // 1/1024 exactly, so the samples of a frame stay distinct.
            const auto frame = makeNumberedFrame (nextFrameNumber++);
            queue.push (frame);

            if (model.size() < 4)
                model.push_back (frame);
        }
        else if (operation < 7)
        {
            auto destination = makeFilledFrame (untouched);
            queue.pop (destination);

            if (model.empty())
            {
                ASSERT_TRUE (sameBits (destination, makeFilledFrame (untouched))) << "step " << step;
            }
            else
            {
                ASSERT_TRUE (sameBits (destination, model.front())) << "step " << step;
                model.pop_front();
            }
        }
        else
        {
            queue.zeroAllSlots();

            // Only the contents change here as well; the model keeps its length, so later pops
            // must deliver silent frames.
            for (auto& frame : model)
                frame.fill (0.0f);
        }
    }
}
