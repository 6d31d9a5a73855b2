#pragma once

#include "RenderOutput.h"
#include "TickOutput.h"
#include "VideoEncoder.h"

//==============================================================================
/** A film of every tick, the editor as it opens first, with the input's sound. */
class FilmOutput : public TickOutput
{
public:
    /** Starts the encoders; the format's frame and sample counts are what is expected, to
        size the film's parts. */
    static juce::Result start (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& renderer, const VideoEncoder::Format& format,
                               WorkerPool& workers, std::unique_ptr<TickOutput>& result);

    ~FilmOutput() override;

    bool wantsFrame (int) const override { return true; }
    juce::Result addFrame (int tick, const ScopeRenderer::Frame& frame) override;
    juce::Result addSound (const juce::AudioBuffer<float>& block) override;
    juce::Result finish (const ScopeRenderer::Summary& played) override;
    juce::String describeLastStep() const override { return "joining the film's " + juce::String (encoder->getNumParts()) + " parts"; }
    juce::File getTarget() const override { return output->getTarget(); }
    void keep() override { output->keep(); }
    void cancel() override { encoder->cancel (juce::Result::fail ("interrupted")); }

private:
    FilmOutput (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& renderer);

    std::unique_ptr<RenderOutput> output;
    const ScopeRenderer& renderer;
    juce::File filmFile;
    std::unique_ptr<VideoEncoder> encoder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmOutput)
};
