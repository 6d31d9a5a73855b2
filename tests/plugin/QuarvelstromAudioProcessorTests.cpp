/*
 * Drives the processor as a host would, with layouts, programs, state and audio blocks, and judges
 * it by the samples left in the buffer and the frames drained from the scope queue. Constant
 * levels show which block a frame's samples came from, while seeded noise reveals a change to any
 * sample. A frame holds 512 samples, and several tests choose block lengths that complete one or
 * leave it unfinished. Each test makes its own processors, so no partly collected frame carries
 * over into another.
 */
#include "capture/FrameHelpers.h"
#include "AllocationGuard.h"

#include "QuarvelstromAudioProcessor.h"

#include <gtest/gtest.h>

#include <random>
#include <xmmintrin.h>

namespace
{
    using juce::AudioChannelSet;

    // Both bits are positions in the SSE control register MXCSR, which _mm_getcsr reads and
    // _mm_setcsr writes.
    constexpr juce::uint32 flushToZeroBit = 1u << 15;
    constexpr juce::uint32 denormalsAreZeroBit = 1u << 6;

    // Fills every channel with noise from -1 up to 1. The generator starts from the given seed, so
    // a failing run can be repeated with the same samples.
    juce::AudioBuffer<float> makeBuffer (int numChannels, int numSamples, juce::uint32 seed)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, sample (random));

        return buffer;
    }

    // Compares bits and not values, so 0.0 and -0.0 differ. The sizes are compared first, which
    // keeps memcmp within both buffers.
    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    // Gives the single input bus and the single output bus the same channel set. It returns void
    // because ASSERT_TRUE needs that, and a failure there leaves this helper but not the calling
    // test.
    void setLayout (QuarvelstromAudioProcessor& processor, const AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (processor.setBusesLayout (layout));
    }

    /** One block of a constant level on every channel. */
    void processLevel (QuarvelstromAudioProcessor& processor, float level, int numSamples)
    {
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), numSamples);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), level, numSamples);

        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
}

TEST (QuarvelstromAudioProcessor, DeclaresStereoInputAndOutputBuses)
{
    QuarvelstromAudioProcessor processor;
    // The counts are asserted before the loop because it uses the bus at index 0 in each direction
    // without a null check.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);

    for (bool isInput : { true, false })
    {
        const auto* bus = processor.getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

TEST (QuarvelstromAudioProcessor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    // Two channels that are not left and right: this case fails if the processor accepts a layout
    // by its channel count alone.
    AudioChannelSet leftSurroundPair;
    leftSurroundPair.addChannel (AudioChannelSet::leftSurround);
    leftSurroundPair.addChannel (AudioChannelSet::rightSurround);

    // An empty optional adds no bus to the layout, whereas a disabled set adds a bus that has no
    // channels. Both kinds must be refused.
    struct LayoutCase
    {
        const char* name;
        std::optional<AudioChannelSet> input, output; // none: no bus at all
        bool accepted;
    };

    const LayoutCase cases[] = {
        { "mono, mono", AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { "stereo, stereo", AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { "mono, stereo", AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { "stereo, mono", AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { "disabled, stereo", AudioChannelSet::disabled(), AudioChannelSet::stereo(), false },
        { "stereo, disabled", AudioChannelSet::stereo(), AudioChannelSet::disabled(), false },
        { "disabled, disabled", AudioChannelSet::disabled(), AudioChannelSet::disabled(), false },
        { "LCR, LCR", AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
        { "surround pair, surround pair", leftSurroundPair, leftSurroundPair, false },
        { "no input bus, stereo", std::nullopt, AudioChannelSet::stereo(), false },
        { "stereo, no output bus", AudioChannelSet::stereo(), std::nullopt, false },
    };

    // One processor serves all cases, since checkBusesLayoutSupported asks about a layout without
    // applying it.
    QuarvelstromAudioProcessor processor;

    for (const auto& testCase : cases)
    {
        juce::AudioProcessor::BusesLayout layout;

        if (testCase.input)
            layout.inputBuses.add (*testCase.input);

        if (testCase.output)
            layout.outputBuses.add (*testCase.output);

        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), testCase.accepted) << testCase.name;
    }
}

TEST (QuarvelstromAudioProcessor, PassesAudioThroughBitExactAndWatchesChannelZeroOnly)
{
    for (const auto& set : { AudioChannelSet::mono(), AudioChannelSet::stereo() })
    {
        SCOPED_TRACE (set.getDescription().toStdString());
        QuarvelstromAudioProcessor processor;
        setLayout (processor, set);
        processor.prepareToPlay (48000.0, 512);

        // Channel 0 triggers at its first sample, so that the block is the frame. In stereo,
        // channel 1 stays below the level in the next block while channel 0 rises above it:
        // were channel 1 watched, that block would be silence and zero the frame. (That each
        // block's whole length reaches the collector shows in CompletesAFrameBegunBeforeReactivation.)
        auto buffer = makeBuffer (set.size(), 512, 42);
        buffer.setSample (0, 0, 0.5f);
        // The copy is taken after sample 0 is set and before processBlock, which works on the
        // buffer in place.
        const auto original = buffer;
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        EXPECT_TRUE (sameSamples (buffer, original));

        // At 300 samples this block is too short to complete another 512-sample frame, so exactly
        // one frame is expected below.
        auto next = makeBuffer (set.size(), 300, 43);
        juce::FloatVectorOperations::fill (next.getWritePointer (0), 0.2f, 300);

        if (set.size() > 1)
            juce::FloatVectorOperations::fill (next.getWritePointer (1), -0.5f, 300);

        const auto nextOriginal = next;
        processor.processBlock (next, midi);
        EXPECT_TRUE (sameSamples (next, nextOriginal));

        const auto frames = drain (processor.getScopeQueue());
        ASSERT_EQ (frames.size(), 1u);
        EXPECT_EQ (std::memcmp (frames[0].data(), original.getReadPointer (0), sizeof (Frame)), 0);
    }
}

TEST (QuarvelstromAudioProcessor, RestoresTheCallersFloatingPointState)
{
    const auto callerState = _mm_getcsr();

    for (auto startingBits : { 0u, flushToZeroBit | denormalsAreZeroBit })
    {
        QuarvelstromAudioProcessor processor;
        auto buffer = makeBuffer (2, 128, 2);
        juce::MidiBuffer midi;

        // Clears both bits and then sets the ones under test, so the first pass starts with them
        // off and the second with them on, whatever state the test runner uses.
        const auto before = (callerState & ~(flushToZeroBit | denormalsAreZeroBit)) | startingBits;
        _mm_setcsr (before);
        processor.processBlock (buffer, midi);
        const auto after = _mm_getcsr();
        // The runner's own state returns before the assertion, so a failure is reported under
        // normal floating-point rules. The whole register is compared, not just the two bits.
        _mm_setcsr (callerState);

        EXPECT_EQ (after, before);
    }
}

TEST (QuarvelstromAudioProcessor, SavesAndRestoresNothing)
{
    QuarvelstromAudioProcessor withState, without;

    // Starting with content shows that the call neither appends to the block nor clears it.
    juce::MemoryBlock destination ("abc", 3);
    withState.getStateInformation (destination);
    EXPECT_EQ (destination, juce::MemoryBlock ("abc", 3));

    std::mt19937 random (3);
    std::vector<char> bytes (4096);

    for (auto& b : bytes)
        b = (char) random();

    // State calls follow a cycle of three steps, random bytes, then null, then none, while loud
    // and silent blocks alternate. Step 1's call comes when 300 of a frame's 512 samples are
    // collected, so it would expose a restore that disturbs a partial frame.
    for (int step = 0; step < 12; ++step)
    {
        if (step % 3 == 0)
            withState.setStateInformation (bytes.data(), (int) bytes.size());
        else if (step % 3 == 1)
            withState.setStateInformation (nullptr, 0);

        for (auto* processor : { &withState, &without })
            processLevel (*processor, step % 2 == 0 ? 0.3f + 0.01f * (float) step : 0.0f, 300);
    }

    const auto a = drain (withState.getScopeQueue()), b = drain (without.getScopeQueue());
    // Equal sizes make indexing b by a's length valid, and the check for emptiness keeps the loop
    // from passing with nothing compared.
    ASSERT_EQ (a.size(), b.size());
    ASSERT_FALSE (a.empty());

    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE (sameBits (a[i], b[i]));
}

TEST (QuarvelstromAudioProcessor, HasOneUnnamedProgramWhateverTheIndex)
{
    QuarvelstromAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);

    // One valid index, one past the end and one negative: each must give an empty name, before and
    // after renaming.
    for (int index : { 0, 5, -1 })
    {
        EXPECT_TRUE (processor.getProgramName (index).isEmpty()) << index;
        processor.changeProgramName (index, "renamed");
        EXPECT_TRUE (processor.getProgramName (index).isEmpty()) << index;
    }

    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (QuarvelstromAudioProcessor, CompletesAFrameBegunBeforeReactivation)
{
    QuarvelstromAudioProcessor processor;
    // The first 100 samples and the later 412 add up to one frame of 512. Releasing, resetting and
    // preparing at another rate must all keep the first part, so indices 99 and 100 fall on either
    // side of the join.
    processor.prepareToPlay (44100.0, 100);
    processLevel (processor, 0.2f, 100);
    processor.releaseResources();
    processor.reset();
    processor.prepareToPlay (96000.0, 412);
    processLevel (processor, 0.4f, 412);

    const auto frames = drain (processor.getScopeQueue());
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0][99], 0.2f);
    EXPECT_EQ (frames[0][100], 0.4f);
    EXPECT_EQ (frames[0][511], 0.4f);
}

TEST (QuarvelstromAudioProcessor, ABufferWithoutChannelsReachesNoCollector)
{
    QuarvelstromAudioProcessor processor;
    processLevel (processor, 0.3f, 512); // a frame waits

    // A call with no samples would count as silence and zero the waiting frame.
    juce::AudioBuffer<float> empty (0, 256);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);

    const auto frames = drain (processor.getScopeQueue());
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_TRUE (sameBits (frames[0], makeFilledFrame (0.3f))); // not taken for silence
}

TEST (QuarvelstromAudioProcessor, TheBlockCallbackDoesNotAllocate)
{
    QuarvelstromAudioProcessor processor;
    auto loud = makeBuffer (2, 4096, 5);
    juce::AudioBuffer<float> quiet (2, 4096);
    quiet.clear();
    juce::MidiBuffer midi;

    // Created after the buffers, so that their own allocations are not counted.
    AllocationGuard guard;

    for (int i = 0; i < 64; ++i)
    {
        // Each 4096-sample block is as long as eight frames, and nothing pops the queue during the
        // loop, so later blocks also run against frames left waiting.
        processor.processBlock (i % 3 == 0 ? quiet : loud, midi);
        // This buffer refers to loud's samples and copies none. Its start moves from 0 to 6 and
        // its length is an odd 37, which varies the alignment and leaves frames ending inside
        // blocks.
        juce::AudioBuffer<float> view (loud.getArrayOfWritePointers(), 2, i % 7, 37);
        processor.processBlock (view, midi);
    }

    EXPECT_EQ (guard.getNumAllocations(), 0);
}
