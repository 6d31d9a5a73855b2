/*
 * Pulls audio from a source, runs it block by block through the plug-in and moves the editor's
 * view on by one tick whenever the audio before that tick has been played. play() buffers between
 * the source's block size and the plug-in's, and calls the callbacks on the calling thread. The
 * frames it hands out are plain arrays, which paint() turns into pictures without the view or the
 * processor. The processor and the view live as long as the renderer, so their state carries over
 * from one play() to the next, while the positions start again at zero.
 */
#include "ScopeRenderer.h"

#include "AudioInput.h"
#include "QuarvelstromAudioProcessor.h"
#include "QuarvelstromAudioProcessorEditor.h"
#include "QuarvelstromComponent.h"

#include <cstring>
#include <limits>

ScopeRenderer::ScopeRenderer (int channels, double rate, int samplesPerBlock, std::unique_ptr<QuarvelstromAudioProcessor> processorToPlay)
    : numChannels (channels)
    , blockSize (samplesPerBlock)
    , width (QuarvelstromAudioProcessorEditor::editorWidth)
    , height (QuarvelstromAudioProcessorEditor::editorHeight)
    , sampleRate (rate)
    , processor (processorToPlay != nullptr ? std::move (processorToPlay) : std::make_unique<QuarvelstromAudioProcessor>())
{
    // Expects one or two channels: any count but 1 gets the stereo layout, and play() buffers two
    // channels.
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor->setBusesLayout (layout);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    // The editor's view, as the editor makes it, covering the whole editor.
    view = std::make_unique<QuarvelstromComponent<float>> (processor->getScopeQueue());
    view->setBounds (0, 0, width, height);
}

ScopeRenderer::~ScopeRenderer()
{
    // The view was given the processor's queue, so it goes first, while the processor is still
    // whole.
    view.reset();
    processor->releaseResources();
}

int ScopeRenderer::getNumTicks (juce::int64 numSamples) const noexcept
{
    // The cast drops the unfinished tick. At 48000 Hz and a 33 ms period a tick is 1584 samples,
    // so 1583 samples give 0 ticks and 1584 give 1. The cap comes before the cast because
    // converting a double beyond the range of int is undefined.
    const auto ticks = (double) numSamples * 1000.0 / (sampleRate * QuarvelstromComponent<float>::refreshPeriodMs);
    return (int) juce::jmin (ticks, (double) std::numeric_limits<int>::max());
}

double ScopeRenderer::getTickSeconds (int tick) noexcept
{
    return (double) tick * QuarvelstromComponent<float>::refreshPeriodMs / 1000.0;
}

int ScopeRenderer::getTickAt (double seconds) noexcept
{
    // The small allowance keeps a time given as exactly a tick's time on that tick.
    return (int) std::floor (seconds * 1000.0 / QuarvelstromComponent<float>::refreshPeriodMs + 1.0e-9);
}

ScopeRenderer::Summary ScopeRenderer::play (const Source& source, const Callbacks& callbacks)
{
    Summary summary;

    // What the input has sent and the plug-in has not yet played: at most a tick's audio and
    // one of the input's blocks.
    juce::AudioBuffer<float> pending (2, 2 * AudioInput::blockSize), arrived (2, AudioInput::blockSize);
    // The unplayed audio lies from pendingStart up to pendingEnd, so between steps position plus
    // its length equals delivered.
    int pendingStart = 0, pendingEnd = 0;
    juce::int64 delivered = 0;
    auto ended = false;

    // Appends one block from the source to the unplayed audio. What is left moves to the front
    // first, so that the space of played samples is used again and the buffer need not grow with
    // the input.
    auto pull = [&] {
        if (pendingStart > 0)
        {
            // The old and new places can overlap, which memmove allows and memcpy does not.
            for (int channel = 0; channel < 2; ++channel)
                std::memmove (pending.getWritePointer (channel), pending.getReadPointer (channel, pendingStart),
                              sizeof (float) * (size_t) (pendingEnd - pendingStart));

            pendingEnd -= pendingStart;
            pendingStart = 0;
        }

        if (pendingEnd + AudioInput::blockSize > pending.getNumSamples())
            pending.setSize (2, pendingEnd + 2 * AudioInput::blockSize, true);

        const auto numArrived = source (arrived);
        // A count of zero or less ends the input; the clamps below keep a negative one from moving
        // the end back.
        ended = numArrived <= 0;

        for (int channel = 0; channel < 2 && ! ended; ++channel)
            pending.copyFrom (channel, pendingEnd, arrived, channel, 0, numArrived);

        pendingEnd += juce::jmax (0, numArrived);
        delivered += juce::jmax (0, numArrived);
    };

    juce::AudioBuffer<float> block (numChannels, blockSize), input (numChannels, blockSize);
    juce::MidiBuffer midi;
    juce::int64 position = 0;

    auto processNextBlock = [&] (int length) {
        // The last argument keeps the memory already allocated when a shorter block comes at the
        // end.
        block.setSize (numChannels, length, false, false, true);
        input.setSize (numChannels, length, false, false, true);

        for (int channel = 0; channel < numChannels; ++channel)
            input.copyFrom (channel, 0, pending, channel, pendingStart, length);

        pendingStart += length;

        // Only this callback may be left empty: the others are called without a check, and calling
        // an empty std::function throws.
        if (callbacks.blockPlayed != nullptr)
            callbacks.blockPlayed (input);

        // The processor overwrites its block in place, so the input stays in a buffer of its own
        // for the comparison.
        block.makeCopyOf (input, true);
        processor->processBlock (block, midi);

        // Compared as bit patterns: bit-exact means NaNs and signed zeros too.
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < length; ++i)
                if (std::memcmp (block.getReadPointer (channel, i), input.getReadPointer (channel, i), sizeof (float)) != 0)
                    ++summary.numDifferingSamples;

        position += length;
    };

    if (callbacks.wantsFrame (0))
        callbacks.tickShown (0, view->getDisplayedFrame());

    for (int tick = 1; tick < std::numeric_limits<int>::max(); ++tick)
    {
        // Enough input for the tick must have arrived before its blocks are played; this is what
        // lets the block loop below take samples without checking that they are there.
        while (! ended && getNumTicks (delivered) < tick)
            pull();

        // The input ended before this tick, so the tick is not shown.
        if (getNumTicks (delivered) < tick)
            break;

        const auto tickSample = (juce::int64) std::floor (getTickSeconds (tick) * sampleRate);

        // A block that reaches past the tick waits for the next one. At 48000 Hz with blocks of
        // 512, tick 1 falls near sample 1584, so three blocks (1536 samples) are played before it;
        // tick 2 falls near 3168, so three more bring the position to 3072.
        while (position + blockSize <= tickSample)
            processNextBlock (blockSize);

        view->showNextFrame();
        summary.numTicks = tick;

        if (callbacks.wantsFrame (tick))
            callbacks.tickShown (tick, view->getDisplayedFrame());

        if (! callbacks.keepPlaying (position))
        {
            summary.stopped = true;
            // Counts what the source delivered, which can be more than the position given to
            // keepPlaying().
            summary.numSamples = delivered;
            return summary;
        }
    }

    // The rest of the input: no further tick falls within it, but its audio is checked too.
    for (;;)
    {
        // Whole blocks are played before each further pull, so less than one block is left over
        // when more input is added.
        while (pendingEnd - pendingStart >= blockSize)
            processNextBlock (blockSize);

        if (ended)
            break;

        pull();
    }

    // What is left is shorter than a block and goes through as one short block: 100 samples left
    // with blocks of 512 make a block of 100.
    if (pendingEnd > pendingStart)
        processNextBlock (pendingEnd - pendingStart);

    summary.numSamples = delivered;
    return summary;
}

// A canvas size of zero by zero stands for no canvas.
juce::Point<int> ScopeRenderer::getImageSize() const noexcept
{
    return canvasSize != juce::Point<int>() ? canvasSize : juce::Point<int> (width * imageScale, height * imageScale);
}

juce::Image ScopeRenderer::paint (const Frame& frame) const
{
    // The view covers the whole editor, so its drawing is the editor's picture; what lies
    // outside the editor is cut off, as its window cuts it off.
    juce::Image picture (juce::Image::ARGB, width * imageScale, height * imageScale, true);
    {
        // The inner scope ends this drawing context before the picture is returned or drawn onto
        // the canvas.
        juce::Graphics g (picture);
        g.addTransform (juce::AffineTransform::scale ((float) imageScale));
        QuarvelstromComponent<float>::paintFrame (g, frame, width, height);
    }

    if (canvasSize == juce::Point<int>())
        return picture;

    // On a larger canvas, the same pixels in its middle, on black.
    juce::Image canvas (juce::Image::ARGB, canvasSize.x, canvasSize.y, false);
    juce::Graphics g (canvas);
    // The canvas was created without being cleared, so this fill must cover it before anything
    // else is drawn.
    g.fillAll (juce::Colours::black);
    // A picture of 800 by 600 on a canvas of 1920 by 1080 starts at 560, 240. A canvas smaller
    // than the picture gives negative offsets, which cut the edges evenly.
    g.drawImageAt (picture, (canvasSize.x - picture.getWidth()) / 2, (canvasSize.y - picture.getHeight()) / 2);
    return canvas;
}
