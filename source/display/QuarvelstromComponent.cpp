#include "QuarvelstromComponent.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
    /** How far outside the view, in view heights, a trace point may lie and still be drawn as it is. */
    constexpr double guardHeights = 4.0;

    /**
        The part of a segment that lies between two heights, or none when it lies wholly
        beyond one of them or has a NaN end. An end beyond a height is moved along the
        segment onto it; the fraction of the way is taken in double precision, so that the
        part kept lies where the whole segment would have been.
    */
    std::optional<juce::Line<float>> clipToBand (juce::Point<float> start, juce::Point<float> end, double top, double bottom)
    {
        if (std::isnan (start.y) || std::isnan (end.y))
            return std::nullopt;

        constexpr auto largest = (double) std::numeric_limits<float>::max();
        const auto y0 = juce::jlimit (-largest, largest, (double) start.y);
        const auto y1 = juce::jlimit (-largest, largest, (double) end.y);

        if ((y0 < top && y1 < top) || (y0 > bottom && y1 > bottom))
            return std::nullopt;

        auto intoBand = [top, bottom] (double x, double y, double otherX, double otherY) {
            if (y >= top && y <= bottom)
                return juce::Point<float> ((float) x, (float) y);

            const auto bound = y < top ? top : bottom;
            return juce::Point<float> ((float) (x + (bound - y) / (otherY - y) * (otherX - x)), (float) bound);
        };

        return juce::Line<float> (intoBand (start.x, y0, end.x, y1), intoBand (end.x, y1, start.x, y0));
    }

    /**
        One segment of the trace, drawn as drawLine draws it, under a clip cut down to the pixels
        it can touch: the framework's rasteriser builds its edge table over the whole clip, so a
        short segment costs in proportion to its own size instead of the view's. Its one-unit
        width and its anti-aliasing reach less than one pixel beyond the line's bounds.
    */
    void drawSegment (juce::Graphics& g, juce::Line<float> segment)
    {
        constexpr int reachInPixels = 1;
        const auto bounds = juce::Rectangle<float> (segment.getStart(), segment.getEnd())
                                .getSmallestIntegerContainer()
                                .expanded (reachInPixels);

        const juce::Graphics::ScopedSaveState savedClip (g);

        if (g.reduceClipRegion (bounds))
            g.drawLine (segment);
    }
}

template <typename SampleType>
QuarvelstromComponent<SampleType>::QuarvelstromComponent (ScopeFrameQueue& queueToRead)
    : frameQueue (queueToRead)
{
    displayFrame.fill (SampleType (0));
    startTimer (refreshPeriodMs);
}

template <typename SampleType>
QuarvelstromComponent<SampleType>::~QuarvelstromComponent() = default;

template <typename SampleType>
void QuarvelstromComponent<SampleType>::paint (juce::Graphics& g)
{
    paintFrame (g, displayFrame, getWidth(), getHeight());
}

template <typename SampleType>
void QuarvelstromComponent<SampleType>::paintFrame (juce::Graphics& g, const Frame& frame, int viewWidth, int viewHeight)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::beige);

    const auto width = (float) viewWidth;
    const auto height = (float) viewHeight;
    constexpr auto lastIndex = (float) (ScopeFrameQueue::frameSize - 1);

    // The framework's rasteriser converts coordinates to integers, so non-finite or huge
    // samples must not reach it. Points near the view are drawn exactly as they are; a
    // segment reaching further is cut to the part that lies within the guard area, which
    // leaves every visible pixel where the whole segment would have put it.
    const auto guardTop = -guardHeights * height;
    const auto guardBottom = (1.0 + guardHeights) * height;
    auto nearView = [&] (juce::Point<float> p) { return p.y >= guardTop && p.y <= guardBottom; };

    auto pointAt = [&] (int k) {
        return juce::Point<float> ((float) k * width / lastIndex,
                                   height / 2.0f - height * (float) frame[(size_t) k]);
    };

    auto previous = pointAt (0);

    for (int k = 1; k < ScopeFrameQueue::frameSize; ++k)
    {
        const auto current = pointAt (k);

        if (nearView (previous) && nearView (current))
            drawSegment (g, juce::Line<float> (previous, current));
        else if (const auto visiblePart = clipToBand (previous, current, guardTop, guardBottom))
            drawSegment (g, *visiblePart);

        previous = current;
    }
}

template <typename SampleType>
void QuarvelstromComponent<SampleType>::resized()
{
}

template <typename SampleType>
void QuarvelstromComponent<SampleType>::showNextFrame()
{
    frameQueue.pop (displayFrame);
    repaint();
}

template <typename SampleType>
void QuarvelstromComponent<SampleType>::timerCallback()
{
    showNextFrame();
}

template class QuarvelstromComponent<float>;
