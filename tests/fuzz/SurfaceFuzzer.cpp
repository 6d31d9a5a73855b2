// Arbitrary bytes as a host's sequence of VST3 calls on one fresh instance of the built module:
// the component, the audio processor, the controller and the view, with the arguments a host
// that errs might pass. Whatever the sequence, the module must survive it, and a host that then
// sets processing up properly must get its audio back bit-exact.

#include "HostParameterChanges.h"
#include "Vst3Instance.h"
#include "Vst3Module.h"

#include "public.sdk/source/common/memorystream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace Steinberg;

// The SDK declares this interface's identifier but defines it nowhere our host links.
DEF_CLASS_IID (IPlugViewContentScaleSupport)

namespace
{
    // Both values appear in several tables below. ConsumeFloatingPoint scales its draw between the
    // lowest and the highest finite value, so the tables are where NaN and the infinities come
    // from.
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    // 16384 samples is the longest block process() builds. At most it fills 2 directions of 2
    // buses with 3 channels each, 12 buffers of 16384 doubles or about 1.5 MiB, so one call's
    // memory stays bounded whatever the input asks for.
    constexpr int32 maxBufferSamples = 1 << 14;

    // Takes the array by reference, so its length is deduced and the drawn index cannot pass its
    // end when a table grows or shrinks. Once the input is used up the draw gives its lower bound,
    // which is the table's first entry.
    template <typename Value, size_t size>
    Value pick (FuzzedDataProvider& input, const Value (&choices)[size])
    {
        return choices[input.ConsumeIntegralInRange<size_t> (0, size - 1)];
    }

    // Normalised parameter values are meant to lie in 0 to 1. About half the draws take a listed
    // edge, inside or outside that range, and the rest take any finite double.
    double pickValue (FuzzedDataProvider& input)
    {
        const double values[] = { 0.0, 0.5, 1.0, -1.0, 7.0, nan, infinity, -infinity, 1.0e300, -0.0 };
        return input.ConsumeBool() ? pick (input, values) : input.ConsumeFloatingPoint<double>();
    }

    // A free draw would hit one particular identifier about once in four billion tries, so the
    // table makes those it lists common enough for calls to get past the lookup of the parameter.
    Vst::ParamID pickParameter (FuzzedDataProvider& input)
    {
        const Vst::ParamID ids[] = { 0x62797073, 0, 1, 0x62797074, 0x70727374, 0xffffffff };
        return input.ConsumeBool() ? pick (input, ids) : input.ConsumeIntegral<Vst::ParamID>();
    }

    //==============================================================================
    /** One input's sequence of calls, on an instance of its own. */
    class Sequence
    {
    public:
        Sequence (IPluginFactory& factory, FuzzedDataProvider& bytes)
            : instance (factory)
            , input (bytes)
        {}

        // Members are destroyed in reverse order of declaration, so the view is told it is
        // removed, then released, while the instance it came from still exists. The sequence may
        // have called removed() already or never attached the view; the module has to bear that
        // too.
        ~Sequence()
        {
            if (view)
                view->removed();
        }

        // Must be checked before run(), which calls through the instance's pointers without
        // testing them.
        bool isValid() const { return instance.isValid(); }

        // Turns the bytes into calls until none are left. The answers are dropped, since refusing
        // a bad call is as good as carrying it out; what counts is that nothing crashes and that
        // passesAudioAfterwards() still holds.
        void run()
        {
            while (input.remaining_bytes() > 0)
            {
                // Each turn uses up at least this one byte, so the loop ends. If the input runs
                // out within a call, the remaining draws give their lower bound or false and the
                // call is still made in full.
                switch (input.ConsumeIntegralInRange (0, 13))
                {
                    case 0:
                        lifecycle();
                        break;
                    case 1:
                        activateBus();
                        break;
                    case 2:
                        setBusArrangements();
                        break;
                    case 3:
                        setupProcessing();
                        break;
                    case 4:
                        instance.component->setActive (input.ConsumeBool());
                        break;
                    case 5:
                        instance.processor->setProcessing (input.ConsumeBool());
                        break;
                    case 6:
                        process();
                        break;
                    case 7:
                        setState();
                        break;
                    // The returned bytes are dropped here; makeState() is where a saved state is
                    // altered and used again.
                    case 8:
                        saveState();
                        break;
                    case 9:
                        controllerCalls();
                        break;
                    case 10:
                        viewCalls();
                        break;
                    case 11:
                        queries();
                        break;
                    // Processing and restoring state each have two of the fourteen values, 6 and
                    // 12 for the one, 7 and 13 for the other, so they come up about twice as often
                    // as the other calls.
                    case 12:
                        process();
                        break;
                    default:
                        setState();
                        break;
                }
            }
        }

        /** A host that now does everything right: audio must pass through bit-exact. */
        bool passesAudioAfterwards()
        {
            // The sequence may have left the component terminated, so it is initialised once more.
            // The answer is ignored, because a component that is still initialised may refuse.
            instance.component->initialize (nullptr);
            // VST3 wants processing stopped before the component is deactivated, and the component
            // inactive before processing is set up, which is what prepare() goes on to do. The
            // sequence may have left either switched on.
            instance.processor->setProcessing (false);
            instance.component->setActive (false);

            if (instance.prepare (2, 48000.0, 512) != kResultOk)
                return false;

            // The output starts at 99, far outside the input's range of -0.7 to 0.7, so a call
            // that reports success without writing its output fails the comparison.
            Vst3Instance::Channels in (2, std::vector<float> (512)), out (2, std::vector<float> (512, 99.0f));

            for (size_t i = 0; i < 512; ++i)
                in[0][i] = in[1][i] = std::sin ((float) i * 0.05f) * 0.7f;

            return instance.process (in, out) == kResultOk && out == in;
        }

    private:
        // Terminates or initialises either half in any order, so a half may be terminated twice or
        // initialised twice, and the calls that follow may reach one that is terminated.
        void lifecycle()
        {
            switch (input.ConsumeIntegralInRange (0, 3))
            {
                case 0:
                    instance.component->terminate();
                    break;
                case 1:
                    instance.component->initialize (nullptr);
                    break;
                case 2:
                    instance.controller->terminate();
                    break;
                default:
                    instance.controller->initialize (nullptr);
                    break;
            }
        }

        void activateBus()
        {
            const auto type = input.ConsumeBool() ? Vst::kAudio : Vst::kEvent;
            const auto direction = input.ConsumeBool() ? Vst::kInput : Vst::kOutput;
            // Indexes from -2 to 3 fall on both sides of the buses that exist, and the event type
            // asks for a kind of bus an audio effect need not have.
            instance.component->activateBus (type, direction, input.ConsumeIntegralInRange (-2, 3), input.ConsumeBool());
        }

        void setBusArrangements()
        {
            using namespace Vst::SpeakerArr;
            const Vst::SpeakerArrangement known[] = { kEmpty, kMono, kStereo, k30Cine, k51, k71Cine, kStereoSide };
            // The counts may be -1 but stay below the four entries each array holds, so any read
            // past an array is the module's doing and not the fuzzer's.
            const auto numInputs = input.ConsumeIntegralInRange<int32> (-1, 3);
            const auto numOutputs = input.ConsumeIntegralInRange<int32> (-1, 3);
            std::vector<Vst::SpeakerArrangement> inputs (4), outputs (4);

            // All eight entries are filled whatever the counts are. Half the draws take a known
            // layout, as a free 64-bit value would seldom be one.
            for (auto* arrangements : { &inputs, &outputs })
                for (auto& arrangement : *arrangements)
                    arrangement = input.ConsumeBool() ? pick (input, known) : input.ConsumeIntegral<Vst::SpeakerArrangement>();

            instance.processor->setBusArrangements (inputs.data(), numInputs, outputs.data(), numOutputs);
        }

        void setupProcessing()
        {
            const double rates[] = { 44100.0, 48000.0, 0.0, -48000.0, nan, infinity, 1.0e9, 1.0e-9 };
            const int32 sizes[] = { 512, 0, 1, 64, 4096, maxBufferSamples, -1, std::numeric_limits<int32>::max() };
            const int32 sampleSizes[] = { Vst::kSample32, Vst::kSample64, 7 };

            Vst::ProcessSetup setup {};
            // The defined modes are 0 to 2, so -1 and 3 lie just outside them. The sample sizes
            // below likewise include one that VST3 does not define.
            setup.processMode = input.ConsumeIntegralInRange (-1, 3);
            setup.symbolicSampleSize = pick (input, sampleSizes);
            // These sizes are promises only and allocate nothing here. process() picks its own
            // lengths without regard to them, so a block may be longer than the one last set up,
            // as 513 is after 512.
            setup.maxSamplesPerBlock = pick (input, sizes);
            setup.sampleRate = input.ConsumeBool() ? pick (input, rates) : input.ConsumeFloatingPoint<double>();
            instance.processor->setupProcessing (setup);
        }

        /** A process call with whatever buses, channels and sizes the input asks for. Every
            channel pointer that is not null points at numSamples samples, as a host's must. */
        void process()
        {
            const int32 lengths[] = { 0, 1, 64, 512, 513, 4096, maxBufferSamples, -1, std::numeric_limits<int32>::min() };
            const int32 sampleSizes[] = { Vst::kSample32, Vst::kSample64, -3 };

            // The constructor clears the structure, so the members not set below, such as the
            // output parameter changes and the event lists, stay null.
            Vst::ProcessData data;
            data.processMode = input.ConsumeIntegralInRange (0, 2);
            // Drawn anew for each call, so it may differ from the size given to setupProcessing(),
            // and the call may come before any setup or while the component is inactive.
            data.symbolicSampleSize = pick (input, sampleSizes);
            data.numSamples = input.ConsumeBool() ? pick (input, lengths) : input.ConsumeIntegralInRange<int32> (0, maxBufferSamples);
            // A negative length becomes zero here, because turned into a size_t it would ask for
            // an enormous buffer. The module still sees the negative number in data.numSamples.
            const auto bufferLength = (size_t) std::max<int32> (0, data.numSamples);

            // These own the memory that the raw pointers in the buses refer to. Growing an outer
            // vector moves the inner ones without moving their elements, so pointers taken earlier
            // stay valid; the inner vectors must not be resized after their data() is taken.
            std::vector<std::vector<float>> floats;
            std::vector<std::vector<double>> doubles;
            std::vector<std::vector<void*>> pointers;
            std::vector<Vst::AudioBusBuffers> buses[2];

            for (auto& direction : buses)
            {
                // Sized once, before data() is taken from it further down. Adding a bus later
                // could move the array and leave data.inputs or data.outputs dangling.
                direction.resize ((size_t) input.ConsumeIntegralInRange (0, 2));

                for (auto& bus : direction)
                {
                    bus.numChannels = input.ConsumeIntegralInRange (-1, 3);
                    bus.silenceFlags = input.ConsumeIntegral<uint64>();
                    // A count of -1 gets an empty list, while the bus still reports -1 to the
                    // module.
                    auto& channelPointers = pointers.emplace_back ((size_t) std::max (0, bus.numChannels));

                    for (auto& pointer : channelPointers)
                    {
                        // One channel in eight stays null, the value its pointer was created with.
                        if (input.ConsumeIntegralInRange (0, 7) == 0)
                            continue; // a null channel

                        // The buffers follow the sample size declared for this call, so a module
                        // that believes it reads within bounds. The undefined size gets floats.
                        if (data.symbolicSampleSize == Vst::kSample64)
                            pointer = doubles.emplace_back (bufferLength, 0.25).data();
                        else
                            pointer = floats.emplace_back (bufferLength, 0.25f).data();
                    }

                    // Fewer pointers than channels, or none at all, is a host's error too.
                    const auto noArray = bus.numChannels > 0 && input.ConsumeIntegralInRange (0, 7) == 0;
                    // The 32-bit and 64-bit members of a bus share one union, so setting this one
                    // serves both sample sizes. The pointers are stored as void* for the same
                    // reason.
                    bus.channelBuffers32 = noArray ? nullptr : reinterpret_cast<float**> (channelPointers.data());
                }
            }

            // At this point the counts match the arrays, and a direction without buses has a null
            // array. The switch below breaks that match in four cases out of sixteen.
            data.numInputs = (int32) buses[0].size();
            data.numOutputs = (int32) buses[1].size();
            data.inputs = buses[0].empty() ? nullptr : buses[0].data();
            data.outputs = buses[1].empty() ? nullptr : buses[1].data();

            // Counts that do not match the arrays: buses without their array, or fewer than none.
            switch (input.ConsumeIntegralInRange (0, 15))
            {
                case 0:
                    data.inputs = nullptr;
                    data.numInputs = 1;
                    break;
                case 1:
                    data.outputs = nullptr;
                    data.numOutputs = 1;
                    break;
                case 2:
                    data.numInputs = -1;
                    break;
                case 3:
                    data.numOutputs = -1;
                    break;
                default:
                    break;
            }

            HostParameterChanges changes;

            // Up to three points, with offsets reaching one before the block and past its end: for
            // 64 samples, whose valid offsets are 0 to 63, the draw runs from -1 to 65.
            for (auto i = input.ConsumeIntegralInRange (0, 3); i > 0; --i)
                changes.addPoint (pickParameter (input), input.ConsumeIntegralInRange<int32> (-1, (int32) bufferLength + 1), pickValue (input));

            data.inputParameterChanges = input.ConsumeBool() ? &changes : nullptr;

            Vst::ProcessContext context {};
            // The state's flags tell the module which of the context's fields to trust, so random
            // flags may vouch for a tempo of NaN or a time signature with a denominator of zero.
            context.state = input.ConsumeIntegral<uint32>();
            context.sampleRate = pickValue (input);
            context.tempo = pickValue (input);
            context.projectTimeSamples = input.ConsumeIntegral<int64>();
            context.projectTimeMusic = pickValue (input);
            context.timeSigNumerator = input.ConsumeIntegral<int32>();
            context.timeSigDenominator = input.ConsumeIntegral<int32>();
            data.processContext = input.ConsumeBool() ? &context : nullptr;

            // The buffers, the changes and the context are locals that last beyond this call, so
            // the pointers in data are good for its whole length but no longer.
            instance.processor->process (data);
        }

        /** A saved state: the module's own, with its framework record's size set to anything,
            or bytes from the input. */
        std::string makeState()
        {
            // Bytes from the input alone would hardly ever end in the marker, so the other half of
            // the draws starts from a state the module wrote itself.
            if (input.ConsumeBool())
                return input.ConsumeBytesAsString (input.ConsumeIntegralInRange<size_t> (0, 256));

            auto state = saveState();
            constexpr size_t markerSize = 15, sizeFieldSize = 8;

            // The size check comes first because the subtraction below is unsigned and would wrap
            // for a state under 23 bytes, such as an empty one.
            if (state.size() >= markerSize + sizeFieldSize && input.ConsumeBool())
            {
                const auto size = input.ConsumeIntegral<uint64>();

                // Writes the size in little-endian order just ahead of the marker. In a state of
                // 60 bytes the marker takes the last 15, so the field is bytes 37 to 44.
                for (size_t i = 0; i < sizeFieldSize; ++i)
                    state[state.size() - markerSize - sizeFieldSize + i] = (char) (size >> (8 * i));
            }

            // This cuts bytes off the front and keeps the tail, so the marker survives most cuts.
            // Cutting 40 of 60 bytes leaves the marker and the last 5 bytes of the size field, a
            // record whose start is gone.
            if (input.ConsumeBool())
                state = state.substr (input.ConsumeIntegralInRange<size_t> (0, state.size()));

            return state;
        }

        void setState()
        {
            // The stream uses this string's memory in place and does not own it, so the string has
            // to outlive the stream.
            auto state = makeState();
            auto* stream = new MemoryStream (state.data(), (TSize) state.size());

            // The target is drawn apart from the state's source, so the component may be given
            // what the controller saved and the other way round.
            switch (input.ConsumeIntegralInRange (0, 2))
            {
                case 0:
                    instance.component->setState (stream);
                    break;
                case 1:
                    instance.controller->setComponentState (stream);
                    break;
                default:
                    instance.controller->setState (stream);
                    break;
            }

            stream->release();
        }

        std::string saveState()
        {
            auto* stream = new MemoryStream();

            if (input.ConsumeBool())
                instance.component->getState (stream);
            else
                instance.controller->getState (stream);

            // Copied before the release, which frees the stream's buffer along with the stream.
            std::string bytes (stream->getData(), (size_t) stream->getSize());
            stream->release();
            return bytes;
        }

        void controllerCalls()
        {
            const auto id = pickParameter (input);
            const auto value = pickValue (input);
            Vst::String128 text {};

            switch (input.ConsumeIntegralInRange (0, 4))
            {
                case 0:
                    instance.controller->setParamNormalized (id, value);
                    break;
                case 1:
                    instance.controller->getParamStringByValue (id, value, text);
                    break;
                case 2:
                {
                    // At most 127 characters, so the last of the 128 zeros in text remains as the
                    // terminator.
                    const auto typed = input.ConsumeRandomLengthString (127);

                    for (size_t i = 0; i < typed.size(); ++i)
                        text[i] = (Vst::TChar) (unsigned char) typed[i];

                    Vst::ParamValue result = 0;
                    instance.controller->getParamValueByString (id, text, result);
                    break;
                }
                case 3:
                    instance.controller->normalizedParamToPlain (id, value);
                    instance.controller->plainParamToNormalized (id, value);
                    break;
                default:
                {
                    Vst::ParameterInfo info {};
                    // The indexes include negative ones and ones past the last parameter, for
                    // which the call has to refuse instead of reading beyond its list.
                    instance.controller->getParameterInfo (input.ConsumeIntegralInRange (-2, 3), info);
                    instance.controller->getParamNormalized (id);
                    break;
                }
            }
        }

        /** The editor's view, made and taken apart in any order. It is never attached to a real
            window, which needs a display: only to what no host should offer. */
        void viewCalls()
        {
            const char* platformTypes[] = { "HWND", "NSView", "UIView", "garbage", "", kPlatformTypeX11EmbedWindowID };

            switch (input.ConsumeIntegralInRange (0, 6))
            {
                case 0:
                {
                    const char* names[] = { Vst::ViewType::kEditor, "", "editorr" };

                    // At most one view is held at a time. The wrong names, one of them a letter
                    // longer than the right one, may give no view, and then the cases that need
                    // one do nothing.
                    if (! view)
                        view = owned (instance.controller->createView (pick (input, names)));

                    break;
                }
                case 1:
                    // Releases the view without calling removed() first, even if attached() was
                    // called on it.
                    view = nullptr;
                    break;
                case 2:
                    if (view)
                    {
                        const auto type = pick (input, platformTypes);
                        const auto right = std::string (type) == kPlatformTypeX11EmbedWindowID;
                        // The X11 type comes with a null window, and the made-up address goes with
                        // the other types alone, which have to be refused by name before the
                        // address is used.
                        view->attached (right ? nullptr : reinterpret_cast<void*> ((uintptr_t) 0x1234), type);
                    }
                    break;
                case 3:
                    if (view)
                        view->removed();
                    break;
                case 4:
                    if (auto scaling = queryInterfaceOf<IPlugViewContentScaleSupport> (view))
                    {
                        const float factors[] = { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0e30f, 2.0f, 1.0f,
                                                  std::numeric_limits<float>::infinity() };
                        scaling->setContentScaleFactor (input.ConsumeBool() ? pick (input, factors) : input.ConsumeFloatingPoint<float>());
                    }
                    break;
                case 5:
                    if (view)
                    {
                        // Any four integers: the right edge may lie left of the left one, and from
                        // the lowest to the highest int32 the width does not fit in an int32. One
                        // rectangle serves all three calls, so onSize() gets whatever
                        // checkSizeConstraint() made of it.
                        ViewRect rect (input.ConsumeIntegral<int32>(), input.ConsumeIntegral<int32>(),
                                       input.ConsumeIntegral<int32>(), input.ConsumeIntegral<int32>());
                        view->checkSizeConstraint (&rect);
                        view->onSize (&rect);
                        view->getSize (&rect);
                    }
                    break;
                default:
                    if (view)
                    {
                        view->isPlatformTypeSupported (pick (input, platformTypes));
                        view->canResize();
                        view->onFocus (input.ConsumeBool());
                    }
                    break;
            }
        }

        // Read-only questions, asked in whatever state the earlier calls left the instance, even
        // after a terminate. The structures start zeroed, and nothing is read back from them.
        void queries()
        {
            Vst::BusInfo busInfo {};
            Vst::SpeakerArrangement arrangement = 0;
            Vst::RoutingInfo in {}, out {};
            const auto type = input.ConsumeBool() ? Vst::kAudio : Vst::kEvent;
            const auto direction = input.ConsumeBool() ? Vst::kInput : Vst::kOutput;
            const auto index = input.ConsumeIntegralInRange (-2, 3);

            instance.component->getBusCount (type, direction);
            instance.component->getBusInfo (type, direction, index, busInfo);
            instance.component->getRoutingInfo (in, out);
            instance.processor->getBusArrangement (direction, index, arrangement);
            instance.processor->canProcessSampleSize (input.ConsumeIntegral<int32>());
            instance.processor->getLatencySamples();
            instance.processor->getTailSamples();
        }

        Vst3Instance instance;
        // A reference, because the caller makes the provider and the sequence uses it up; the
        // provider has to outlive the sequence.
        FuzzedDataProvider& input;
        IPtr<IPlugView> view;
    };

    struct Host
    {
        Host()
            : module (QUARVELSTROM_BUNDLE_PATH)
        {
            if (! module.isLoaded())
                __builtin_trap();

            factory = owned (module.getFactory());
        }

        // Declared before the factory so that it is destroyed after it: the factory's code lies in
        // the module, which must still be loaded when the factory is released.
        Vst3Module module;
        IPtr<IPluginFactory> factory;
    };
}

// libFuzzer looks the entry point up by name; it has no header that declares it.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// Makes a fresh instance for each input, runs the sequence on it and then demands working audio. A
// failed check traps, which libFuzzer reports as a crash and saves with the input that led to it.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Host host; // the module stays loaded across inputs, as in a host
    FuzzedDataProvider input (data, size);
    Sequence sequence (*host.factory, input);

    if (! sequence.isValid())
        __builtin_trap();

    sequence.run();

    if (! sequence.passesAudioAfterwards())
        __builtin_trap();

    return 0;
}
