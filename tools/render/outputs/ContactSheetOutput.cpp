/*
 * Gathers frames while the input plays and paints only the chosen ones at the end. addFrame()
 * keeps the planned ticks, the latest one and a thinning grid of others; finish() then works out
 * the ideal ticks from the real length and takes the nearest kept. The map is ordered by tick,
 * which both the thinning and the search rely on.
 */
#include "ContactSheetOutput.h"

#include "TickEncoder.h"

ContactSheetOutput::ContactSheetOutput (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& rendererToUse, int wanted,
                                        int expectedTicks)
    : output (std::move (destination))
    , renderer (rendererToUse)
    , numWanted (wanted)
    , planned (expectedTicks > 0 ? ticksFor (expectedTicks, juce::jmin (wanted, expectedTicks)) : juce::Array<int>())
{
}

juce::Array<int> ContactSheetOutput::ticksFor (int numTicks, int wanted)
{
    juce::Array<int> ticks;

    // Ten ticks and four wanted give 1, 4, 7 and 10. A single picture takes the last tick, which
    // also avoids dividing by zero.
    for (int i = 0; i < wanted; ++i)
        ticks.addIfNotAlreadyThere (wanted == 1 ? numTicks : 1 + juce::roundToInt ((double) i * (numTicks - 1) / (wanted - 1)));

    return ticks;
}

juce::Result ContactSheetOutput::addFrame (int tick, const ScopeRenderer::Frame& frame)
{
    kept.insert_or_assign (tick, frame);

    // The ticks planned stay, and the last; of the others, every stride-th.
    auto isSpare = [this] (int candidate, int last) { return ! planned.contains (candidate) && candidate != last && (candidate - 1) % stride != 0; };

    if ((int) kept.size() > maxKept + planned.size() + 1)
    {
        // The grid always holds tick 1: stride 2 keeps 1, 3, 5, stride 4 keeps 1, 5, 9. Each
        // doubled grid is part of the one before, so no tick already dropped is missed.
        stride *= 2;

        for (auto it = kept.begin(); it != kept.end();)
            it = isSpare (it->first, tick) ? kept.erase (it) : std::next (it);
    }

    // The tick before this one is kept only while it was the last.
    if (tick > 1 && kept.count (tick - 1) != 0 && isSpare (tick - 1, tick))
        kept.erase (tick - 1);

    return juce::Result::ok();
}

juce::Result ContactSheetOutput::finish (const ScopeRenderer::Summary& played)
{
    const auto numTicks = played.numTicks;

    if (numWanted > numTicks)
        tell ("the input has only " + juce::String (numTicks) + " ticks; the sheet shows all of them");

    juce::Array<int> ticks;

    for (auto ideal : ticksFor (numTicks, juce::jmin (numWanted, numTicks)))
    {
        // The kept tick nearest to it, the earlier of two as near.
        auto after = kept.lower_bound (ideal);
        auto nearest = after;

        // With 5 and 7 kept, an ideal 6 is as near to both and takes 5. Past the last kept tick
        // there is only the one before.
        if (after == kept.end() || (after != kept.begin() && ideal - std::prev (after)->first <= after->first - ideal))
            nearest = std::prev (after);

        // Two ideal ticks may share a nearest one, so the sheet can have fewer pictures than
        // wanted.
        ticks.addIfNotAlreadyThere (nearest->first);
    }

    // The framework finds fonts where fontconfig's configuration says they are; without it,
    // or without a font, the labels would be blank.
    if (juce::Font::findAllTypefaceNames().isEmpty())
        tell ("no font was found, so the sheet's labels are left out: install the packages fontconfig-config and fonts-dejavu-core");

    constexpr int gap = 8, labelHeight = 18, maxColumns = 4;
    const auto first = renderer.paint (kept.at (ticks.getFirst()));
    const auto cellWidth = first.getWidth(), cellHeight = first.getHeight();
    const auto columns = juce::jmin (maxColumns, ticks.size());
    // Rounds up: five ticks in four columns need two rows.
    const auto rows = (ticks.size() + columns - 1) / columns;

    juce::Image sheet (juce::Image::RGB, gap + columns * (cellWidth + gap), gap + rows * (cellHeight + labelHeight + gap), true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff202020));
    g.setFont (13.0f);

    for (int i = 0; i < ticks.size(); ++i)
    {
        const auto x = gap + (i % columns) * (cellWidth + gap);
        const auto y = gap + (i / columns) * (cellHeight + labelHeight + gap);
        g.drawImageAt (renderer.paint (kept.at (ticks[i])), x, y);
        g.setColour (juce::Colours::lightgrey);
        g.drawText ("tick " + juce::String (ticks[i]) + "  (" + juce::String (ScopeRenderer::getTickSeconds (ticks[i]), 3) + " s)", x,
                    y + cellHeight, cellWidth, labelHeight, juce::Justification::centredLeft);
    }

    return output->write ({}, TickEncoder::encode (sheet));
}
