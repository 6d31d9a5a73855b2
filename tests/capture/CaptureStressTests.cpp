#include "FrameHelpers.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

// A real producer and a real consumer on the queue at once. Under ThreadSanitizer this also
// proves that a pop overlapping a zeroing is free of data races.
TEST (CaptureStress, ConcurrentPushZeroAndPopDeliverWholeFramesInOrder)
{
    constexpr int numOperations = 1'000'000;

    // How many frames reach the consumer before a zeroing overtakes them depends on how the
    // two threads are scheduled: on a busy machine, hardly any. So every so often the producer
    // waits for the consumer to find the queue empty, pushes one frame, and waits for the queue
    // to be empty again before it goes on: that frame must arrive whole, whatever the scheduling.
    constexpr int handshakeEvery = 1000;

    ScopeFrameQueue queue;
    std::atomic<bool> producerDone { false }, consumerStalled { false };
    std::atomic<int> emptyPops { 0 };

    // The second empty pop from now began after the producer's last operation.
    auto waitUntilTheConsumerFindsTheQueueEmpty = [&] {
        const auto seen = emptyPops.load();
        consumerStalled = consumerStalled || ! waitUntil ([&] { return emptyPops.load() >= seen + 2; });
    };

    std::thread producer ([&] {
        std::mt19937 random (7);
        Frame frame;

        for (int operation = 1; operation <= numOperations; ++operation)
        {
            const bool handshake = operation % handshakeEvery == 0;

            if (handshake)
                waitUntilTheConsumerFindsTheQueueEmpty();

            if (consumerStalled)
                break;

            if (! handshake && random() % 4 == 0)
            {
                queue.zeroAllSlots();
            }
            else
            {
                frame.fill ((float) operation);
                queue.push (frame);
            }

            if (handshake)
                waitUntilTheConsumerFindsTheQueueEmpty();
        }

        producerDone = true;
    });

    int framesReceived = 0, silentFrames = 0, faults = 0;
    float lastFrameNumber = 0.0f;

    auto checkFrame = [&] (const Frame& frame) {
        float frameNumber = 0.0f;

        for (auto s : frame)
        {
            if (s == 0.0f)
                continue;

            if (frameNumber == 0.0f)
                frameNumber = s;

            if (s != frameNumber)
                ++faults; // a sample from another frame
        }

        if (frameNumber == 0.0f)
            ++silentFrames;
        else if (frameNumber <= lastFrameNumber)
            ++faults; // out of push order
        else
            lastFrameNumber = frameNumber;

        ++framesReceived;
    };

    for (;;)
    {
        const bool finished = producerDone.load();
        auto destination = makeFilledFrame (untouched);
        queue.pop (destination);

        if (destination[0] != untouched)
        {
            checkFrame (destination);
        }
        else if (finished)
        {
            break;
        }
        else
        {
            ++emptyPops;
            std::this_thread::yield();
        }
    }

    producer.join();

    ASSERT_FALSE (consumerStalled) << "the consumer never found the queue empty";
    EXPECT_EQ (faults, 0);
    EXPECT_GE (framesReceived - silentFrames, numOperations / handshakeEvery);
    std::printf ("RELIABILITY: queue stress: %d producer operations, %d frames checked sample by sample, %d faults\n",
                 numOperations, framesReceived, faults);
    RecordProperty ("framesReceived", framesReceived);
    RecordProperty ("silentFrames", silentFrames);
}
