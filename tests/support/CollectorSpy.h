#pragma once

#include <juce_core/juce_core.h>

/** What the last call of the collector's process on this thread received, seen through a link-time wrapper. */
struct CollectorCall
{
    const float* samples = nullptr;
    juce::uint64 numSamples = 0;
    juce::uint32 mxcsr = 0;
    int numCalls = 0;
};

CollectorCall& lastCollectorCall();
