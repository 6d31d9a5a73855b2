#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

//==============================================================================
/**
    Prints Google Benchmark's usual table, then one line per measured figure with its
    baseline and their ratio. Benchmarks are named "group/variant/case": the variant
    "baseline" of a group and case is the denominator for every other variant of it.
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

    /** Prints the ratio table; returns the number of figures that missed their goal. */
    int printRatios() const;

private:
    std::vector<Goal> goals;
    std::map<std::string, double> nanosecondsByName;
};
