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
                              [] (int, const juce::Image&) {},
                              [] (double) { return true; });
    }
}

TEST (ScopeRenderer, CountsEveryOutputSampleThatDiffersFromItsInput)
{
    EXPECT_EQ (playSilence ({}).numDifferingSamples, 0);
    EXPECT_EQ (playSilence (std::make_unique<AlteringProcessor>()).numDifferingSamples, 48);
}
