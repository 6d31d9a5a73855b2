#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/** Enough rigs that the clock is read rarely compared with the work timed. */
constexpr size_t numRigs = 16;

/**
    Brings every rig to its starting state untimed, then times one call on each of them in a
    row: so that a call can be timed from a state that the call itself leaves.
*/
template <typename Rig, typename Prepare, typename Measure>
void timeOnRigs (benchmark::State& state, std::vector<std::unique_ptr<Rig>>& rigs, Prepare prepare, Measure measure)
{
    for (auto _ : state)
    {
        for (auto& rig : rigs)
            prepare (*rig);

        const auto start = std::chrono::steady_clock::now();

        for (auto& rig : rigs)
            measure (*rig);

        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (elapsed.count() / (double) rigs.size());
    }
}

/** Registers a benchmark that times its calls with timeOnRigs. */
inline void addRigBenchmark (const std::string& name, std::function<void (benchmark::State&)> function)
{
    // A fixed count: with manual time, a time goal would also run the untimed preparation
    // millions of times.
    benchmark::RegisterBenchmark (name.c_str(), std::move (function))->UseManualTime()->Iterations (20000);
}
