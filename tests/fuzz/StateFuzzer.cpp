// Arbitrary bytes as saved state: to the processor directly, and through our VST3 host to the
// built module's component and controller, which must survive it and still pass audio through.

#include "HostParameterChanges.h"
#include "Vst3Instance.h"
#include "Vst3Module.h"

#include "QuarvelstromAudioProcessor.h"
#include "public.sdk/source/common/memorystream.h"

#include <cstdint>

namespace
{
    struct Host
    {
        Host()
            : module (QUARVELSTROM_BUNDLE_PATH)
        {
            if (! module.isLoaded())
                __builtin_trap();

            factory = Steinberg::owned (module.getFactory());
            instance = std::make_unique<Vst3Instance> (*factory);

            if (! instance->isValid() || instance->prepare (2, 48000.0, 64) != Steinberg::kResultOk)
                __builtin_trap();
        }

        Vst3Module module;
        Steinberg::IPtr<Steinberg::IPluginFactory> factory;
        std::unique_ptr<Vst3Instance> instance;
    };
}

// libFuzzer looks the entry point up by name; it has no header that declares it.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    {
        QuarvelstromAudioProcessor processor;
        processor.setStateInformation (data, (int) size);
    }

    static Host host; // the module stays loaded across inputs, as in a host

    auto* stream = new Steinberg::MemoryStream (const_cast<uint8_t*> (data), (Steinberg::TSize) size);
    host.instance->component->setState (stream);
    stream->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    host.instance->controller->setComponentState (stream);
    stream->release();

    // Restored state may switch bypass on, which passes audio through as well.
    Vst3Instance::Channels input (2, std::vector<float> (64, 0.25f)), output (2, std::vector<float> (64, 9.0f));
    host.instance->process (input, output);

    if (output != input)
        __builtin_trap();

    return 0;
}
