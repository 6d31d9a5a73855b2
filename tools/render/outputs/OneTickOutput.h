#pragma once

#include "RenderOutput.h"
#include "TickOutput.h"

//==============================================================================
/** The picture of the one tick showing at a time of playback, in a PNG. */
class OneTickOutput : public TickOutput
{
public:
    OneTickOutput (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& renderer, double atSeconds);

    bool wantsFrame (int tick) const override { return tick > 0; }
    juce::Result addFrame (int tick, const ScopeRenderer::Frame& frame) override;
    juce::Result finish (const ScopeRenderer::Summary& played) override;
    juce::File getTarget() const override { return output->getTarget(); }
    void keep() override { output->keep(); }

private:
    std::unique_ptr<RenderOutput> output;
    const ScopeRenderer& renderer;
    const double atSeconds;
    const int tickAsked;
    ScopeRenderer::Frame frame {}; // of the tick asked for, or the last before it
    int tickKept = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OneTickOutput)
};
