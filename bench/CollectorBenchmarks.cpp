/*
 * A complete benchmark program: it times the collector's process call on blocks of four sizes, on
 * quiet input and from the waiting and collecting states, against a read pass, and adds the
 * display benchmarks. Each case gives runOnRigs a preparing and a measured call. One set of rigs
 * lives through a whole run, so the preparation must restore the wanted state before each timed
 * round. Registration has to precede RunSpecifiedBenchmarks, which does the work and feeds the
 * reporter.
 */
#include "DisplayBenchmarks.h"
#include "RatioReporter.h"

#include "capture/ScopeTriggerCollector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr int blockSizes[] = { 32, 128, 512, 2048 };

    /** Enough collectors that the clock is read rarely compared with the work timed. */
    constexpr int numRigs = 16;

    struct Rig
    {
        ScopeFrameQueue queue;
        // Declared after the queue it is built from, as members are initialised in declaration
        // order.
        ScopeTriggerCollector collector { queue };
        ScopeFrameQueue::Frame popped;
    };

    std::vector<float> sineBlock (int size)
    {
        std::vector<float> block ((size_t) size);

        // Rising 0.05 radians a sample, a 32-sample block ends at 1.55, just short of the first
        // peak; a full cycle takes about 126 samples.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = 0.5f * std::sin ((float) i * 0.05f);

        return block;
    }

    /** The baseline: every sample of the block read once, in a way the compiler cannot skip. */
    void readPass (const std::vector<float>& block)
    {
        juce::uint32 bits = 0;

        for (auto s : block)
        {
            juce::uint32 b;
            std::memcpy (&b, &s, sizeof (b));
            bits |= b;
        }

        benchmark::DoNotOptimize (bits);
    }

    // toWaiting reads frameSize samples from here, so the length must not be less than that.
    const std::vector<float> silence (4096, 0.0f);
    const std::vector<float> firstSampleLoud = { 0.5f };

    /** Brings every rig to the given state untimed, then times one block on each of them. */
    template <typename Prepare, typename Measure>
    void runOnRigs (benchmark::State& state, Prepare prepare, Measure measure)
    {
        auto rigs = std::make_unique<Rig[]> (numRigs);

        for (auto _ : state)
        {
            // Preparing the whole set first leaves a single pair of clock reads around 16 measured
            // calls.
            for (int i = 0; i < numRigs; ++i)
                prepare (rigs[i]);

            const auto start = std::chrono::steady_clock::now();

            for (int i = 0; i < numRigs; ++i)
                measure (rigs[i]);

            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            // The mean for one rig, so that one iteration stands for one block: 16 calls in 3.2
            // microseconds are reported as 0.2.
            state.SetIterationTime (elapsed.count() / numRigs);
        }
    }

    void toWaiting (Rig& rig)
    {
        rig.queue.pop (rig.popped);
        rig.collector.process (silence.data(), ScopeFrameQueue::frameSize); // completes any frame
    }

    void registerCollectorBenchmarks()
    {
        for (int size : blockSizes)
        {
            const auto suffix = "/" + std::to_string (size);
            const auto sine = sineBlock (size);
            const auto quiet = std::vector<float> ((size_t) size, 0.001f);

            auto add = [] (const std::string& name, auto function)
            {
                // Manual time makes the library count just what SetIterationTime reports, so the
                // preparation is left out, also from the 0.05 s minimum.
                benchmark::RegisterBenchmark (name.c_str(), function)->UseManualTime()->MinTime (0.05);
            };

            add ("collector/baseline" + suffix, [sine] (benchmark::State& state)
                 { runOnRigs (state, [] (Rig&) {}, [&] (Rig&) { readPass (sine); }); });

            add ("collector/silent" + suffix, [quiet] (benchmark::State& state)
                 { runOnRigs (state, [] (Rig&) {}, [&] (Rig& rig) { rig.collector.process (quiet.data(), quiet.size()); }); });

            add ("collector/triggering" + suffix, [sine] (benchmark::State& state)
                 { runOnRigs (state, toWaiting, [&] (Rig& rig) { rig.collector.process (sine.data(), sine.size()); }); });

            add ("collector/collecting" + suffix, [sine] (benchmark::State& state)
                 {
                     runOnRigs (
                         state,
                         [] (Rig& rig)
                         {
                             toWaiting (rig);
                             // The single sample of 0.5 starts the frame that the measured sine
                             // then continues.
                             rig.collector.process (firstSampleLoud.data(), firstSampleLoud.size());
                         },
                         [&] (Rig& rig) { rig.collector.process (sine.data(), sine.size()); });
                 });
        }
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI initialiser; // the view's timer needs the message system
    registerCollectorBenchmarks();
    registerDisplayBenchmarks();
    benchmark::Initialize (&argc, argv);

    RatioReporter reporter ({ { "silent", 2.0 }, { "triggering", 1.2 }, { "collecting", 1.2 }, { "view", 1.05 } });
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
