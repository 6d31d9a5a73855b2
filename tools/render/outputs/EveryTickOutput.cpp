/*
 * Queues a painting job for each tick with the encoder, and syncs the folder only once the encoder
 * has finished without failure.
 */
#include "EveryTickOutput.h"

EveryTickOutput::EveryTickOutput (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& rendererToUse, WorkerPool& workers)
    : output (std::move (destination))
    , renderer (rendererToUse)
    , encoder (*output, workers)
{
}

juce::Result EveryTickOutput::addFrame (int tick, const ScopeRenderer::Frame& frame)
{
    // The job holds its own copy of the frame.
    return encoder.add (tick, [this, frame] { return renderer.paint (frame); });
}

juce::Result EveryTickOutput::finish (const ScopeRenderer::Summary&)
{
    if (const auto written = encoder.finish(); written.failed())
        return written;

    return output->syncWritten();
}
