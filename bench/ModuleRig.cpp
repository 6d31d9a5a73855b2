/*
 * Builds the blocks of samples and the VST3 process data that wrap them, then prepares one plug-in
 * instance to receive them. Input is separate for each block, while output goes to one shared
 * buffer.
 */
#include "ModuleRig.h"
#include "CollectorStates.h"

#include <algorithm>

using namespace Steinberg;

namespace
{
    // As long as a collector frame, so one block of this size completes a frame begun at any
    // point.
    constexpr int frameSize = 512;
}

ModuleRig::Block::Block (int numChannels, int numSamples, std::vector<float>& outputSamples)
    : input ((size_t) numChannels, std::vector<float> ((size_t) numSamples, 0.0f))
{
    for (auto& channel : input)
        inputPointers.push_back (channel.data());

    // Every block writes to the same output, which holds the largest of them.
    for (int channel = 0; channel < numChannels; ++channel)
        outputPointers.push_back (outputSamples.data() + (size_t) channel * (outputSamples.size() / (size_t) numChannels));

    // The structures below hold bare pointers into this Block's own members, so a copied Block
    // would still refer to the original's buffers.
    inputBus.numChannels = numChannels;
    inputBus.channelBuffers32 = inputPointers.data();
    outputBus.numChannels = numChannels;
    outputBus.channelBuffers32 = outputPointers.data();

    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
}

// The output is sized before any block takes pointers into it: 2 channels of 64 samples give 1024
// floats, with channel 1 at 512.
ModuleRig::ModuleRig (IPluginFactory& factory, int numChannels, int numSamples)
    : outputSamples ((size_t) (numChannels * std::max (numSamples, frameSize)))
    , instance (factory)
    , silence (numChannels, numSamples, outputSamples)
    , sine (numChannels, numSamples, outputSamples)
    , frameOfSilence (numChannels, frameSize, outputSamples)
    , loudSample (numChannels, 1, outputSamples)
{
    for (auto& channel : sine.input)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = measuredSineSample (i);

    // Above the collector's trigger level of 0.05.
    for (auto& channel : loudSample.input)
        channel[0] = 0.5f;

    // Room for the frame of silence too: a host must never pass more than it prepared for.
    instance.prepare (numChannels, 48000.0, std::max (numSamples, frameSize));
}
