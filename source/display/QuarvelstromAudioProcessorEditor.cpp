/*
 * Places one scope view in a window of fixed size; the view's own timer fetches frames and
 * repaints, so the editor has no refresh code.
 */
#include "QuarvelstromAudioProcessorEditor.h"

#include "QuarvelstromAudioProcessor.h"

QuarvelstromAudioProcessorEditor::QuarvelstromAudioProcessorEditor (QuarvelstromAudioProcessor& processorToShow)
    : AudioProcessorEditor (processorToShow)
    , ownerProcessor (processorToShow)
    , scopeView (ownerProcessor.getScopeQueue())
{
    addAndMakeVisible (scopeView);
    // Must precede the setBounds call below, which reads the size set here.
    setSize (editorWidth, editorHeight);

    // Set once: the view keeps these bounds whatever size the editor is later given.
    scopeView.setBounds (0, 0, getWidth(), getHeight());
}

QuarvelstromAudioProcessorEditor::~QuarvelstromAudioProcessorEditor() = default;

void QuarvelstromAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void QuarvelstromAudioProcessorEditor::resized()
{
}
