/*
 * Checks the editor's size, layering and drawing by rendering components to images and reading
 * their pixels. Audio reaches the view through the processor: processBlock gathers samples into
 * frames, and the view shows them as its timer ticks. Ticks need a running message loop, so a test
 * decides when they can come by when it runs the loop. In each test the processor is declared
 * before its editor and so outlives it.
 */
#include "capture/FrameHelpers.h"
#include "MessageLoop.h"
#include "ViewRendering.h"

#include "QuarvelstromAudioProcessorEditor.h"
#include "QuarvelstromAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
    // The block is exactly one frame long, so a loud enough level leaves one whole frame in the
    // queue if no frame was already begun.
    void processLevel (QuarvelstromAudioProcessor& processor, float level)
    {
        juce::AudioBuffer<float> buffer (2, ScopeFrameQueue::frameSize);
        buffer.clear();

        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), level, buffer.getNumSamples());

        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
}

TEST (QuarvelstromAudioProcessorEditor, IsAFixedSizeCoveredByTheView)
{
    QuarvelstromAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    EXPECT_EQ (editor->getWidth(), 400);
    EXPECT_EQ (editor->getHeight(), 300);
    EXPECT_FALSE (editor->isResizable());

    auto* view = findScopeView (*editor);
    ASSERT_NE (view, nullptr);
    EXPECT_TRUE (view->isVisible());
    EXPECT_EQ (view->getBounds(), juce::Rectangle<int> (0, 0, 400, 300));

    // The framework's splash overlay: a visible child in front of the view, inside the editor.
    ASSERT_EQ (editor->getNumChildComponents(), 2);
    // Children are ordered from back to front, so index 1 is drawn over the view at index 0.
    auto* front = editor->getChildComponent (1);
    EXPECT_NE (front, view);
    EXPECT_TRUE (front->isVisible());
    EXPECT_TRUE (editor->getLocalBounds().contains (front->getBounds()));
    EXPECT_FALSE (front->getBounds().isEmpty());
}

TEST (QuarvelstromAudioProcessorEditor, ALargerEditorShowsItsBackgroundBesideTheView)
{
    QuarvelstromAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->setSize (500, 400);

    EXPECT_EQ (findScopeView (*editor)->getBounds(), juce::Rectangle<int> (0, 0, 400, 300));

    const auto image = renderComponent (*editor);
    const auto background = editor->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);

    // Two points lie to the right of the 400-pixel-wide view and one lies below its 300 rows, all
    // within the 500 by 400 editor.
    for (auto point : { juce::Point<int> (450, 20), juce::Point<int> (20, 350), juce::Point<int> (399 + 60, 200) })
        EXPECT_EQ (image.getPixelAt (point.x, point.y).getARGB(), background.getARGB()) << point.toString();

    EXPECT_TRUE (isBlack (image.getPixelAt (20, 20)));
    EXPECT_TRUE (isTrace (image.getPixelAt (20, 150)));
}

TEST (QuarvelstromAudioProcessorEditor, AReopenedEditorShowsAFlatLineThenTheWaitingFrames)
{
    QuarvelstromAudioProcessor processor;
    EXPECT_TRUE (processor.hasEditor());

    {
        std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
        runMessageLoopFor (50);
    }

    // While the window is closed, two frames arrive.
    processLevel (processor, 0.1f);
    processLevel (processor, 0.2f);

    std::vector<int> rowAtEachTick; // outlives the editor, whose ticks fill it
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* view = findScopeView (*editor);
    // The view takes ownership through setCachedComponentImage, so this pointer is valid while the
    // editor lives and must not be deleted here.
    auto* repaints = new RepaintCounter (*view);
    view->setCachedComponentImage (repaints);

    auto rowAtColumn = [&] {
        const auto rows = traceRowsInColumn (renderComponent (*view), 100);
        return rows.empty() ? -1 : rows.front();
    };

    // The message loop has not run since this editor was created, so no tick has taken a waiting
    // frame yet.
    EXPECT_EQ (rowAtColumn(), 149);

    // Seen as each tick leaves the view: the two frames in order, then an empty tick.
    repaints->onRepaint = [&] { rowAtEachTick.push_back (rowAtColumn()); };

    // A level is drawn near row 150 - 300 * level: 0.1 gives 120 and 0.2 gives 90. The third tick
    // finds the queue empty and the last frame stays, hence 90 again.
    const std::vector<int> expectedRows { 120, 90, 90 };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowAtEachTick.size() >= expectedRows.size(); }));

    for (size_t tick = 0; tick < expectedRows.size(); ++tick)
        EXPECT_NEAR (rowAtEachTick[tick], expectedRows[tick], 1) << "tick " << tick;
}
