// A host that errs: calls out of order, odd process data, hostile state and parameter changes.
// Nothing may crash, and output the plug-in writes must be its input or nothing at all.

#include "HostParameterChanges.h"
#include "Vst3Instance.h"
#include "ModuleFixture.h"
#include "Vst3Module.h"

#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

using namespace Steinberg;

namespace
{
    // Lies outside the test signals, which stay between -1 and 1, and is not zero, so a sample
    // that was copied, silenced or left alone can be told apart.
    constexpr float untouched = 123.0f;

    class HostFaults : public ModuleFixture
    {
    protected:
        // Asks ModuleFixture for an instance, so SetUp has made and checked it before a test body
        // runs.
        HostFaults()
            : ModuleFixture (true)
        {}

        /** A stereo block through process; the output holds its input or was left alone. */
        void expectCleanProcess (const char* context)
        {
            ++numFaultsTried;
            // The seed is fixed, so every call plays the same block and a failure can be repeated.
            std::mt19937 random (5);
            std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
            Vst3Instance::Channels input (2, std::vector<float> (256)), output (2, std::vector<float> (256, untouched));

            for (auto& channel : input)
                for (auto& s : channel)
                    s = sample (random);

            // The result is ignored, because the plug-in may refuse a block that comes out of
            // turn; what it wrote is what counts.
            instance->process (input, output);
            // Both comparisons take in all samples of both channels. A block written halfway, or
            // one channel copied and the other left at 123, equals neither side and fails.
            EXPECT_TRUE (output == input || output == Vst3Instance::Channels (2, std::vector<float> (256, untouched))) << context;
        }

        /** One process call with hand-made buses. */
        tresult processRaw (int32 numSamples, int32 numBuses, int32 numChannels, bool nullChannels)
        {
            std::vector<float> samples (4096, 0.25f);
            // All channels of both buses share one buffer, so the call is in place and numSamples
            // must not exceed 4096. With no channels the vector still gets one entry.
            std::vector<float*> pointers ((size_t) std::max (numChannels, 1), nullChannels ? nullptr : samples.data());
            Vst::AudioBusBuffers inputBus, outputBus;
            inputBus.numChannels = outputBus.numChannels = numChannels;
            inputBus.channelBuffers32 = outputBus.channelBuffers32 = numChannels > 0 ? pointers.data() : nullptr;

            Vst::ProcessData data;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = numSamples;
            // Each bus array is a single struct, so numBuses must be 0 or 1; with 2 the plug-in
            // would read past it.
            data.numInputs = data.numOutputs = numBuses;
            data.inputs = numBuses > 0 ? &inputBus : nullptr;
            data.outputs = numBuses > 0 ? &outputBus : nullptr;
            return instance->processor->process (data);
        }

        void TearDown() override
        {
            std::printf ("RELIABILITY: host faults: %d faulty sequences survived in %s\n", numFaultsTried,
                         testing::UnitTest::GetInstance()->current_test_info()->name());
        }

        // Counts calls of expectCleanProcess, not of processRaw. GoogleTest makes a new fixture
        // object per test, so it starts from 0 each time: the out-of-order test reaches 201, one
        // before its loop and 200 in it.
        int numFaultsTried = 0;
    };

}

TEST_F (HostFaults, OddProcessDataNeitherCrashesNorCorrupts)
{
    ASSERT_EQ (instance->prepare (2, 48000.0, 4096), kResultOk);

    struct Shape
    {
        int32 numSamples, numBuses, numChannels;
        bool nullChannels;
    };

    const Shape shapes[] = {
        { 0, 1, 2, false },   // no samples
        { 256, 0, 0, false }, // no buses
        { 256, 1, 0, false }, // buses without channels
        { 256, 1, 2, true },  // null channel pointers
        { 0, 1, 2, true },
        { 256, 1, 1, false }, // fewer channels than the layout
    };

    for (const auto& shape : shapes)
    {
        processRaw (shape.numSamples, shape.numBuses, shape.numChannels, shape.nullChannels);
        expectCleanProcess ("after an odd process call");
    }
}

TEST_F (HostFaults, RefusedArrangementsStayRefusedAndProcessingGoesOn)
{
    using namespace Vst::SpeakerArr;

    for (auto arrangement : { k51, k30Cine, kEmpty })
    {
        auto input = arrangement, output = arrangement;
        EXPECT_NE (instance->processor->setBusArrangements (&input, 1, &output, 1), kResultTrue);

        // Zero is kEmpty, so a getBusArrangement that wrote nothing would fail the comparison with
        // kStereo.
        Vst::SpeakerArrangement current = 0;
        instance->processor->getBusArrangement (Vst::kOutput, 0, current);
        EXPECT_EQ (current, kStereo);
    }

    ASSERT_EQ (instance->prepare (2, 44100.0, 512), kResultOk);
    expectCleanProcess ("after refused arrangements");
}

TEST_F (HostFaults, CallsOutOfOrderAreSurvived)
{
    // Processing before any activation, then activation and processing in every wrong order.
    instance->processor->setProcessing (true);
    expectCleanProcess ("processing before activation");

    std::mt19937 random (17);

    for (int step = 0; step < 200; ++step)
    {
        // The remainder is 0 to 3, and default takes the 3. The draw ignores the present state, so
        // the same call can come twice running, or processing can start while the component is
        // inactive.
        switch (random() % 4)
        {
            case 0:
                instance->component->setActive (true);
                break;
            case 1:
                instance->component->setActive (false);
                break;
            case 2:
                instance->processor->setProcessing (true);
                break;
            default:
                instance->processor->setProcessing (false);
                break;
        }

        expectCleanProcess ("after a call out of order");
    }
}

TEST_F (HostFaults, HostileStateAndUnknownParametersAreHarmless)
{
    ASSERT_EQ (instance->prepare (2, 48000.0, 512), kResultOk);

    std::mt19937 random (23);
    std::vector<char> huge ((size_t) 64 * 1024 * 1024);

    for (auto& b : huge)
        b = (char) random();

    for (size_t size : { (size_t) 0, (size_t) 3, (size_t) 4096, huge.size() })
    {
        auto* stream = new MemoryStream (huge.data(), (TSize) size);
        instance->component->setState (stream);
        // Reading moves the stream's position. Without the rewinds, each later reader would start
        // where the one before it stopped and might see no bytes.
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        instance->controller->setComponentState (stream);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        instance->controller->setState (stream);
        stream->release();
        expectCleanProcess ("after a hostile state");
    }

    instance->controller->setParamNormalized (0xdeadbeef, 0.7);
    instance->controller->setParamNormalized (0x62797073 + 1, 1.0);

    for (Vst::ParamID id : { 0u, 1u, 12345u, 0x62797074u, 0xffffffffu })
    {
        HostParameterChanges changes;
        changes.addPoint (id, 0, 1.0);
        // The values -5.0 and 7.0 lie outside the normalized range of 0 to 1, and offset 100000
        // lies far past the end of the 256-sample block.
        changes.addPoint (id, 100, -5.0);
        changes.addPoint (id, 100000, 7.0);

        Vst3Instance::Channels input (2, std::vector<float> (256, 0.5f)), output (2, std::vector<float> (256, untouched));
        instance->process (input, output, &changes);
        // Stricter than expectCleanProcess: the instance is prepared and the block is ordinary, so
        // an output left at 123 fails here too.
        EXPECT_EQ (output, input) << "unknown parameter " << id;
    }
}
