// The block callback under RealtimeSanitizer: any allocation, lock, wait or blocking system
// call made inside it, by our code or the framework's, is reported and ends the run.

#include "capture/FrameHelpers.h"
#include "support/WaitUntil.h"

#include "QuarvelstromAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>

namespace
{
    constexpr int maxBlockSize = 8192;

    /** A long run of samples with every kind of content, made before the real-time part starts. */
    std::vector<float> makeSignal (std::mt19937& random)
    {
        std::vector<float> signal ((size_t) 1 << 20);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        size_t i = 0;

        while (i < signal.size())
        {
            const auto runLength = std::min<size_t> (signal.size() - i, 1 + random() % 3000);
            const auto kind = random() % 6;

            for (size_t j = 0; j < runLength; ++j, ++i)
            {
                switch (kind)
                {
                    case 0:
                        signal[i] = 0.0f;
                        break; // silence
                    case 1:
                        signal[i] = 0.5f * unit (random);
                        break; // triggers
                    case 2:
                        signal[i] = std::numeric_limits<float>::denorm_min() * (float) (j % 7);
                        break;
                    case 3:
                        signal[i] = j % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.01f;
                        break;
                    case 4:
                        signal[i] = j % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
                        break;
                    default:
                        signal[i] = 0.05f;
                        break; // exactly the level
                }
            }
        }

        return signal;
    }

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wfunction-effects" // the callee is what is being checked, at run time

    /** A real-time context, as a host's audio callback is: the sanitizer checks all that runs inside. */
    void processInRealtimeContext (QuarvelstromAudioProcessor& processor, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) [[clang::nonblocking]]
    {
        processor.processBlock (block, midi);
    }

#pragma clang diagnostic pop

    int randomBlockSize (std::mt19937& random)
    {
        switch (random() % 8)
        {
            case 0:
                return 0;
            case 1:
                return 1;
            case 2:
                return maxBlockSize;
            case 3:
                return 2 * (int) (random() % 100) + 1; // odd
            default:
                return (int) (random() % 1024);
        }
    }
}

TEST (RealtimeSanitizer, AMillionBlocksOfEveryKindStayRealtimeSafe)
{
    constexpr int numBlocks = 1'000'000;
    std::mt19937 random (2026);
    const auto signal = makeSignal (random);

    for (int numChannels : { 1, 2 })
    {
        QuarvelstromAudioProcessor processor;
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (48000.0, maxBlockSize);

        juce::AudioBuffer<float> storage (numChannels, maxBlockSize);
        juce::MidiBuffer midi;
        std::vector<int> sizes ((size_t) numBlocks / 2);

        for (auto& size : sizes)
            size = randomBlockSize (random);

        // The display's side, popping as a view's timer would, only much faster. Every so often
        // the audio side waits for it to find the queue empty: every frame made before then has
        // been popped, however the two threads were scheduled, so each stretch that made a
        // frame pops at least one.
        constexpr int handshakeEvery = 1000;
        std::atomic<bool> done { false };
        std::atomic<int> framesPopped { 0 }, emptyPops { 0 };
        std::thread display ([&] {
            Frame frame;

            while (! done)
            {
                frame[0] = untouched;
                processor.getScopeQueue().pop (frame);
                ++(frame[0] != untouched ? framesPopped : emptyPops);
                std::this_thread::yield();
            }
        });

        size_t position = 0;
        int handshakes = 0;

        for (size_t i = 0; i < sizes.size(); ++i)
        {
            const auto size = sizes[i];

            if (position + (size_t) size > signal.size())
                position = 0;

            for (int channel = 0; channel < numChannels; ++channel)
                std::copy_n (signal.data() + position, size, storage.getWritePointer (channel));

            // Refers to the storage; builds no channel table on the heap.
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, size);

            processInRealtimeContext (processor, block, midi);

            position += (size_t) size;

            // Outside the real-time context. The second empty pop began after this block's push.
            if ((i + 1) % handshakeEvery == 0)
            {
                const auto seen = emptyPops.load();

                if (! waitUntil ([&] { return emptyPops.load() >= seen + 2; }))
                {
                    ADD_FAILURE() << "the display thread never found the queue empty";
                    break;
                }

                ++handshakes;
            }
        }

        done = true;
        display.join();
        EXPECT_EQ (handshakes, (int) sizes.size() / handshakeEvery);
        EXPECT_GE (framesPopped.load(), handshakes);
        std::printf ("RELIABILITY: realtime sanitizer: %zu %s blocks in a real-time context, %d frames popped meanwhile\n",
                     sizes.size(), numChannels == 1 ? "mono" : "stereo", framesPopped.load());
        RecordProperty ("framesPopped", framesPopped.load());
    }
}
