#include "AudioPathBenchmarks.h"

#include "capture/ScopeTriggerCollector.h"
#include "processor/QuarvelstromAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr int blockSizes[] = { 32, 128, 512, 2048 };

    /** Enough instances that the clock is read rarely compared with the work timed. */
    constexpr size_t numRigs = 16;

    std::vector<float> sineBlock (int size)
    {
        std::vector<float> block ((size_t) size);

        for (size_t i = 0; i < block.size(); ++i)
            block[i] = 0.5f * std::sin ((float) i * 0.05f);

        return block;
    }

    /** The baseline: every sample of the block read once, in a way the compiler cannot skip. */
    void readPass (const float* samples, int numSamples)
    {
        juce::uint32 bits = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            juce::uint32 b;
            std::memcpy (&b, samples + i, sizeof (b));
            bits |= b;
        }

        benchmark::DoNotOptimize (bits);
    }

    /** Brings every rig to its starting state untimed, then times one block on each of them. */
    template <typename Rig, typename Prepare, typename Measure>
    void runOnRigs (benchmark::State& state, Prepare prepare, Measure measure)
    {
        auto rigs = std::make_unique<Rig[]> (numRigs);

        for (auto _ : state)
        {
            for (size_t i = 0; i < numRigs; ++i)
                prepare (rigs[i]);

            const auto start = std::chrono::steady_clock::now();

            for (size_t i = 0; i < numRigs; ++i)
                measure (rigs[i]);

            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            state.SetIterationTime (elapsed.count() / numRigs);
        }
    }

    void add (const std::string& name, std::function<void (benchmark::State&)> function)
    {
        // A fixed count: with manual time, a time goal would also run the untimed preparation
        // millions of times.
        benchmark::RegisterBenchmark (name.c_str(), std::move (function))->UseManualTime()->Iterations (20000)->Repetitions (3)->ReportAggregatesOnly (true);
    }

    //==============================================================================
    struct CollectorRig
    {
        ScopeFrameQueue queue;
        ScopeTriggerCollector collector { queue };
        ScopeFrameQueue::Frame popped;

        void process (const std::vector<float>& block) { collector.process (block.data(), block.size()); }
    };

    struct ProcessorRig
    {
        QuarvelstromAudioProcessor processor;
        juce::MidiBuffer midi;
        ScopeFrameQueue::Frame popped;

        void process (juce::AudioBuffer<float>& buffer) { processor.processBlock (buffer, midi); }
    };

    const std::vector<float> silence (ScopeFrameQueue::frameSize, 0.0f);

    /** Back to waiting for a trigger, with the queue's oldest frame taken, as a display would. */
    template <typename Rig>
    void toWaiting (Rig& rig)
    {
        if constexpr (std::is_same_v<Rig, CollectorRig>)
        {
            rig.queue.pop (rig.popped);
            rig.process (silence);
        }
        else
        {
            rig.processor.getScopeQueue().pop (rig.popped);
            juce::AudioBuffer<float> quiet (rig.processor.getTotalNumInputChannels(), ScopeFrameQueue::frameSize);
            quiet.clear();
            rig.process (quiet);
        }
    }

    template <typename Rig>
    void toCollecting (Rig& rig)
    {
        toWaiting (rig);
        const std::vector<float> loud { 0.5f };

        if constexpr (std::is_same_v<Rig, CollectorRig>)
        {
            rig.process (loud);
        }
        else
        {
            juce::AudioBuffer<float> one (rig.processor.getTotalNumInputChannels(), 1);
            one.clear();
            one.setSample (0, 0, 0.5f);
            rig.process (one);
        }
    }

    juce::AudioBuffer<float> bufferOf (const std::vector<float>& samples, int numChannels)
    {
        juce::AudioBuffer<float> buffer (numChannels, (int) samples.size());

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.copyFrom (channel, 0, samples.data(), (int) samples.size());

        return buffer;
    }
}

void registerAudioPathBenchmarks()
{
    for (int size : blockSizes)
    {
        const auto sine = sineBlock (size);
        const auto quiet = std::vector<float> ((size_t) size, 0.001f);
        const auto suffix = "/" + std::to_string (size);

        add ("collector/baseline" + suffix, [sine] (auto& state)
             { runOnRigs<CollectorRig> (state, [] (auto&) {}, [&] (auto&) { readPass (sine.data(), (int) sine.size()); }); });
        add ("collector/silent" + suffix, [quiet] (auto& state)
             { runOnRigs<CollectorRig> (state, [] (auto&) {}, [&] (auto& rig) { rig.process (quiet); }); });
        add ("collector/triggering" + suffix, [sine] (auto& state)
             { runOnRigs<CollectorRig> (state, toWaiting<CollectorRig>, [&] (auto& rig) { rig.process (sine); }); });
        add ("collector/collecting" + suffix, [sine] (auto& state)
             { runOnRigs<CollectorRig> (state, toCollecting<CollectorRig>, [&] (auto& rig) { rig.process (sine); }); });

        for (int numChannels : { 1, 2 })
        {
            // Channel 0 is all that the block callback reads, so that is the read pass too.
            const auto caseName = std::string (numChannels == 1 ? "mono/" : "stereo/") + std::to_string (size);

            add ("processBlock/baseline/" + caseName, [sine] (auto& state)
                 { runOnRigs<ProcessorRig> (state, [] (auto&) {}, [&] (auto&) { readPass (sine.data(), (int) sine.size()); }); });

            add ("processBlock/silent/" + caseName, [quiet, numChannels] (auto& state)
                 {
                     auto buffer = bufferOf (quiet, numChannels);
                     runOnRigs<ProcessorRig> (state, [] (auto&) {}, [&] (auto& rig) { rig.process (buffer); });
                 });
            add ("processBlock/triggering/" + caseName, [sine, numChannels] (auto& state)
                 {
                     auto buffer = bufferOf (sine, numChannels);
                     runOnRigs<ProcessorRig> (state, toWaiting<ProcessorRig>, [&] (auto& rig) { rig.process (buffer); });
                 });
            add ("processBlock/collecting/" + caseName, [sine, numChannels] (auto& state)
                 {
                     auto buffer = bufferOf (sine, numChannels);
                     runOnRigs<ProcessorRig> (state, toCollecting<ProcessorRig>, [&] (auto& rig) { rig.process (buffer); });
                 });
        }
    }
}
