/*
 * Passes painting jobs and sound to a video encoder that writes a temporary file, which finish()
 * renames to the target once the encoder has ended well. Objects come only from start(), so the
 * encoder exists whenever a frame or sound arrives.
 */
#include "FilmOutput.h"

FilmOutput::FilmOutput (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& rendererToUse)
    : output (std::move (destination))
    , renderer (rendererToUse)
{
}

// The encoders go first: their parts lie beside the film's temporary file.
FilmOutput::~FilmOutput()
{
    encoder.reset();
}

juce::Result FilmOutput::start (std::unique_ptr<RenderOutput> destination, const ScopeRenderer& renderer, const VideoEncoder::Format& format,
                                WorkerPool& workers, std::unique_ptr<TickOutput>& result)
{
    std::unique_ptr<FilmOutput> film (new FilmOutput (std::move (destination), renderer));
    auto started = film->output->beginFile ({}, film->filmFile);

    if (started.wasOk())
        started = VideoEncoder::start (film->filmFile, format, workers, film->encoder);

    // The unfinished film is destroyed on return, and its output removes the temporary file; the
    // caller's result stays untouched.
    if (started.failed())
        return started;

    result = std::move (film);
    return juce::Result::ok();
}

juce::Result FilmOutput::addFrame (int, const ScopeRenderer::Frame& frame)
{
    // The frame is copied into the job.
    return encoder->addFrame ([this, frame] { return renderer.paint (frame); });
}

juce::Result FilmOutput::addSound (const juce::AudioBuffer<float>& block)
{
    return encoder->addAudio (block);
}

juce::Result FilmOutput::finish (const ScopeRenderer::Summary&)
{
    if (const auto ended = encoder->finish(); ended.failed())
        return ended;

    return output->finishFile ({}, filmFile);
}
