/*
 * Joins a RenderOutput for the folder to a TickEncoder that writes through it. Frames go to the
 * encoder as painting jobs, while keep() and getTarget() go straight to the output.
 */
#pragma once

#include "RenderOutput.h"
#include "TickEncoder.h"
#include "TickOutput.h"

//==============================================================================
/** Every tick's picture, as numbered PNG files in a folder, painted by the workers while
    the audio plays on. */
class EveryTickOutput : public TickOutput
{
public:
    EveryTickOutput (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& renderer, WorkerPool& workers);

    bool wantsFrame (int tick) const override { return tick > 0; }
    juce::Result addFrame (int tick, const ScopeRenderer::Frame& frame) override;
    juce::Result finish (const ScopeRenderer::Summary& played) override;
    juce::String describeLastStep() const override { return "writing the last pictures"; }
    juce::File getTarget() const override { return output->getTarget(); }
    void keep() override { output->keep(); }
    void cancel() override { encoder.cancel(); }

private:
    std::unique_ptr<RenderOutput> output;
    const ScopeRenderer& renderer;
    // Declared after the output it refers to, so it is built after it and destroyed before it.
    TickEncoder encoder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EveryTickOutput)
};
