/*
 * Declares a processor whose overrides do nothing or return fixed answers, so that timing it shows
 * what the framework and the host calls cost by themselves. Work added to any of them would shift
 * every ratio measured against it.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/**
    The benchmarks' baseline: an empty pass-through plug-in with the same buses as the
    scope, built by the same framework in the same tree, and nothing else.
*/
class BaselineAudioProcessor : public juce::AudioProcessor
{
public:
    BaselineAudioProcessor();

    const juce::String getName() const override { return "QuarvelstromBaseline"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // JUCE passes input and output in the same buffer, so leaving it untouched passes the audio
    // through.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // Must agree with hasEditor(), which reports that there is none.
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // One rather than none, because some hosts cope badly with zero programs.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override
    {
        return {};
    }
    void changeProgramName (int, const juce::String&) override {}
    // There are no settings, so nothing is written and nothing is read back.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaselineAudioProcessor)
};
