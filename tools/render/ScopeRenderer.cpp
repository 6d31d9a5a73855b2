/*
 * Plays samples through a processor block by block, keeps the editor's view in step at fixed tick
 * times, and counts output samples that differ from the input. The constructor prepares the
 * processor and finds the view among the editor's children, so play() can start at once. Frames
 * that play() hands out can go to paint(), which needs only the frame, the stored size and the
 * scale, while renderEditor() draws the live editor.
 */
#include "ScopeRenderer.h"

#include "QuarvelstromComponent.h"
#include "QuarvelstromAudioProcessor.h"

#include <cstring>

ScopeRenderer::ScopeRenderer (int channels, double rate, int samplesPerBlock, std::unique_ptr<QuarvelstromAudioProcessor> processorToPlay)
    : numChannels (channels)
    , blockSize (samplesPerBlock)
    , sampleRate (rate)
    , processor (processorToPlay != nullptr ? std::move (processorToPlay) : std::make_unique<QuarvelstromAudioProcessor>())
{
    // Any count but 1 gets a stereo layout, while play() sizes its buffers by numChannels, so the
    // count has to be 1 or 2.
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor->setBusesLayout (layout);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    editor.reset (processor->createEditor());

    // The framework's splash overlay times itself in wall-clock time, which means nothing
    // here, so it is left out of the pictures.
    for (auto* child : editor->getChildren())
    {
        if (auto* candidate = dynamic_cast<QuarvelstromComponent<float>*> (child))
            view = candidate;
        else
            child->setVisible (false);
    }

    jassert (view != nullptr);
    // Kept here so that paint() need not ask the view for its size.
    width = view->getWidth();
    height = view->getHeight();
}

ScopeRenderer::~ScopeRenderer()
{
    // JUCE needs an editor deleted before its processor.
    editor.reset();
    processor->releaseResources();
}

int ScopeRenderer::getNumTicks (juce::int64 numSamples) const noexcept
{
    // The cast drops a part tick: one second of audio holds 30.3 periods of 33 ms, which gives 30
    // ticks.
    return (int) ((double) numSamples * 1000.0 / (sampleRate * QuarvelstromComponent<float>::refreshPeriodMs));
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

ScopeRenderer::Summary ScopeRenderer::play (const Source& source, juce::int64 numSamples,
                                            const std::function<bool (int)>& wantsImage,
                                            const std::function<void (int, const Frame&)>& onTick,
                                            const std::function<bool (double)>& onProgress)
{
    Summary summary;
    summary.numSamples = numSamples;
    summary.numTicks = getNumTicks (numSamples);

    juce::AudioBuffer<float> block (numChannels, blockSize), input (numChannels, blockSize);
    juce::MidiBuffer midi;
    juce::int64 position = 0;

    auto processNextBlock = [&] (int length) {
        // The last argument keeps the memory already allocated, so a shorter last block costs no
        // new allocation.
        block.setSize (numChannels, length, false, false, true);
        input.setSize (numChannels, length, false, false, true);
        source (input, position);
        // The processor works in place, so the input stays in its own buffer for the comparison
        // below.
        block.makeCopyOf (input, true);
        processor->processBlock (block, midi);

        // Compared as bit patterns: bit-exact means NaNs and signed zeros too.
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < length; ++i)
                if (std::memcmp (block.getReadPointer (channel, i), input.getReadPointer (channel, i), sizeof (float)) != 0)
                    ++summary.numDifferingSamples;

        position += length;
    };

    if (wantsImage (0))
        onTick (0, view->getDisplayedFrame());

    for (int tick = 1; tick <= summary.numTicks; ++tick)
    {
        // At 44100 Hz tick 1 falls at sample 1455. With blocks of 512, two are played before it;
        // the third would end at 1536, so it waits for tick 2.
        const auto tickSample = (juce::int64) std::floor (getTickSeconds (tick) * sampleRate);

        while (position + blockSize <= tickSample)
            processNextBlock (blockSize);

        // Runs on every tick, wanted or not, so the view goes through the same steps whichever
        // images are asked for.
        view->showNextFrame();

        if (wantsImage (tick))
            onTick (tick, view->getDisplayedFrame());

        if (! onProgress ((double) tick / summary.numTicks))
        {
            // The rest of the input stays unplayed, so the differing samples cover only the blocks
            // processed so far, while numTicks keeps the full count.
            summary.stopped = true;
            return summary;
        }
    }

    // The rest of the input: no further tick falls within it, but its audio is checked too.
    while (position < numSamples)
        processNextBlock ((int) juce::jmin ((juce::int64) blockSize, numSamples - position));

    return summary;
}

juce::Image ScopeRenderer::paint (const Frame& frame) const
{
    // The view covers the whole editor, so its drawing is the editor's picture.
    juce::Image image (juce::Image::ARGB, width * imageScale, height * imageScale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) imageScale));
    QuarvelstromComponent<float>::paintFrame (g, frame, width, height);
    return image;
}

juce::Image ScopeRenderer::renderEditor()
{
    juce::Image image (juce::Image::ARGB, editor->getWidth() * imageScale, editor->getHeight() * imageScale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) imageScale));
    // The false makes JUCE respect the editor's own alpha; children hidden by the constructor stay
    // out.
    editor->paintEntireComponent (g, false);
    return image;
}
