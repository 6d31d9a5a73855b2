#include "ScopeRenderer.h"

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

    ScopeRenderer::Summary playSilence (std::unique_ptr<QuarvelstromAudioProcessor> processor)
    {
        constexpr int blockSize = 100, numSamples = 4800; // 48 blocks, 3 ticks
        ScopeRenderer renderer (2, 48000.0, blockSize, std::move (processor));

        return renderer.play ([] (juce::AudioBuffer<float>& block, juce::int64) { block.clear(); }, numSamples,
                              [] (int) { return false; },
                              [] (int, const ScopeRenderer::Frame&) {},
                              [] (double) { return true; });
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

        renderer.play (
            [] (juce::AudioBuffer<float>& block, juce::int64 start) {
                for (int i = 0; i < block.getNumSamples(); ++i)
                {
                    const auto n = (float) (start + i);
                    block.setSample (0, i, (n > 20000.0f ? 3.0f : 0.6f * n / 24000.0f) * std::sin (n * 0.02f));
                }
            },
            24000, [] (int tick) { return tick % 3 == 0; },
            [&] (int, const ScopeRenderer::Frame& frame) {
                const auto painted = renderer.paint (frame), shown = renderer.renderEditor();
                ASSERT_EQ (painted.getBounds(), shown.getBounds());
                ++compared;

                for (int y = 0; y < shown.getHeight(); ++y)
                    for (int x = 0; x < shown.getWidth(); ++x)
                        differing += painted.getPixelAt (x, y) != shown.getPixelAt (x, y) ? 1 : 0;
            },
            [] (double) { return true; });

        EXPECT_EQ (compared, 6); // ticks 0, 3, ... 15
        EXPECT_EQ (differing, 0);
    }
}
