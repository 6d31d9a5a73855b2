// Faults of the framework's VST3 client that a host reaches through the module, each mended by
// a patch of packaging/framework-patches/: the module must give the sound answer.

#include "HostParameterChanges.h"
#include "Vst3Instance.h"
#include "ModuleFixture.h"
#include "Vst3Module.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace Steinberg;

// The SDK declares this interface's identifier but defines it nowhere our host links.
DEF_CLASS_IID (IPlugViewContentScaleSupport)

namespace
{
    constexpr auto marker = "JUCEPrivateData";
    constexpr size_t markerSize = 15, sizeFieldSize = 8;

    class FrameworkFaults : public ModuleFixture
    {
    protected:
        FrameworkFaults()
            : ModuleFixture (true)
        {}

        std::string getState()
        {
            auto* stream = new MemoryStream();
            EXPECT_EQ (instance->component->getState (stream), kResultOk);
            std::string bytes (stream->getData(), (size_t) stream->getSize());
            stream->release();
            return bytes;
        }

        tresult setState (const std::string& bytes)
        {
            auto* stream = new MemoryStream (const_cast<char*> (bytes.data()), (TSize) bytes.size());
            const auto result = instance->component->setState (stream);
            stream->release();
            return result;
        }

        void switchBypass (bool on)
        {
            HostParameterChanges changes;
            changes.addPoint (bypassId, 0, on ? 1.0 : 0.0);
            Vst3Instance::Channels input (2, std::vector<float> (64, 0.5f)), output (2, std::vector<float> (64));
            ASSERT_EQ (instance->process (input, output, &changes), kResultOk);
        }

        void expectBitExactProcessing()
        {
            std::mt19937 random (3);
            std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
            Vst3Instance::Channels input (2, std::vector<float> (512)), output (2, std::vector<float> (512, 99.0f));

            for (auto& channel : input)
                for (auto& s : channel)
                    s = sample (random);

            ASSERT_EQ (instance->process (input, output), kResultOk);
            EXPECT_EQ (output, input);
        }
    };

    /** The state with the record's size field, which lies just ahead of the marker, set to a value. */
    std::string withRecordSize (std::string state, std::uint64_t size)
    {
        for (size_t i = 0; i < sizeFieldSize; ++i)
            state[state.size() - markerSize - sizeFieldSize + i] = (char) (size >> (8 * i)); // little-endian

        return state;
    }

    /** A state as the framework lays it out: no bytes of the processor's, a zero word, the
        record, its size and the marker. */
    std::string stateWithRecord (const std::string& record)
    {
        std::string state (sizeFieldSize, '\0');
        state += record;
        state += std::string (sizeFieldSize, '\0');
        state += marker;
        return withRecordSize (state, record.size());
    }

    std::uint64_t recordSizeOf (const std::string& state)
    {
        std::uint64_t size = 0;

        for (size_t i = 0; i < sizeFieldSize; ++i)
            size |= (std::uint64_t) (unsigned char) state[state.size() - markerSize - sizeFieldSize + i] << (8 * i);

        return size;
    }
}

TEST_F (FrameworkFaults, CraftedStatesAreRefusedWholeAndProcessingGoesOn)
{
    ASSERT_EQ (instance->prepare (2, 48000.0, 512), kResultOk);

    // The states the module writes: its own, with the bypass off and on.
    const auto bypassOff = getState();
    switchBypass (true);
    const auto bypassOn = getState();
    ASSERT_NE (bypassOn, bypassOff);
    ASSERT_EQ (bypassOff.size(), 60u);
    ASSERT_EQ (bypassOff.substr (bypassOff.size() - markerSize), marker);

    // The largest size that fits: all of the state but the marker, the size and the zero word.
    const auto trueSize = recordSizeOf (bypassOff);
    ASSERT_EQ (trueSize, bypassOff.size() - markerSize - 2 * sizeFieldSize);

    auto garbageInside = bypassOff;

    for (size_t i = sizeFieldSize; i < sizeFieldSize + trueSize; ++i)
        garbageInside[i] = (char) (0xa5 ^ i);

    struct StateCase
    {
        const char* name;
        std::string state;
        tresult answer;
        const std::string& stateAfter; // what the module saves afterwards: the bypass it kept or took
    };

    const StateCase cases[] = {
        { "the true size", bypassOff, kResultTrue, bypassOff },
        { "one past the end", withRecordSize (bypassOff, trueSize + 1), kResultFalse, bypassOn },
        { "1000", withRecordSize (bypassOff, 1000), kResultFalse, bypassOn },
        { "0x10000000", withRecordSize (bypassOff, 0x10000000), kResultFalse, bypassOn },
        { "0x7FFFFFFFFFFFFFFF", withRecordSize (bypassOff, 0x7FFFFFFFFFFFFFFF), kResultFalse, bypassOn },
        { "0xFFFFFFFFFFFFFFF0", withRecordSize (bypassOff, 0xFFFFFFFFFFFFFFF0), kResultFalse, bypassOn },
        { "only the marker", marker, kResultTrue, bypassOn },
        { "a size field and the marker", std::string (sizeFieldSize, '\0') + marker, kResultFalse, bypassOn },
        { "a valid size with garbage inside (no UTF-8 name)", garbageInside, kResultFalse, bypassOn },

        // Counts beyond the record's bytes, each a compressed int of 0x7fffffff: the
        // framework's reader would loop for minutes, or ask for gigabytes.
        { "two billion properties", stateWithRecord (std::string ("JUCEPrivateData\0\x04\xff\xff\xff\x7f", 21) + "Bypass"),
          kResultFalse, bypassOn },
        { "two billion children", stateWithRecord (std::string ("JUCEPrivateData\0\x00\x04\xff\xff\xff\x7f", 22)),
          kResultFalse, bypassOn },

        // An integer whose size says one byte, which the reader reads as four: two billion
        // children follow for the reader, none for a check that skips by the stated size.
        { "an integer said to be one byte long",
          stateWithRecord (std::string ("JUCEPrivateData\0\x01\x01"
                                        "Bypass\0\x01\x01\x01\0\0\0\0\x04\xff\xff\xff\x7f",
                                        37)),
          kResultFalse, bypassOn },

        // Text whose last character lacks the bytes its lead byte promises: the framework's
        // walk of it, a character at a time, would run past its end.
        { "a value whose last character is cut short",
          stateWithRecord (std::string ("JUCEPrivateData\0\x01\x01"
                                        "Bypass\0\x01\x03\x05"
                                        "1\xf0"
                                        "\0",
                                        31)),
          kResultFalse, bypassOn },
        { "a name whose last character is cut short",
          stateWithRecord (std::string ("JUCEPrivateData\0\x01\x01"
                                        "Bypass\xe2\x80\0\x01\x01\x03"
                                        "\0",
                                        31)),
          kResultFalse, bypassOn },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        ASSERT_EQ (setState (bypassOn), kResultTrue);

        EXPECT_EQ (setState (testCase.state), testCase.answer);
        EXPECT_EQ (getState(), testCase.stateAfter);
        expectBitExactProcessing();
    }
}

TEST_F (FrameworkFaults, MoreBusesThanThePluginHasAreRefused)
{
    using namespace Vst::SpeakerArr;
    Vst::SpeakerArrangement inputs[] = { kStereo, kStereo, kStereo }, outputs[] = { kStereo, kStereo, kStereo };

    struct BusCase
    {
        int32 numInputs, numOutputs;
    };

    for (const auto& testCase : { BusCase { 2, 1 }, BusCase { 1, 2 }, BusCase { 3, 3 } })
    {
        SCOPED_TRACE (std::to_string (testCase.numInputs) + " in, " + std::to_string (testCase.numOutputs) + " out");
        EXPECT_EQ (instance->processor->setBusArrangements (inputs, testCase.numInputs, outputs, testCase.numOutputs), kResultFalse);

        Vst::SpeakerArrangement current = 0;
        instance->processor->getBusArrangement (Vst::kOutput, 0, current);
        EXPECT_EQ (current, kStereo);
    }

    ASSERT_EQ (instance->prepare (2, 48000.0, 512), kResultOk);
    expectBitExactProcessing();
}

TEST_F (FrameworkFaults, HostsThatBreakTheirPromisesAreRefusedAndProcessingGoesOn)
{
    ASSERT_EQ (instance->prepare (2, 48000.0, 512), kResultOk);

    // One process call as a host that errs makes it: every channel pointer that is given
    // points at 1024 samples, so a refusal is the module's, not a fault of the test.
    struct ProcessCase
    {
        const char* name;
        int32 numSamples, numBuses, numChannels;
        bool busArray;
    };

    const ProcessCase processCases[] = {
        { "one sample more than prepared for", 513, 1, 2, true },
        { "a negative length", -1, 1, 2, true },
        { "buses without their array", 256, 1, 2, false },
        { "fewer than no buses", 256, -1, 2, true },
        { "fewer than no channels", 256, 1, -1, true },
    };

    for (const auto& testCase : processCases)
    {
        SCOPED_TRACE (testCase.name);
        std::vector<float> left (1024, 0.25f), right (1024, 0.25f), outLeft (1024, 9.0f), outRight (1024, 9.0f);
        float* inputs[] = { left.data(), right.data() };
        float* outputs[] = { outLeft.data(), outRight.data() };
        Vst::AudioBusBuffers inputBus, outputBus;
        inputBus.numChannels = outputBus.numChannels = testCase.numChannels;
        inputBus.channelBuffers32 = inputs;
        outputBus.channelBuffers32 = outputs;

        Vst::ProcessData data;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = testCase.numSamples;
        data.numInputs = data.numOutputs = testCase.numBuses;
        data.inputs = testCase.busArray ? &inputBus : nullptr;
        data.outputs = testCase.busArray ? &outputBus : nullptr;

        EXPECT_EQ (instance->processor->process (data), kInvalidArgument);
        EXPECT_EQ (outLeft, std::vector<float> (1024, 9.0f)) << "the output was touched";
        expectBitExactProcessing();
    }

    // Parameter information for indexes the controller does not hold; the one it holds.
    Vst::ParameterInfo info {};
    ASSERT_EQ (instance->controller->getParameterCount(), 1);
    EXPECT_EQ (instance->controller->getParameterInfo (-1, info), kInvalidArgument);
    EXPECT_EQ (instance->controller->getParameterInfo (1, info), kInvalidArgument);
    EXPECT_EQ (instance->controller->getParameterInfo (0, info), kResultOk);
    EXPECT_EQ (info.id, bypassId);

    // Block sizes below zero or beyond reason; the largest that is set up.
    instance->unprepare();

    for (const auto size : { -1, (1 << 20) + 1, 0x7fffffff })
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, size, 48000.0 };
        EXPECT_EQ (instance->processor->setupProcessing (setup), kResultFalse) << size;
    }

    Vst::ProcessSetup largest { Vst::kRealtime, Vst::kSample32, 1 << 20, 48000.0 };
    EXPECT_EQ (instance->processor->setupProcessing (largest), kResultOk);

    ASSERT_EQ (instance->prepare (2, 48000.0, 512), kResultOk);
    expectBitExactProcessing();
}

TEST_F (FrameworkFaults, ViewSizesAndScalesNoScreenCouldHoldAreRefused)
{
    auto view = owned (instance->controller->createView (Vst::ViewType::kEditor));
    ASSERT_NE (view, nullptr);

    struct RectangleCase
    {
        const char* name;
        ViewRect rectangle;
    };

    const RectangleCase impossible[] = {
        { "its right edge left of its left edge", ViewRect (400, 0, 0, 300) },
        { "its bottom above its top", ViewRect (0, 300, 400, 0) },
        { "a coordinate of 2^30", ViewRect (0, 0, 1 << 30, 300) },
        { "a coordinate of -2^30", ViewRect (-(1 << 30), 0, 400, 300) },
    };

    for (const auto& testCase : impossible)
    {
        SCOPED_TRACE (testCase.name);
        auto rectangle = testCase.rectangle;
        EXPECT_EQ (view->checkSizeConstraint (&rectangle), kInvalidArgument);
        EXPECT_EQ (view->onSize (&rectangle), kInvalidArgument);
    }

    ViewRect size;
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), 400);
    EXPECT_EQ (size.getHeight(), 300);

    auto screenSized = ViewRect (0, 0, 400, 300);
    EXPECT_EQ (view->checkSizeConstraint (&screenSized), kResultTrue);

    auto scaling = queryInterfaceOf<IPlugViewContentScaleSupport> (view);
    ASSERT_NE (scaling, nullptr);

    for (const auto factor : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 17.0f })
        EXPECT_EQ (scaling->setContentScaleFactor (factor), kInvalidArgument) << factor;

    EXPECT_EQ (scaling->setContentScaleFactor (2.0f), kResultOk);
}
