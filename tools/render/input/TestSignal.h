#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/**
    The built-in input: sine and sawtooth bursts of different levels, separated by
    silence, so that triggering, frame collection and the silence rule all show. One
    burst stays below the trigger level and so never shows at all.
*/
class TestSignal
{
public:
    static constexpr double sampleRate = 48000.0;

    /** The whole signal, the same on every channel. */
    static juce::AudioBuffer<float> create (int numChannels);
};
