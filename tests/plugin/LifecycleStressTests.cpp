#include "capture/FrameHelpers.h"
#include "MessageLoop.h"
#include "support/WaitUntil.h"
#include "ViewRendering.h"

#include "QuarvelstromAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <thread>

namespace
{
    /** A continuous loud signal on the audio thread, as a host plays while its user clicks about. */
    class AudioThread
    {
    public:
        explicit AudioThread (QuarvelstromAudioProcessor& processorToDrive)
            : processor (processorToDrive)
            , thread ([this] { run(); })
        {
        }

        ~AudioThread()
        {
            stop = true;
            thread.join();
        }

        std::atomic<int> numBlocks { 0 };

    private:
        void run()
        {
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;

            for (int i = 0; ! stop; ++i)
            {
                for (int s = 0; s < block.getNumSamples(); ++s)
                    for (int channel = 0; channel < 2; ++channel)
                        block.setSample (channel, s, 0.4f * std::sin ((float) (i * 256 + s) * 0.02f));

                processor.processBlock (block, midi);
                ++numBlocks;
                std::this_thread::yield();
            }
        }

        QuarvelstromAudioProcessor& processor;
        std::atomic<bool> stop { false };
        std::thread thread;
    };
}

TEST (LifecycleStress, EditorsComeAndGoWhileAudioPlays)
{
    QuarvelstromAudioProcessor processor;
    int numTicks = 0;

    {
        AudioThread audio (processor);

        for (int i = 0; i < 1000; ++i)
        {
            // However the threads are scheduled, audio keeps coming between the editors: each
            // one waits for a block processed since the one before it.
            ASSERT_TRUE (waitUntil ([&] { return audio.numBlocks.load() > i; })) << "the audio thread stopped before editor " << i;

            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
            auto* view = findScopeView (*editor);
            auto* repaints = new RepaintCounter (*view);
            view->setVisible (true);
            view->setCachedComponentImage (repaints);
            const auto requestedBeforeAnyTick = repaints->numRepaints; // setting the counter repaints

            // Every tenth editor stays open until its timer has ticked; the others close at once.
            if (i % 10 == 0)
            {
                ASSERT_TRUE (runMessageLoopUntil ([&] { return repaints->numRepaints > requestedBeforeAnyTick; }))
                    << "editor " << i << " never ticked";
            }

            numTicks += repaints->numRepaints - requestedBeforeAnyTick;
        }

        // With no editor open, the queue fills with whole frames of the signal: a frame of this
        // sine takes at most three blocks of 256 and the next block starts another, so sixteen
        // blocks fill all four waiting slots.
        const auto closedAt = audio.numBlocks.load();
        ASSERT_TRUE (waitUntil ([&] { return audio.numBlocks.load() >= closedAt + 16; })) << "the audio thread stopped";

        std::printf ("RELIABILITY: lifecycle: 1000 editors opened and closed during %d audio blocks\n", audio.numBlocks.load());
    }

    EXPECT_GE (numTicks, 100);

    // Frames still flow.
    const auto frames = drain (processor.getScopeQueue());
    ASSERT_EQ (frames.size(), 4u);

    for (const auto& frame : frames)
    {
        EXPECT_GT (frame[0], 0.05f);

        for (auto s : frame)
            ASSERT_LE (std::abs (s), 0.4f);
    }
}

// A thread that takes the message manager's lock and lets go of it at once, as a host's or a
// plug-in's thread may, while the message thread is kept busy with messages of another thread's,
// so that it often marks the lock as gained before its taker waits. The taker then goes on,
// lets go and destroys the lock at once, and ThreadSanitizer reports any access of the message
// thread's to the lock that letting go did not wait for.
TEST (LifecycleStress, ALockLetGoAtOnceWaitsForTheMessageThread)
{
    constexpr int numLocks = 100000;
    std::atomic<int> numLocked { 0 }, messagesWaiting { 0 };
    std::atomic<bool> done { false };

    std::thread busy ([&] {
        while (! done)
        {
            if (messagesWaiting.load() < 1)
            {
                ++messagesWaiting;
                juce::MessageManager::callAsync ([&] { --messagesWaiting; });
            }
            else
            {
                std::this_thread::yield();
            }
        }
    });

    std::thread taker ([&] {
        for (int i = 0; i < numLocks; ++i)
        {
            const juce::MessageManagerLock lock;
            numLocked += lock.lockWasGained() ? 1 : 0;
        }
    });

    const auto finished = runMessageLoopUntil ([&] { return numLocked.load() == numLocks; });
    taker.join();
    done = true;
    busy.join();
    EXPECT_TRUE (finished) << numLocked.load() << " of " << numLocks << " locks gained";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return messagesWaiting.load() == 0; })) << "the message thread stopped";
}

TEST (LifecycleStress, InstancesOnTheirOwnThreadsShareNothing)
{
    constexpr int numInstances = 16;
    std::vector<std::unique_ptr<QuarvelstromAudioProcessor>> processors;

    for (int i = 0; i < numInstances; ++i)
        processors.push_back (std::make_unique<QuarvelstromAudioProcessor>());

    auto levelOf = [] (int instance) { return 0.1f + 0.01f * (float) instance; };
    std::vector<std::thread> threads;
    std::atomic<int> faults { 0 }, framesSeen { 0 };

    for (int i = 0; i < numInstances; ++i)
    {
        threads.emplace_back ([&, i] {
            auto& processor = *processors[(size_t) i];
            juce::AudioBuffer<float> block (2, 300);
            juce::MidiBuffer midi;

            for (int n = 0; n < 2000; ++n)
            {
                // Loud blocks of this instance's own level, with silence now and then.
                const auto level = n % 7 == 6 ? 0.0f : levelOf (i);

                for (int channel = 0; channel < 2; ++channel)
                    juce::FloatVectorOperations::fill (block.getWritePointer (channel), level, block.getNumSamples());

                processor.processBlock (block, midi);

                // This thread is also the instance's consumer: every frame must be its own.
                Frame frame = makeFilledFrame (untouched);
                processor.getScopeQueue().pop (frame);

                if (frame[0] != untouched)
                    ++framesSeen;

                if (frame[0] != untouched)
                    for (auto s : frame)
                        if (s != levelOf (i) && s != 0.0f)
                            ++faults;
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (faults.load(), 0);
    EXPECT_GT (framesSeen.load(), numInstances * 100);
}
