#include "RatioReporter.h"

#include <cstdio>

RatioReporter::RatioReporter (std::vector<Goal> goalsToCheck)
    : goals (std::move (goalsToCheck))
{
}

void RatioReporter::ReportRuns (const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns (runs);

    for (const auto& run : runs)
        if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
            nanosecondsByName[run.run_name.function_name] = run.GetAdjustedRealTime();
}

int RatioReporter::printRatios() const
{
    int missed = 0;
    std::printf ("\n%-46s %12s %12s %8s %8s\n", "figure", "ns", "baseline ns", "ratio", "goal");

    for (const auto& [name, nanoseconds] : nanosecondsByName)
    {
        const auto first = name.find ('/');
        const auto second = name.find ('/', first + 1);

        if (first == std::string::npos || second == std::string::npos)
            continue;

        const auto group = name.substr (0, first);
        const auto variant = name.substr (first + 1, second - first - 1);
        const auto testCase = name.substr (second + 1);

        if (variant == "baseline")
            continue;

        const auto baseline = nanosecondsByName.find (group + "/baseline/" + testCase);

        if (baseline == nanosecondsByName.end())
            continue;

        const auto ratio = nanoseconds / baseline->second;
        double goal = 0.0;

        for (const auto& g : goals)
            if (variant.rfind (g.variantPrefix, 0) == 0)
                goal = g.maximumRatio;

        const bool met = goal == 0.0 || ratio <= goal;
        missed += met ? 0 : 1;

        char goalText[32] = "-";

        if (goal > 0.0)
            std::snprintf (goalText, sizeof (goalText), "%.2fx%s", goal, met ? "" : " MISS");

        std::printf ("%-46s %12.1f %12.1f %7.2fx %8s\n", name.c_str(), nanoseconds, baseline->second, ratio, goalText);
    }

    return missed;
}
