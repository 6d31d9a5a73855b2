#include "ModuleBenchmarks.h"

// The SDK's headers shadow names; the framework, also linked here, puts them on the include
// path as ordinary headers, so their warnings would be reported as if they were ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "Vst3Instance.h"
#include "Vst3Module.h"
#pragma GCC diagnostic pop

#include "processor/QuarvelstromAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

using namespace Steinberg;

namespace
{
    struct Bundle
    {
        const char* variant;
        const char* path;
    };

    const Bundle bundles[] = { { "baseline", QUARVELSTROM_BASELINE_BUNDLE_PATH }, { "scope", QUARVELSTROM_BUNDLE_PATH } };

    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    /** Each module is opened once, on first use. */
    Vst3Module& moduleFor (const char* path)
    {
        static std::map<std::string, std::unique_ptr<Vst3Module>> modules;
        auto& module = modules[path];

        if (module == nullptr)
            module = std::make_unique<Vst3Module> (path);

        return *module;
    }

    /** A prepared instance and one block of separate input and output, ready for process calls. */
    struct ProcessRig
    {
        ProcessRig (IPluginFactory& factory, int numChannels, int numSamples, bool sine)
            : instance (factory),
              input ((size_t) numChannels, std::vector<float> ((size_t) numSamples)),
              output (input)
        {
            for (auto& channel : input)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] = sine ? 0.5f * std::sin ((float) i * 0.05f) : 0.0f;

            instance.prepare (numChannels, 48000.0, numSamples);

            for (auto& channel : input)
                inputPointers.push_back (channel.data());

            for (auto& channel : output)
                outputPointers.push_back (channel.data());

            inputBus.numChannels = numChannels;
            inputBus.channelBuffers32 = inputPointers.data();
            outputBus.numChannels = numChannels;
            outputBus.channelBuffers32 = outputPointers.data();
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = numSamples;
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &inputBus;
            data.outputs = &outputBus;
        }

        Vst3Instance instance;
        Vst3Instance::Channels input, output;
        std::vector<float*> inputPointers, outputPointers;
        Vst::AudioBusBuffers inputBus, outputBus;
        Vst::ProcessData data;
    };

    long residentBytes()
    {
        std::ifstream statm ("/proc/self/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * 4096;
    }
}

void registerModuleBenchmarks()
{
    for (const auto& bundle : bundles)
    {
        for (int size : { 32, 128, 512, 2048 })
        {
            for (int numChannels : { 1, 2 })
            {
                for (bool sine : { false, true })
                {
                    const auto name = std::string ("module/") + bundle.variant + "/" + (numChannels == 1 ? "mono-" : "stereo-")
                                    + (sine ? "sine/" : "silent/") + std::to_string (size);

                    benchmark::RegisterBenchmark (name.c_str(), [path = bundle.path, size, numChannels, sine] (benchmark::State& state)
                    {
                        auto factory = owned (moduleFor (path).getFactory());
                        ProcessRig rig (*factory, numChannels, size, sine);

                        for (auto _ : state)
                            benchmark::DoNotOptimize (rig.instance.processor->process (rig.data));
                    })->MinTime (0.1)->Repetitions (5)->ReportAggregatesOnly (true);
                }
            }
        }

        benchmark::RegisterBenchmark ((std::string ("instantiate/") + bundle.variant + "/component-and-controller").c_str(),
                                      [path = bundle.path] (benchmark::State& state)
        {
            auto factory = owned (moduleFor (path).getFactory());

            for (auto _ : state)
            {
                Vst3Instance instance (*factory);
                benchmark::DoNotOptimize (instance.prepare (2, 48000.0, 512));
            }
        })->MinTime (0.2);
    }
}

void printModuleFigures()
{
    std::printf ("\n%-46s %14s %14s %8s\n", "figure", "scope", "baseline", "ratio");

    std::map<std::string, double> loadMilliseconds, bytesPerInstance;

    for (const auto& bundle : bundles)
    {
        const auto start = std::chrono::steady_clock::now();
        auto& module = moduleFor (bundle.path);
        auto factory = owned (module.getFactory());
        loadMilliseconds[bundle.variant] = secondsSince (start) * 1000.0;

        constexpr int numInstances = 32;
        std::vector<std::unique_ptr<Vst3Instance>> instances;
        const auto before = residentBytes();

        for (int i = 0; i < numInstances; ++i)
        {
            instances.push_back (std::make_unique<Vst3Instance> (*factory));
            instances.back()->prepare (2, 48000.0, 512);
        }

        bytesPerInstance[bundle.variant] = (double) (residentBytes() - before) / numInstances;
    }

    std::printf ("%-46s %11.2f ms %11.2f ms %7.2fx\n", "first load and factory",
                 loadMilliseconds["scope"], loadMilliseconds["baseline"], loadMilliseconds["scope"] / loadMilliseconds["baseline"]);
    std::printf ("%-46s %11.1f kB %11.1f kB %7.2fx\n", "resident memory per prepared instance",
                 bytesPerInstance["scope"] / 1024.0, bytesPerInstance["baseline"] / 1024.0, bytesPerInstance["scope"] / bytesPerInstance["baseline"]);

    auto strippedSize = [] (const char* bundlePath)
    {
        const Vst3Module module (bundlePath);
        const auto copy = juce::File::createTempFile (".so");
        juce::ChildProcess strip;
        juce::int64 size = -1;

        if (strip.start (juce::StringArray { "strip", "-o", copy.getFullPathName(), juce::String (module.getLibraryPath()) }) && strip.waitForProcessToFinish (60000))
            size = copy.getSize();

        copy.deleteFile();
        return size;
    };

    const auto scopeSize = strippedSize (QUARVELSTROM_BUNDLE_PATH), baselineSize = strippedSize (QUARVELSTROM_BASELINE_BUNDLE_PATH);
    std::printf ("%-46s %11.1f kB %11.1f kB %7.2fx\n", "stripped module size",
                 (double) scopeSize / 1024.0, (double) baselineSize / 1024.0, (double) scopeSize / (double) baselineSize);
    std::printf ("%-46s %11zu B\n", "sizeof (QuarvelstromAudioProcessor)", sizeof (QuarvelstromAudioProcessor));
}
