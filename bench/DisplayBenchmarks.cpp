/*
 * Registers paint benchmarks for three kinds of frame, each on a bare Graphics and through the
 * view, and one for a tick that finds a frame queued. Objects are set up inside each lambda, ahead
 * of the state loop, so their construction is not timed.
 */
#include "DisplayBenchmarks.h"
#include "PaintCases.h"

#include "QuarvelstromComponent.h"

#include <benchmark/benchmark.h>

void registerDisplayBenchmarks()
{
    for (const std::string kind : { "flat", "sine", "noise" })
    {
        benchmark::RegisterBenchmark (("paint/baseline/" + kind).c_str(), [kind] (benchmark::State& state) {
            const auto frame = makePaintFrame (kind);
            juce::Image image (juce::Image::ARGB, paintWidth, paintHeight, true);
            juce::Graphics g (image);

            for (auto _ : state)
                paintBare (g, frame);
        })->MinTime (0.2);

        benchmark::RegisterBenchmark (("paint/view/" + kind).c_str(), [kind] (benchmark::State& state) {
            ScopeFrameQueue queue;
            QuarvelstromComponent<float> view (queue);
            view.setSize (paintWidth, paintHeight);
            queue.push (makePaintFrame (kind));
            // Takes the pushed frame out of the queue, so that the paints below have it to draw.
            view.showNextFrame();

            juce::Image image (juce::Image::ARGB, paintWidth, paintHeight, true);
            juce::Graphics g (image);

            for (auto _ : state)
                view.paint (g);
        })->MinTime (0.2);
    }

    benchmark::RegisterBenchmark ("tick/with a frame waiting", [] (benchmark::State& state) {
        ScopeFrameQueue queue;
        QuarvelstromComponent<float> view (queue);
        const auto frame = makePaintFrame ("sine");

        for (auto _ : state)
        {
            // Pushed anew each round so that the tick finds a frame; the push is part of the time.
            queue.push (frame);
            view.showNextFrame();
        }
    });
}
