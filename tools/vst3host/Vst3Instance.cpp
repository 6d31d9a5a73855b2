/*
 * Makes a plug-in's component and controller from its factory, links them, and runs audio through
 * the processor. When a step of the constructor fails, the pointers it should have filled stay
 * null, so isValid() is to be checked before prepare(), which uses the component and the processor
 * unchecked. The order of calls is prepare(), any number of process() calls, then unprepare(). The
 * active and connected flags record what has to be undone.
 */
#include "Vst3Instance.h"

#include "pluginterfaces/vst/ivstmessage.h"

using namespace Steinberg;

namespace
{
    template <typename Interface>
    IPtr<Interface> createFrom (IPluginFactory& factory, const TUID classId)
    {
        // createInstance() hands over a reference that is already counted; owned() takes it
        // without adding another.
        Interface* result = nullptr;

        if (factory.createInstance (classId, Interface::iid, (void**) &result) == kResultOk)
            return owned (result);

        return {};
    }
}

Vst3Instance::Vst3Instance (IPluginFactory& factory)
{
    PClassInfo info;

    if (factory.getClassInfo (0, &info) != kResultOk)
        return;

    component = createFrom<Vst::IComponent> (factory, info.cid);

    if (! component || component->initialize (nullptr) != kResultOk)
    {
        // Cleared so that the destructor does not terminate a component that was never
        // initialised.
        component = nullptr;
        return;
    }

    processor = queryInterfaceOf<Vst::IAudioProcessor> (component);

    TUID controllerId;

    // The ID is filled in only on success, so it is not read otherwise.
    if (component->getControllerClassId (controllerId) == kResultOk)
        controller = createFrom<Vst::IEditController> (factory, controllerId);

    if (controller && controller->initialize (nullptr) != kResultOk)
        controller = nullptr;

    auto componentPoint = queryInterfaceOf<Vst::IConnectionPoint> (component);
    auto controllerPoint = queryInterfaceOf<Vst::IConnectionPoint> (controller);

    // Either side may lack a connection point; the pair then stays unlinked and the destructor has
    // nothing to disconnect.
    if (componentPoint && controllerPoint)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        connected = true;
    }
}

Vst3Instance::~Vst3Instance()
{
    // Processing has to stop before the two halves are disconnected and terminated; this does
    // nothing when the instance is not active.
    unprepare();

    if (connected)
    {
        auto componentPoint = queryInterfaceOf<Vst::IConnectionPoint> (component);
        auto controllerPoint = queryInterfaceOf<Vst::IConnectionPoint> (controller);
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    if (controller)
        controller->terminate();

    if (component)
        component->terminate();
}

tresult Vst3Instance::prepare (int numChannels, double sampleRate, int maxBlockSize)
{
    auto arrangement = numChannels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;

    // VST3 wants arrangements and setup settled while the component is inactive, so an instance
    // already prepared needs unprepare() first.
    if (auto result = processor->setBusArrangements (&arrangement, 1, &arrangement, 1); result != kResultTrue)
        return result;

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };

    if (auto result = processor->setupProcessing (setup); result != kResultOk)
        return result;

    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    if (auto result = component->setActive (true); result != kResultOk)
        return result;

    // Set only once activation has succeeded, so after an earlier failure unprepare() leaves the
    // component alone.
    active = true;
    processor->setProcessing (true);
    return kResultOk;
}

void Vst3Instance::unprepare()
{
    if (! active)
        return;

    processor->setProcessing (false);
    component->setActive (false);
    active = false;
}

tresult Vst3Instance::process (const Channels& input, Channels& output, Vst::IParameterChanges* parameterChanges)
{
    // The bus structures take arrays of channel pointers. These lead straight into the caller's
    // vectors, so no samples are copied here.
    std::vector<float*> inputPointers, outputPointers;

    // VST3 uses one non-const buffer type for both directions, hence the cast.
    for (auto& channel : input)
        inputPointers.push_back (const_cast<float*> (channel.data()));

    for (auto& channel : output)
        outputPointers.push_back (channel.data());

    Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = (int32) inputPointers.size();
    inputBus.channelBuffers32 = inputPointers.data();
    outputBus.numChannels = (int32) outputPointers.size();
    outputBus.channelBuffers32 = outputPointers.data();

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    // The first input channel sets the length for all: with 512 samples in it, every other input
    // and output channel needs at least 512, and none may exceed the maxBlockSize given to
    // prepare(). No input channels means 0 samples.
    data.numSamples = input.empty() ? 0 : (int32) input.front().size();
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.inputParameterChanges = parameterChanges;
    return processor->process (data);
}
