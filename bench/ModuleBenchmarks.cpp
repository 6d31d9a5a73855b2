/*
 * Compares the scope module with the baseline module: time per process call in three collector
 * states, time to create and prepare an instance, and, printed by printModuleFigures, load time,
 * memory and stripped size. The benchmarks and the load figure share moduleFor, which keeps a
 * module open once loaded. So printModuleFigures has to run before the benchmarks, or its load
 * time would be little more than a map lookup. The registering function only stores lambdas; rigs
 * and instances are made when the library runs them.
 */
#include "ModuleBenchmarks.h"

#include "CollectorStates.h"
#include "ModuleRig.h"
#include "RigTiming.h"
#include "Vst3Module.h"

#include "QuarvelstromAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

    // The variant names also key the maps in printModuleFigures. A name changed here alone would
    // read there as 0, since operator[] adds missing entries.
    const Bundle bundles[] = { { "baseline", QUARVELSTROM_BASELINE_BUNDLE_PATH }, { "scope", QUARVELSTROM_BUNDLE_PATH } };

    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    /** Each module is opened once, on first use. */
    Vst3Module& moduleFor (const char* path)
    {
        static std::map<std::string, std::unique_ptr<Vst3Module>> modules;
        // Adds a null entry for a new path, which is filled below; the static map then keeps the
        // module open until the program ends.
        auto& module = modules[path];

        if (module == nullptr)
            module = std::make_unique<Vst3Module> (path);

        return *module;
    }

    // The second field of statm is resident memory in pages, counted here as 4096 bytes each: 2500
    // pages give 10,240,000 bytes.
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
                // Through the module the collector's state follows from the audio alone, so each
                // timed call is set up untimed by the blocks that lead to its state.
                for (const auto& stateCase : collectorStates<ModuleRig>)
                {
                    // Makes names such as module/scope/mono-silent/32.
                    const auto name = std::string ("module/") + bundle.variant + "/" + (numChannels == 1 ? "mono-" : "stereo-")
                                      + stateCase.name + "/" + std::to_string (size);

                    addRigBenchmark (name, [path = bundle.path, size, numChannels, stateCase] (benchmark::State& state) {
                        // owned takes over the reference that getFactory returns without adding
                        // one. Declared before the rigs, the factory is released after they are
                        // gone.
                        auto factory = owned (moduleFor (path).getFactory());
                        std::vector<std::unique_ptr<ModuleRig>> rigs;

                        for (size_t i = 0; i < numRigs; ++i)
                            rigs.push_back (std::make_unique<ModuleRig> (*factory, numChannels, size));

                        timeOnRigs (
                            state, rigs, [&] (ModuleRig& rig) { (rig.*stateCase.toState)(); },
                            [&] (ModuleRig& rig) { (rig.*stateCase.measure)(); });
                    });
                }
            }
        }

        benchmark::RegisterBenchmark ((std::string ("instantiate/") + bundle.variant + "/component-and-controller").c_str(),
                                      [path = bundle.path] (benchmark::State& state) {
                                          auto factory = owned (moduleFor (path).getFactory());

                                          for (auto _ : state)
                                          {
                                              // Lives for one iteration, so destroying it is timed
                                              // along with creating and preparing it.
                                              Vst3Instance instance (*factory);
                                              benchmark::DoNotOptimize (instance.prepare (2, 48000.0, 512));
                                          }
                                      })
            ->MinTime (0.2);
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
        // Read after the module is loaded, so that loading it is not charged to the instances.
        const auto before = residentBytes();

        for (int i = 0; i < numInstances; ++i)
        {
            instances.push_back (std::make_unique<Vst3Instance> (*factory));
            instances.back()->prepare (2, 48000.0, 512);
        }

        // The instances are still alive together at this second reading; a growth of 64 MB over 32
        // of them is 2 MB each.
        bytesPerInstance[bundle.variant] = (double) (residentBytes() - before) / numInstances;
    }

    std::printf ("%-46s %11.2f ms %11.2f ms %7.2fx\n", "first load and factory",
                 loadMilliseconds["scope"], loadMilliseconds["baseline"], loadMilliseconds["scope"] / loadMilliseconds["baseline"]);
    std::printf ("%-46s %11.1f kB %11.1f kB %7.2fx\n", "resident memory per prepared instance",
                 bytesPerInstance["scope"] / 1024.0, bytesPerInstance["baseline"] / 1024.0, bytesPerInstance["scope"] / bytesPerInstance["baseline"]);

    auto strippedSize = [] (const char* bundlePath) {
        const Vst3Module module (bundlePath);
        const auto copy = juce::File::createTempFile (".so");
        juce::ChildProcess strip;
        // Stays -1 if strip cannot be started or is not done within 60 seconds.
        juce::int64 size = -1;

        // Writing to a copy leaves the bundle's own library as it is.
        if (strip.start (juce::StringArray { "strip", "-o", copy.getFullPathName(), juce::String (module.getLibraryPath()) }) && strip.waitForProcessToFinish (60000))
            size = copy.getSize();

        copy.deleteFile();
        return size;
    };

    const auto scopeSize = strippedSize (QUARVELSTROM_BUNDLE_PATH), baselineSize = strippedSize (QUARVELSTROM_BASELINE_BUNDLE_PATH);
    std::printf ("%-46s %11.1f kB %11.1f kB %7.2fx\n", "stripped module size",
                 (double) scopeSize / 1024.0, (double) baselineSize / 1024.0, (double) scopeSize / (double) baselineSize);
    // The object itself, without any heap memory its members own.
    std::printf ("%-46s %11zu B\n", "sizeof (QuarvelstromAudioProcessor)", sizeof (QuarvelstromAudioProcessor));
}
