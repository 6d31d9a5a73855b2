#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

//==============================================================================
/**
    Prints Google Benchmark's usual table, then one line per timed figure against its
    baseline. Benchmarks are named "group/variant/case": the variant "baseline" of a group
    and case is the denominator for every other variant of it.

    Times move with the machine's load, so each figure is run in several rounds, interleaved
    with the others in a random order (--benchmark_repetitions with
    --benchmark_enable_random_interleaving). The ratio of each round is the figure's time over
    its baseline's time in the same round; the line gives the median ratio and the spread of
    the rounds (half the distance from the lowest ratio to the highest). A figure whose spread
    is larger than its distance from 1.0x is "within noise": the rounds cannot tell it from its
    baseline, let alone from a goal.
*/
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    struct Goal
    {
        std::string variantPrefix;
        double maximumRatio;
    };

    explicit RatioReporter (std::vector<Goal> goalsToCheck);

    void ReportRuns (const std::vector<Run>& runs) override;

    /** Prints the ratio table. */
    void printRatios() const;

private:
    std::vector<Goal> goals;
    std::map<std::string, std::map<int64_t, double>> nanosecondsByNameAndRound;
};
