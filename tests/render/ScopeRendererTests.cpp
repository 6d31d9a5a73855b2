#include "ScopeRenderer.h"

#include "AudioInput.h"
#include "QuarvelstromAudioProcessor.h"
#include "ViewRendering.h"

#include <gtest/gtest.h>

namespace
{
    /** The plug-in's processor with one output sample changed per block: not bit-exact. */
    class AlteringProcessor : public QuarvelstromAudioProcessor
    {
    public:
        using QuarvelstromAudioProcessor::processBlock;

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            QuarvelstromAudioProcessor::processBlock (buffer, midi);
            buffer.setSample (buffer.getNumChannels() - 1, buffer.getNumSamples() / 2, 0.125f);
        }
    };

    /** Plays the samples that the function gives, in the input's blocks, as the tool does. */
    ScopeRenderer::Summary play (ScopeRenderer& renderer, juce::int64 numSamples, const std::function<float (juce::int64)>& sample,
                                 ScopeRenderer::Callbacks callbacks = {})
    {
        juce::int64 position = 0;

        if (callbacks.wantsFrame == nullptr)
            callbacks.wantsFrame = [] (int) { return false; };

        if (callbacks.keepPlaying == nullptr)
            callbacks.keepPlaying = [] (juce::int64) { return true; };

        return renderer.play (
            [&] (juce::AudioBuffer<float>& block) {
                const auto count = (int) juce::jmin ((juce::int64) AudioInput::blockSize, numSamples - position);

                for (int i = 0; i < count; ++i)
                    for (int channel = 0; channel < 2; ++channel)
                        block.setSample (channel, i, sample (position + i));

                position += count;
                return count;
            },
            callbacks);
    }

    ScopeRenderer::Summary playSilence (std::unique_ptr<QuarvelstromAudioProcessor> processor)
    {
        constexpr int blockSize = 100, numSamples = 4800; // 48 blocks, 3 ticks
        ScopeRenderer renderer (2, 48000.0, blockSize, std::move (processor));
        return play (renderer, numSamples, [] (juce::int64) { return 0.0f; });
    }

    /** The plug-in's own editor, its splash overlay hidden, showing the frame: what a host's
        window shows, at a multiple of its size. */
    juce::Image paintEditorShowing (const ScopeRenderer::Frame& frame, int scale)
    {
        QuarvelstromAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        processor.getScopeQueue().push (frame);
        dynamic_cast<QuarvelstromComponent<float>*> (findScopeView (*editor))->showNextFrame();
        return renderEditorView (*editor, scale);
    }
}

TEST (ScopeRenderer, CountsEveryOutputSampleThatDiffersFromItsInput)
{
    EXPECT_EQ (playSilence ({}).numDifferingSamples, 0);
    EXPECT_EQ (playSilence (std::make_unique<AlteringProcessor>()).numDifferingSamples, 48);
}

TEST (ScopeRenderer, AFramePaintedAnywhereIsTheEditorsPicture)
{
    // A swelling sine, and a burst beyond the view's edges, at both image scales: the picture
    // the workers paint from a tick's frame is the one the editor shows at that tick.
    for (const auto scale : { 1, 2 })
    {
        SCOPED_TRACE (scale);
        ScopeRenderer renderer (1, 48000.0, 256);
        renderer.setImageScale (scale);
        int compared = 0, differing = 0;

        ScopeRenderer::Callbacks callbacks;
        callbacks.wantsFrame = [] (int tick) { return tick % 3 == 0; };
        callbacks.tickShown = [&] (int, const ScopeRenderer::Frame& frame) {
            const auto painted = renderer.paint (frame), shown = paintEditorShowing (frame, scale);
            ASSERT_EQ (painted.getBounds(), shown.getBounds());
            ++compared;

            for (int y = 0; y < shown.getHeight(); ++y)
                for (int x = 0; x < shown.getWidth(); ++x)
                    differing += painted.getPixelAt (x, y) != shown.getPixelAt (x, y) ? 1 : 0;
        };

        const auto played = play (
            renderer, 24000,
            [] (juce::int64 i) {
                const auto n = (float) i;
                return (n > 20000.0f ? 3.0f : 0.6f * n / 24000.0f) * std::sin (n * 0.02f);
            },
            callbacks);

        EXPECT_EQ (played.numSamples, 24000);
        EXPECT_EQ (played.numTicks, 15);
        EXPECT_EQ (compared, 6); // ticks 0, 3, ... 15
        EXPECT_EQ (differing, 0);
    }
}
