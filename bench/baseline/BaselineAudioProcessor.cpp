/*
 * Gives the empty plug-in its stereo buses, its layout rule and the factory function through which
 * JUCE creates it.
 */
#include "BaselineAudioProcessor.h"

BaselineAudioProcessor::BaselineAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

bool BaselineAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Mono or stereo, with input equal to output, since nothing here converts between channel
    // counts.
    const auto output = layouts.getMainOutputChannelSet();
    return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
           && layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BaselineAudioProcessor();
}
