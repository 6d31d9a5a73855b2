#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "QuarvelstromComponent.h"

#include <functional>

/** Paints a component and its children into an image, without a window. */
inline juce::Image renderComponent (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

/** The trace as the view draws it, in its plainest form: the fill, then 511 drawLine calls under
    the whole clip. The view must paint exactly these pixels, and the benchmarks measure it
    against this. Only for samples within a few view heights, where the view draws the same lines. */
inline void paintReferenceTrace (juce::Graphics& g, const ScopeFrameQueue::Frame& frame, int width, int height)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::beige);

    auto point = [&] (int i) {
        return juce::Point<float> ((float) i * (float) width / 511.0f, (float) height / 2.0f - (float) height * frame[(size_t) i]);
    };

    for (int k = 1; k < ScopeFrameQueue::frameSize; ++k)
        g.drawLine (juce::Line<float> (point (k - 1), point (k)));
}

/** The scope view among an editor's children, or null. */
inline juce::Component* findScopeView (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (dynamic_cast<QuarvelstromComponent<float>*> (child) != nullptr)
            return child;

    return nullptr;
}

/** An editor as a host's window shows it, at a multiple of its size, with every child but
    the scope view hidden: the framework's splash overlay times itself in wall-clock time. */
inline juce::Image renderEditorView (juce::Component& editor, int scale = 1)
{
    for (auto* child : editor.getChildren())
        child->setVisible (child == findScopeView (editor));

    juce::Image image (juce::Image::ARGB, editor.getWidth() * scale, editor.getHeight() * scale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    editor.paintEntireComponent (g, false);
    return image;
}

inline bool isBlack (juce::Colour colour)
{
    return colour.getRed() == 0 && colour.getGreen() == 0 && colour.getBlue() == 0;
}

/** Lit by the trace: beige, or beige blended with black by anti-aliasing. */
inline bool isTrace (juce::Colour colour)
{
    return ! isBlack (colour) && colour.getRed() == colour.getGreen() && colour.getBlue() < colour.getRed();
}

/** The rows of one column that the trace lights. */
inline std::vector<int> traceRowsInColumn (const juce::Image& image, int x)
{
    std::vector<int> rows;

    for (int y = 0; y < image.getHeight(); ++y)
        if (isTrace (image.getPixelAt (x, y)))
            rows.push_back (y);

    return rows;
}

/**
    Counts the repaint requests that reach a component, and paints it as usual. A tick's
    repaint of a component without a window is otherwise invisible.
*/
class RepaintCounter : public juce::CachedComponentImage
{
public:
    explicit RepaintCounter (juce::Component& componentToWatch)
        : component (componentToWatch)
    {}

    void paint (juce::Graphics& g) override { component.paintEntireComponent (g, false); }
    bool invalidateAll() override { return counted(); }
    bool invalidate (const juce::Rectangle<int>&) override { return counted(); }
    void releaseResources() override {}

    int numRepaints = 0;

    /** Called on the message thread at each request, to see the component as that tick left it. */
    std::function<void()> onRepaint;

private:
    bool counted()
    {
        ++numRepaints;

        if (onRepaint != nullptr)
            onRepaint();

        return true;
    }

    juce::Component& component;
};
