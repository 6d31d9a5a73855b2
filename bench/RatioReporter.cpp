/*
 * Collects the time of each benchmark round while the usual table prints, then turns the times
 * into ratios against the baseline of the same group and case. ReportRuns fills the map and
 * printRatios only reads it, so the ratios are complete only after the runs have ended.
 */
#include "RatioReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

RatioReporter::RatioReporter (std::vector<Goal> goalsToCheck)
    : goals (std::move (goalsToCheck))
{
}

void RatioReporter::ReportRuns (const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns (runs);

    // Aggregate rows are skipped, as they belong to no single round. The function name lacks the
    // suffixes the library appends, such as the iteration count.
    for (const auto& run : runs)
        if (run.run_type == Run::RT_Iteration)
            nanosecondsByNameAndRound[run.run_name.function_name][run.repetition_index] = run.GetAdjustedRealTime();
}

void RatioReporter::printRatios() const
{
    std::printf ("\n%-46s %11s %11s %9s %8s %7s  %s\n", "timed figure (median of rounds)", "ns", "baseline ns", "ratio", "spread",
                 "goal", "verdict");

    for (const auto& [name, rounds] : nanosecondsByNameAndRound)
    {
        const auto first = name.find ('/');
        const auto second = name.find ('/', first + 1);

        if (first == std::string::npos || second == std::string::npos)
            continue;

        // The case keeps any further slashes: "a/b/c/64" gives group "a", variant "b" and case
        // "c/64".
        const auto group = name.substr (0, first);
        const auto variant = name.substr (first + 1, second - first - 1);
        const auto testCase = name.substr (second + 1);
        const auto baseline = nanosecondsByNameAndRound.find (group + "/baseline/" + testCase);

        if (variant == "baseline" || baseline == nanosecondsByNameAndRound.end())
            continue;

        std::vector<double> ratios, times, baselineTimes;

        for (const auto& [round, nanoseconds] : rounds)
        {
            // Only rounds that both sides have are paired, which keeps the three lists equally
            // long.
            if (const auto other = baseline->second.find (round); other != baseline->second.end())
            {
                ratios.push_back (nanoseconds / other->second);
                times.push_back (nanoseconds);
                baselineTimes.push_back (other->second);
            }
        }

        if (ratios.empty())
            continue;

        // Takes a copy, so sorting leaves the caller's order alone. It needs at least one value,
        // which the check above ensures.
        auto median = [] (std::vector<double> values) {
            std::sort (values.begin(), values.end());
            const auto middle = values.size() / 2;
            return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
        };

        const auto ratio = median (ratios);
        const auto [lowest, highest] = std::minmax_element (ratios.begin(), ratios.end());
        const auto spread = (*highest - *lowest) / 2.0;

        // Zero stands for no goal. When several prefixes match, the last one in the list wins.
        double goal = 0.0;

        for (const auto& g : goals)
            if (variant.rfind (g.variantPrefix, 0) == 0)
                goal = g.maximumRatio;

        // The order matters: noise around 1.0 is ruled out before the goal is considered. A ratio
        // of 1.30 with spread 0.05 meets a goal of 1.40, misses 1.20, and is within noise of 1.33.
        const char* verdict = std::abs (ratio - 1.0) <= spread ? "within noise"
                              : goal == 0.0                    ? "-"
                              : ratio + spread <= goal         ? "met"
                              : ratio - spread > goal          ? "missed"
                                                               : "within noise of the goal";
        char goalText[16] = "-";

        if (goal > 0.0)
            std::snprintf (goalText, sizeof (goalText), "%.2fx", goal);

        std::printf ("%-46s %11.1f %11.1f %8.3fx %7.3fx %7s  %s (%zu rounds)\n", name.c_str(), median (times), median (baselineTimes),
                     ratio, spread, goalText, verdict, ratios.size());
    }
}
