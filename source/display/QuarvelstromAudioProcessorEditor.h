#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "QuarvelstromComponent.h"

class QuarvelstromAudioProcessor;

//==============================================================================
/**
    The plug-in's window: a fixed 400 x 300 area covered by one scope view on the
    processor's frame queue. It has no controls and cannot be resized.
*/
class QuarvelstromAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int editorWidth = 400;
    static constexpr int editorHeight = 300;

    explicit QuarvelstromAudioProcessorEditor (QuarvelstromAudioProcessor& processorToShow);
    ~QuarvelstromAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    //==============================================================================
    QuarvelstromAudioProcessor& ownerProcessor;
    QuarvelstromComponent<float> scopeView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuarvelstromAudioProcessorEditor)
};
