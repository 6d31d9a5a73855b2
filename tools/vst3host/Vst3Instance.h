#pragma once

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <vector>

/** The object's interface with a reference of the caller's own, or null when it has none. */
template <typename Interface>
Steinberg::IPtr<Interface> queryInterfaceOf (Steinberg::FUnknown* object)
{
    Interface* result = nullptr;

    if (object != nullptr && object->queryInterface (Interface::iid, (void**) &result) == Steinberg::kResultOk)
        return Steinberg::owned (result);

    return {};
}

//==============================================================================
/**
    One plug-in instance as a host makes it: the component of the factory's first class,
    the controller class that the component names, both initialised and connected to
    each other. Destruction undoes it all in the reverse order.
*/
class Vst3Instance
{
public:
    using Channels = std::vector<std::vector<float>>;

    explicit Vst3Instance (Steinberg::IPluginFactory& factory);
    ~Vst3Instance();

    Vst3Instance (const Vst3Instance&) = delete;
    Vst3Instance& operator= (const Vst3Instance&) = delete;

    bool isValid() const noexcept { return component && processor && controller; }

    /** Arranges both buses for the channel count, sets up 32-bit processing, activates the
        buses and the component, and starts processing. Returns the first result that fails. */
    Steinberg::tresult prepare (int numChannels, double sampleRate, int maxBlockSize);

    /** Stops processing and deactivates, as a host does before it reconfigures or closes. */
    void unprepare();

    /** One process call, input and output in separate buffers, as hosts usually give them. */
    Steinberg::tresult process (const Channels& input, Channels& output,
                                Steinberg::Vst::IParameterChanges* parameterChanges = nullptr);

    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;

private:
    bool connected = false, active = false;
};
