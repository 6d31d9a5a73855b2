#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ScopeFrameQueue.h"

#include <array>

//==============================================================================
/**
    Shows the captured audio: every tick takes the oldest waiting frame from the queue,
    if there is one, and repaints it as a beige trace on black.

    A sample value of +0.5 lies on the top edge and -0.5 on the bottom edge; the trace
    spans the full width, and whatever lies outside the view is cut off. Until the first
    frame arrives the trace is a flat line at mid-height.

    Everything here runs on the message thread. The view is the queue's only consumer.
*/
template <typename SampleType>
class QuarvelstromComponent : public juce::Component,
                              private juce::Timer
{
public:
    static constexpr int refreshPeriodMs = 33;

    using Frame = std::array<SampleType, ScopeFrameQueue::frameSize>;

    explicit QuarvelstromComponent (ScopeFrameQueue& queueToRead);
    ~QuarvelstromComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** One tick's work: takes the oldest waiting frame, if any, and requests a repaint.

        The view's own timer does this every refreshPeriodMs. Code that plays audio faster
        than real time, and so keeps no message loop running, calls it at the same cadence
        in audio time instead; nothing outside the view can start or stop the timer.
    */
    void showNextFrame();

    /** The frame the view shows now. */
    const Frame& getDisplayedFrame() const noexcept { return displayFrame; }

    /** Draws a frame as a view of the given size draws it, from the origin; touches no
        component, so any thread may draw into an image of its own. */
    static void paintFrame (juce::Graphics& g, const Frame& frame, int width, int height);

private:
    //==============================================================================
    void timerCallback() override;

    ScopeFrameQueue& frameQueue;
    Frame displayFrame {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuarvelstromComponent)
};
