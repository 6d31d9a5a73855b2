#pragma once

#include "CollectorStates.h"
#include "Vst3Instance.h"

#include <vector>

//==============================================================================
/**
    One prepared instance of a built module with blocks ready to pass to its process call,
    in separate input and output buffers as hosts give them, and the calls that bring its
    collector into each state: a block of silence or of a sine, measured; a frame's worth of
    silence, which ends any frame being collected; and one loud sample, which starts one.
*/
class ModuleRig : public CollectorStateCalls<ModuleRig>
{
public:
    ModuleRig (Steinberg::IPluginFactory& factory, int numChannels, int numSamples);

private:
    friend class CollectorStateCalls<ModuleRig>;

    struct Block
    {
        Block (int numChannels, int numSamples, std::vector<float>& outputSamples);

        std::vector<std::vector<float>> input;
        std::vector<float*> inputPointers, outputPointers;
        Steinberg::Vst::AudioBusBuffers inputBus, outputBus;
        Steinberg::Vst::ProcessData data;
    };

    void process (Block& block) { instance.processor->process (block.data); }

    std::vector<float> outputSamples;
    Vst3Instance instance;
    Block silence, sine, frameOfSilence, loudSample;
};
