/*
 * Keeps overwriting one frame until the tick asked for has passed, then paints and writes that
 * frame in finish(), when the input's real length is known.
 */
#include "OneTickOutput.h"

#include "TickEncoder.h"

OneTickOutput::OneTickOutput (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& rendererToUse, double seconds)
    : output (std::move (destination))
    , renderer (rendererToUse)
    , atSeconds (seconds)
    , tickAsked (ScopeRenderer::getTickAt (seconds))
{
}

juce::Result OneTickOutput::addFrame (int tick, const ScopeRenderer::Frame& tickFrame)
{
    // If tick 0 was asked for, tick 1 is still kept, so there is a picture to show. If 7 was asked
    // for and the ticks end at 5, frame 5 remains and the note below says so.
    if (tick <= juce::jmax (1, tickAsked))
    {
        frame = tickFrame;
        tickKept = tick;
    }

    return juce::Result::ok();
}

juce::Result OneTickOutput::finish (const ScopeRenderer::Summary& played)
{
    const auto inputSeconds = (double) played.numSamples / renderer.getSampleRate();

    if (atSeconds > inputSeconds)
    {
        failedOnUsage = true;
        return juce::Result::fail ("--at " + juce::String (atSeconds) + " is past the end of the input, which lasts " + ScopeRenderer::describeSeconds (inputSeconds));
    }

    if (tickKept != tickAsked)
        tell ("--at " + juce::String (atSeconds) + " falls outside the ticks; showing tick " + juce::String (tickKept) + " at "
              + ScopeRenderer::describeSeconds (ScopeRenderer::getTickSeconds (tickKept)));

    return output->write ({}, TickEncoder::encode (renderer.paint (frame)));
}
