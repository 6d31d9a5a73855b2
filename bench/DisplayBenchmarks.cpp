#include "DisplayBenchmarks.h"

#include "display/QuarvelstromComponent.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
    constexpr int width = 400, height = 300;

    ScopeFrameQueue::Frame makeFrame (const std::string& kind)
    {
        ScopeFrameQueue::Frame frame {};
        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = kind == "flat" ? 0.0f
                     : kind == "sine" ? 0.45f * std::sin ((float) i * 0.05f)
                                      : noise (random);

        return frame;
    }

    /** The baseline: the same fill and the same 511 lines, straight onto a bare Graphics. */
    void paintBare (juce::Graphics& g, const ScopeFrameQueue::Frame& frame)
    {
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::beige);

        for (int k = 1; k < ScopeFrameQueue::frameSize; ++k)
        {
            auto point = [&] (int i)
            {
                return juce::Point<float> ((float) i * (float) width / 511.0f, (float) height / 2.0f - (float) height * frame[(size_t) i]);
            };

            g.drawLine (juce::Line<float> (point (k - 1), point (k)));
        }
    }
}

void registerDisplayBenchmarks()
{
    for (const std::string kind : { "flat", "sine", "noise" })
    {
        benchmark::RegisterBenchmark (("paint/baseline/" + kind).c_str(), [kind] (benchmark::State& state)
        {
            const auto frame = makeFrame (kind);
            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);

            for (auto _ : state)
                paintBare (g, frame);
        });

        benchmark::RegisterBenchmark (("paint/view/" + kind).c_str(), [kind] (benchmark::State& state)
        {
            ScopeFrameQueue queue;
            QuarvelstromComponent<float> view (queue);
            view.setSize (width, height);
            queue.push (makeFrame (kind));
            view.showNextFrame();

            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);

            for (auto _ : state)
                view.paint (g);
        });
    }

    benchmark::RegisterBenchmark ("tick/with a frame waiting", [] (benchmark::State& state)
    {
        ScopeFrameQueue queue;
        QuarvelstromComponent<float> view (queue);
        const auto frame = makeFrame ("sine");

        for (auto _ : state)
        {
            queue.push (frame);
            view.showNextFrame();
        }
    });
}
