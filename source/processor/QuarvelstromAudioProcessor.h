#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ScopeFrameQueue.h"
#include "ScopeTriggerCollector.h"

//==============================================================================
/**
    The plug-in's processor: passes audio through untouched and feeds the first input
    channel to a trigger collector, whose frames wait in a queue for the editor's view.

    It declares no parameters, has one unnamed program and saves no state. Nothing it
    holds is reset after construction, so a frame begun before the host deactivates it
    is completed by the blocks that follow.
*/
class QuarvelstromAudioProcessor : public juce::AudioProcessor
{
public:
    QuarvelstromAudioProcessor();
    ~QuarvelstromAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    //==============================================================================
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The queue that the editor's view takes frames from. */
    ScopeFrameQueue& getScopeQueue() noexcept;

private:
    //==============================================================================
    ScopeFrameQueue scopeQueue;
    ScopeTriggerCollector triggerCollector { scopeQueue };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuarvelstromAudioProcessor)
};
