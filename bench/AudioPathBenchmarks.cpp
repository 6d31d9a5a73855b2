/*
 * Times the trigger collector alone and the processor's block callback, in several collector
 * states and block sizes, next to a plain read pass. The registering function builds the input
 * blocks and hands copies to lambdas, which run later, when the library starts each benchmark.
 * Such a lambda calls runOnRigs, which makes new rigs and passes them to timeOnRigs with two
 * calls: one that brings a rig to its state, and the one to be measured. The state functions serve
 * both rig types, choosing at compile time between a bare sample block and an audio buffer.
 */
#include "AudioPathBenchmarks.h"
#include "CollectorStates.h"
#include "RigTiming.h"

#include "ScopeTriggerCollector.h"
#include "QuarvelstromAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr int blockSizes[] = { 32, 128, 512, 2048 };

    std::vector<float> sineBlock (int size)
    {
        std::vector<float> block ((size_t) size);

        for (size_t i = 0; i < block.size(); ++i)
            block[i] = measuredSineSample (i);

        return block;
    }

    /** The baseline: every sample of the block read once, in a way the compiler cannot skip. */
    void readPass (const float* samples, int numSamples)
    {
        juce::uint32 bits = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            // The bits are copied with memcpy because reading a float through an integer pointer
            // is undefined. Or-ing them in makes the result depend on each sample.
            juce::uint32 b;
            std::memcpy (&b, samples + i, sizeof (b));
            bits |= b;
        }

        // Marks the result as used; without it the whole loop could be dropped as dead code.
        benchmark::DoNotOptimize (bits);
    }

    template <typename Rig, typename Prepare, typename Measure>
    void runOnRigs (benchmark::State& state, Prepare prepare, Measure measure)
    {
        // Each rig has its own allocation, so it stays in place when the vector grows and its type
        // needs no move constructor.
        std::vector<std::unique_ptr<Rig>> rigs;

        for (size_t i = 0; i < numRigs; ++i)
            rigs.push_back (std::make_unique<Rig>());

        timeOnRigs (state, rigs, prepare, measure);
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
            // Nothing checks for a frame here, as a new rig has none yet. Taking one per round
            // makes room for those finished in earlier rounds.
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
        // One sample is enough to start a frame, so the measured block arrives with the rest of
        // that frame still to come.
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
        // A constant 0.001 rather than zeros, 500 times below the sine's peak of 0.5.
        const auto quiet = std::vector<float> ((size_t) size, 0.001f);
        const auto suffix = "/" + std::to_string (size);

        // Captured by value, since the vectors of this loop are gone by the time the benchmark
        // runs. The inner lambdas can capture by reference because runOnRigs returns before the
        // outer call ends.
        addRigBenchmark ("collector/baseline" + suffix, [sine] (auto& state) { runOnRigs<CollectorRig> (
                                                                                   state, [] (auto&) {}, [&] (auto&) { readPass (sine.data(), (int) sine.size()); }); });
        // No preparation is needed: these rigs are new and get nothing but quiet blocks.
        addRigBenchmark ("collector/silent" + suffix, [quiet] (auto& state) { runOnRigs<CollectorRig> (
                                                                                  state, [] (auto&) {}, [&] (auto& rig) { rig.process (quiet); }); });
        // toWaiting needs its template argument spelled out, since a bare template name gives
        // runOnRigs no type to deduce.
        addRigBenchmark ("collector/triggering" + suffix, [sine] (auto& state) { runOnRigs<CollectorRig> (state, toWaiting<CollectorRig>, [&] (auto& rig) { rig.process (sine); }); });
        addRigBenchmark ("collector/collecting" + suffix, [sine] (auto& state) { runOnRigs<CollectorRig> (state, toCollecting<CollectorRig>, [&] (auto& rig) { rig.process (sine); }); });

        for (int numChannels : { 1, 2 })
        {
            // Channel 0 is all that the block callback reads, so that is the read pass too.
            const auto caseName = std::string (numChannels == 1 ? "mono/" : "stereo/") + std::to_string (size);

            addRigBenchmark ("processBlock/baseline/" + caseName, [sine] (auto& state) { runOnRigs<ProcessorRig> (
                                                                                             state, [] (auto&) {}, [&] (auto&) { readPass (sine.data(), (int) sine.size()); }); });

            addRigBenchmark ("processBlock/silent/" + caseName, [quiet, numChannels] (auto& state) {
                // One buffer serves the rigs in turn, and again in each iteration. The process
                // call takes it by non-const reference, so a callback that wrote to it would
                // change the input of later calls.
                auto buffer = bufferOf (quiet, numChannels);
                runOnRigs<ProcessorRig> (
                    state, [] (auto&) {}, [&] (auto& rig) { rig.process (buffer); });
            });
            addRigBenchmark ("processBlock/triggering/" + caseName, [sine, numChannels] (auto& state) {
                auto buffer = bufferOf (sine, numChannels);
                runOnRigs<ProcessorRig> (state, toWaiting<ProcessorRig>, [&] (auto& rig) { rig.process (buffer); });
            });
            addRigBenchmark ("processBlock/collecting/" + caseName, [sine, numChannels] (auto& state) {
                auto buffer = bufferOf (sine, numChannels);
                runOnRigs<ProcessorRig> (state, toCollecting<ProcessorRig>, [&] (auto& rig) { rig.process (buffer); });
            });
        }
    }
}
