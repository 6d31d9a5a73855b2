/*
 * Supplies the input frames for the paint measurements and the bare drawing they are compared
 * with.
 */
#include "PaintCases.h"

#include "ViewRendering.h"

#include <cmath>
#include <random>

ScopeFrameQueue::Frame makePaintFrame (const std::string& kind)
{
    ScopeFrameQueue::Frame frame {};
    // A fixed seed, so each call draws the same noise.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // Kinds other than "flat" and "sine" fall through to noise.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = kind == "flat"   ? 0.0f
                   : kind == "sine" ? 0.45f * std::sin ((float) i * 0.05f)
                                    : noise (random);

    return frame;
}

void paintBare (juce::Graphics& g, const ScopeFrameQueue::Frame& frame)
{
    paintReferenceTrace (g, frame, paintWidth, paintHeight);
}
