#pragma once

#include "RenderOutput.h"
#include "TickOutput.h"

#include <map>

//==============================================================================
/**
    A contact sheet: a few ticks, evenly spaced from the first to the last, in one PNG,
    each with its label.

    The ticks are chosen from the length that the input is expected to have. Should it
    end elsewhere, each tick of the sheet is the nearest of those kept on the way: every
    tick of the first few thousand, then ever fewer, so that memory stays flat.
*/
class ContactSheetOutput : public TickOutput
{
public:
    ContactSheetOutput (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& renderer, int numWanted, int expectedTicks);

    bool wantsFrame (int tick) const override { return tick > 0; }
    juce::Result addFrame (int tick, const ScopeRenderer::Frame& frame) override;
    juce::Result finish (const ScopeRenderer::Summary& played) override;
    juce::File getTarget() const override { return output->getTarget(); }
    void keep() override { output->keep(); }

    /** The ticks of a sheet of that many of the given number: evenly spaced from the first to the last. */
    static juce::Array<int> ticksFor (int numTicks, int numWanted);

    static constexpr int maxKept = 4096;

private:
    std::unique_ptr<RenderOutput> output;
    const ScopeRenderer& renderer;
    const int numWanted;
    juce::Array<int> planned;
    std::map<int, ScopeRenderer::Frame> kept;
    int stride = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContactSheetOutput)
};
