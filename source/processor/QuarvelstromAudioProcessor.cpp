/*
 * Passes the host's audio through in place and shows channel 0 of each block to the trigger
 * collector on the way. Finished frames wait in scopeQueue until the editor's view takes them
 * through getScopeQueue(). The other overrides give the host fixed answers or do nothing.
 */
#include "QuarvelstromAudioProcessor.h"

#include "QuarvelstromAudioProcessorEditor.h"

QuarvelstromAudioProcessor::QuarvelstromAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

QuarvelstromAudioProcessor::~QuarvelstromAudioProcessor() = default;

//==============================================================================
const juce::String QuarvelstromAudioProcessor::getName() const
{
    return "Quarvelstrom";
}

void QuarvelstromAudioProcessor::prepareToPlay (double, int)
{
}

void QuarvelstromAudioProcessor::releaseResources()
{
}

void QuarvelstromAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    // The buffer may hold fewer channels than the buses declare; the smaller count keeps the
    // clearing loop inside it.
    const auto numOutputs = juce::jmin (getTotalNumOutputChannels(), numChannels);

    // Outputs without a matching input may arrive holding stale data. They are silenced before the
    // collector reads channel 0, which could be one of them. With 2 inputs and 2 outputs the loop
    // does not run.
    for (auto channel = getTotalNumInputChannels(); channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    // Without a channel there is nothing to watch, and an empty call would count as silence.
    if (numChannels > 0)
        triggerCollector.process (buffer.getReadPointer (0), (juce::uint64) numSamples);
}

double QuarvelstromAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool QuarvelstromAudioProcessor::acceptsMidi() const
{
    return false;
}

bool QuarvelstromAudioProcessor::producesMidi() const
{
    return false;
}

bool QuarvelstromAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* QuarvelstromAudioProcessor::createEditor()
{
    // Ownership of the new editor passes to the caller.
    return new QuarvelstromAudioProcessorEditor (*this);
}

bool QuarvelstromAudioProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
int QuarvelstromAudioProcessor::getNumPrograms()
{
    // Stays at 1 although there are no presets: some hosts cope badly with none, and index 0 from
    // getCurrentProgram() has to exist.
    return 1;
}

int QuarvelstromAudioProcessor::getCurrentProgram()
{
    return 0;
}

void QuarvelstromAudioProcessor::setCurrentProgram (int)
{
}

const juce::String QuarvelstromAudioProcessor::getProgramName (int)
{
    return {};
}

void QuarvelstromAudioProcessor::changeProgramName (int, const juce::String&)
{
}

void QuarvelstromAudioProcessor::getStateInformation (juce::MemoryBlock&)
{
}

void QuarvelstromAudioProcessor::setStateInformation (const void*, int)
{
}

bool QuarvelstromAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // Equal layouts give each input channel its own output, so the in-place pass-through needs no
    // mixing: mono to mono or stereo to stereo.
    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
ScopeFrameQueue& QuarvelstromAudioProcessor::getScopeQueue() noexcept
{
    // The queue is a member, so the reference is valid only while the processor lives.
    return scopeQueue;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuarvelstromAudioProcessor();
}
