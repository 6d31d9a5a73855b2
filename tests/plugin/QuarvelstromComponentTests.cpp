#include "capture/FrameHelpers.h"
#include "MessageLoop.h"
#include "ViewRendering.h"

#include "QuarvelstromComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
    constexpr int width = 400, height = 300;

    /** A view on its own queue, sized like the editor, with its repaints counted. */
    struct ViewFixture : public testing::Test
    {
        ViewFixture()
        {
            view.setSize (width, height);
            view.setVisible (true);
            view.setCachedComponentImage (repaints = new RepaintCounter (view));
        }

        /** Pushes the frame and lets the real timer tick until the view has taken it. */
        void show (const Frame& frame)
        {
            queue.push (frame);
            waitForTicks (1);
        }

        void waitForTicks (int numTicks)
        {
            const auto target = repaints->numRepaints + numTicks;
            ASSERT_TRUE (runMessageLoopUntil ([&] { return repaints->numRepaints >= target; }));
        }

        std::vector<int> rowAtEachTick; // outlives the view, whose ticks may fill it
        ScopeFrameQueue queue;
        QuarvelstromComponent<float> view { queue };
        RepaintCounter* repaints = nullptr; // owned by the view
    };

    Frame frameWithSpike (int index, float value)
    {
        auto frame = makeFilledFrame (0.0f);
        frame[(size_t) index] = value;
        return frame;
    }

    int countTracePixels (const juce::Image& image)
    {
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += isTrace (image.getPixelAt (x, y)) ? 1 : 0;

        return count;
    }
}

TEST_F (ViewFixture, ANewViewShowsAFlatLineAcrossTheMiddle)
{
    const auto image = renderComponent (view);

    for (int x = 0; x < width; ++x)
    {
        const auto rows = traceRowsInColumn (image, x);
        ASSERT_EQ (rows, (std::vector<int> { 149, 150 })) << "column " << x;
    }

    EXPECT_EQ (image.getPixelAt (10, 10).getARGB(), juce::Colours::black.getARGB());
    EXPECT_EQ (countTracePixels (image), 2 * width);
}

TEST_F (ViewFixture, HalfScaleSamplesLieOnTheEdgesAndFullScaleIsCutOff)
{
    struct LevelCase
    {
        float level;
        std::vector<int> rows;
    };

    const LevelCase cases[] = {
        { 0.5f, { 0 } },
        { -0.5f, { height - 1 } },
        { 0.25f, { 74, 75 } },
        { 1.0f, {} },
        { -1.0f, {} },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.level);
        show (makeFilledFrame (testCase.level));
        const auto image = renderComponent (view);

        for (int x : { 0, 1, 200, width - 1 })
            EXPECT_EQ (traceRowsInColumn (image, x), testCase.rows) << "column " << x;
    }
}

TEST_F (ViewFixture, PointKLiesAtKTimesWidthOver511)
{
    for (int k : { 1, 128, 300, 510 })
    {
        SCOPED_TRACE (k);
        show (frameWithSpike (k, 0.5f));
        const auto image = renderComponent (view);
        const auto expectedX = (float) k * (float) width / 511.0f;

        // The spike reaches the top row only where the two segments meet, at x(k).
        std::vector<int> topColumns;

        for (int x = 0; x < width; ++x)
            if (isTrace (image.getPixelAt (x, 0)))
                topColumns.push_back (x);

        ASSERT_FALSE (topColumns.empty());
        EXPECT_NEAR ((topColumns.front() + topColumns.back() + 1) / 2.0f, expectedX, 1.0f);
    }
}

TEST_F (ViewFixture, NonFiniteAndHugeSamplesDrawOnlyWhatIsInView)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // Whole frames beyond the view leave it black, and painting returns.
    for (float value : { nan, inf, -inf, 1.0e30f, -1.0e30f, std::numeric_limits<float>::max() })
    {
        SCOPED_TRACE (value);
        show (makeFilledFrame (value));
        EXPECT_EQ (countTracePixels (renderComponent (view)), 0);
    }

    // A huge spike draws what a merely large one draws: the segments climb out of view
    // at the spike's neighbours.
    show (frameWithSpike (256, 1.0e4f));
    const auto large = renderComponent (view);

    for (float value : { 1.0e30f, inf })
    {
        SCOPED_TRACE (value);
        show (frameWithSpike (256, value));
        const auto huge = renderComponent (view);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ (isTrace (huge.getPixelAt (x, y)), isTrace (large.getPixelAt (x, y))) << x << ", " << y;
    }

    // A NaN drops the two segments that touch it, and nothing else.
    show (frameWithSpike (256, nan));
    const auto withGap = renderComponent (view);
    EXPECT_TRUE (traceRowsInColumn (withGap, (int) (256.0f * width / 511.0f)).empty());
    EXPECT_EQ (traceRowsInColumn (withGap, 100), (std::vector<int> { 149, 150 }));

    // Later frames draw exactly as in a view that never saw any of this.
    show (makeFilledFrame (0.25f));
    ScopeFrameQueue freshQueue;
    QuarvelstromComponent<float> fresh (freshQueue);
    fresh.setSize (width, height);
    freshQueue.push (makeFilledFrame (0.25f));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return traceRowsInColumn (renderComponent (fresh), 0) != std::vector<int> { 149, 150 }; }));

    const auto a = renderComponent (view), b = renderComponent (fresh);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ (a.getPixelAt (x, y).getARGB(), b.getPixelAt (x, y).getARGB()) << x << ", " << y;
}

TEST_F (ViewFixture, EachTickTakesTheOldestFrameAndAnEmptyTickStillRepaints)
{
    // The line's row as each tick leaves it, seen when the tick repaints. The test thread may
    // wake after several ticks, so each is seen as it happens.
    repaints->onRepaint = [&] {
        const auto rows = traceRowsInColumn (renderComponent (view), 200);
        rowAtEachTick.push_back (rows.empty() ? -1 : rows.front());
    };

    for (float level : { 0.1f, 0.2f, 0.3f })
        queue.push (makeFilledFrame (level));

    // Each level puts the line on its own rows, 150 - 300 * level; empty ticks keep the last.
    const std::vector<int> expectedRows { 120, 90, 60, 60, 60 };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowAtEachTick.size() >= expectedRows.size(); }));

    for (size_t tick = 0; tick < expectedRows.size(); ++tick)
        EXPECT_NEAR (rowAtEachTick[tick], expectedRows[tick], 1) << "tick " << tick;
}

TEST_F (ViewFixture, ResizingOnlyRescalesTheNextPaint)
{
    show (makeFilledFrame (0.5f));
    view.setSize (200, 100);
    const auto image = renderComponent (view);
    EXPECT_EQ (image.getWidth(), 200);
    EXPECT_EQ (traceRowsInColumn (image, 199), (std::vector<int> { 0 }));
}

TEST_F (ViewFixture, PaintsExactlyThePixelsOfTheWholeTraceDrawnPlainly)
{
    // Each segment is drawn under a clip of its own; every pixel must be what 511 drawLine calls
    // under the whole clip give, the last segment's included.
    auto sine = makeFilledFrame (0.0f), noise = makeFilledFrame (0.0f), ramp = makeFilledFrame (0.0f);
    std::mt19937 random (12);
    std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f);

    for (size_t i = 0; i < sine.size(); ++i)
    {
        sine[i] = 0.45f * std::sin ((float) i * 0.05f);
        noise[i] = fullScale (random);
        ramp[i] = -0.6f + 1.2f * (float) i / 511.0f;
    }

    struct PaintCase
    {
        const char* name;
        Frame frame;
    };

    const PaintCase cases[] = {
        { "flat", makeFilledFrame (0.0f) },
        { "top edge", makeFilledFrame (0.5f) },
        { "bottom edge", makeFilledFrame (-0.5f) },
        { "sine", sine },
        { "full-scale noise", noise },
        { "ramp past both edges", ramp },
        { "a spike at the last sample", frameWithSpike (511, 0.4f) },
        { "a spike at the first sample", frameWithSpike (0, -0.4f) },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        show (testCase.frame);

        juce::Image expected (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (expected);
            paintReferenceTrace (g, testCase.frame, width, height);
        }

        const auto painted = renderComponent (view);
        int numDiffering = 0;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                numDiffering += painted.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (numDiffering, 0);
    }
}
