#include <juce_gui_basics/juce_gui_basics.h>

#include "AudioInput.h"
#include "RenderOptions.h"
#include "RenderOutput.h"
#include "ScopeRenderer.h"
#include "TickEncoder.h"
#include "VideoEncoder.h"

#include <csignal>
#include <iostream>
#include <limits>
#include <unistd.h>

namespace
{
    constexpr int exitFailure = 1, exitUsage = 2, exitOnSignal = 128;

    void tell (const juce::String& message)
    {
        std::cerr << "quarvelstrom-render: " << message << std::endl;
    }

    int fail (const juce::String& message, int exitCode = exitFailure)
    {
        tell (message);
        return exitCode;
    }

    //==============================================================================
    // An interruption only sets this; the run stops at its next tick and removes what it wrote.
    volatile std::sig_atomic_t interruptingSignal = 0;

    extern "C" void noteInterruption (int signal)
    {
        interruptingSignal = signal;
    }

    void catchInterruptions()
    {
        struct sigaction action = {};
        action.sa_handler = noteInterruption;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);

        for (auto signal : { SIGINT, SIGTERM, SIGHUP })
            sigaction (signal, &action, nullptr);
    }

    //==============================================================================
    /** The ticks of a contact sheet: evenly spaced from the first to the last. */
    juce::Array<int> sheetTicksFor (int numTicks, int wanted)
    {
        juce::Array<int> ticks;

        for (int i = 0; i < wanted; ++i)
            ticks.addIfNotAlreadyThere (wanted == 1 ? numTicks : 1 + juce::roundToInt ((double) i * (numTicks - 1) / (wanted - 1)));

        return ticks;
    }

    juce::Image makeContactSheet (const juce::Array<juce::Image>& images, const juce::Array<int>& ticks)
    {
        constexpr int gap = 8, labelHeight = 18, maxColumns = 4;
        const auto cellWidth = images.getFirst().getWidth(), cellHeight = images.getFirst().getHeight();
        const auto columns = juce::jmin (maxColumns, images.size());
        const auto rows = (images.size() + columns - 1) / columns;

        juce::Image sheet (juce::Image::RGB, gap + columns * (cellWidth + gap), gap + rows * (cellHeight + labelHeight + gap), true);
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff202020));
        g.setFont (13.0f);

        for (int i = 0; i < images.size(); ++i)
        {
            const auto x = gap + (i % columns) * (cellWidth + gap);
            const auto y = gap + (i / columns) * (cellHeight + labelHeight + gap);
            g.drawImageAt (images[i], x, y);
            g.setColour (juce::Colours::lightgrey);
            g.drawText ("tick " + juce::String (ticks[i]) + "  (" + juce::String (ScopeRenderer::getTickSeconds (ticks[i]), 3) + " s)",
                        x, y + cellHeight, cellWidth, labelHeight, juce::Justification::centredLeft);
        }

        return sheet;
    }

    juce::String describeSeconds (double seconds)
    {
        return juce::String (seconds, 3) + " s";
    }

    /** A bar with the rate and the time left, redrawn at most ten times a second, on a
        terminal only: a log or a pipe gets the final summary alone. */
    std::function<void (int tick, int numTicks)> makeProgressBar()
    {
        if (isatty (STDERR_FILENO) == 0)
            return [] (int, int) {};

        const auto started = juce::Time::getMillisecondCounterHiRes();
        auto lastDrawn = 0.0;

        return [started, lastDrawn] (int tick, int numTicks) mutable {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (now - lastDrawn < 100.0 && tick < numTicks)
                return;

            lastDrawn = now;
            constexpr int width = 30;
            const auto fraction = (double) tick / numTicks;
            const auto filled = (int) (fraction * width);
            const auto rate = tick / juce::jmax (0.001, (now - started) / 1000.0);
            std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                      << (int) (fraction * 100.0) << "%  " << juce::roundToInt (rate) << " ticks/s  "
                      << juce::roundToInt ((numTicks - tick) / juce::jmax (1.0, rate)) << " s left  " << (tick == numTicks ? "\n" : "")
                      << std::flush;
        };
    }

    //==============================================================================
    int run (const juce::StringArray& arguments)
    {
        RenderOptions options;
        const auto parsed = RenderOptions::parse (arguments, options);

        if (parsed.failed())
            return fail (parsed.getErrorMessage(), exitUsage);

        if (options.showHelp)
        {
            std::cout << RenderOptions::getHelpText();
            return 0;
        }

        catchInterruptions();

        auto input = options.input == juce::File() ? std::make_unique<AudioInput> (options.numChannels == 1 ? 1 : 2)
                                                   : std::make_unique<AudioInput> (options.input);

        if (input->getError().failed())
            return fail (input->getError().getErrorMessage());

        for (const auto& note : input->getNotes())
            tell (note);

        // A host offers the plug-in only on mono and stereo tracks; the scope watches the first channel.
        const auto numChannels = options.numChannels != 0 ? options.numChannels : (input->getNumChannels() == 1 ? 1 : 2);

        if (input->getNumChannels() > 2)
            tell (input->getDescription() + " has " + juce::String (input->getNumChannels())
                  + " channels; its first " + (numChannels == 1 ? "one is" : "two are") + " played, and the scope watches the first");

        // Ticks are numbered by int: some two years of audio, far more than anyone renders.
        const auto inputName = options.input == juce::File() ? juce::String ("the input") : options.input.getFullPathName().quoted();
        const auto inputSeconds = (double) input->getNumSamples() / input->getSampleRate();

        if (inputSeconds >= ScopeRenderer::getTickSeconds (std::numeric_limits<int>::max()))
            return fail (inputName + " lasts " + describeSeconds (inputSeconds) + ", more ticks than the tool can number");

        ScopeRenderer renderer (numChannels, input->getSampleRate(), options.blockSize);
        const auto numTicks = renderer.getNumTicks (input->getNumSamples());

        if (numTicks == 0)
            return fail (inputName + " is shorter than one display tick (33 ms): it lasts " + describeSeconds (inputSeconds));

        juce::Array<int> wanted;

        if (options.output == RenderOptions::Output::contactSheet)
        {
            if (options.sheetTicks > numTicks)
                tell ("the input has only " + juce::String (numTicks) + " ticks; the sheet shows all of them");

            wanted = sheetTicksFor (numTicks, juce::jmin (options.sheetTicks, numTicks));
        }
        else if (options.output == RenderOptions::Output::oneTick)
        {
            if (options.atSeconds > inputSeconds)
                return fail ("--at " + juce::String (options.atSeconds) + " is past the end of the input, which lasts "
                                 + describeSeconds (inputSeconds),
                             exitUsage);

            const auto tickAsked = ScopeRenderer::getTickAt (options.atSeconds);
            const auto tick = juce::jlimit (1, numTicks, tickAsked);

            if (tick != tickAsked)
                tell ("--at " + juce::String (options.atSeconds) + " falls outside the ticks; showing tick " + juce::String (tick)
                      + " at " + describeSeconds (ScopeRenderer::getTickSeconds (tick)));

            wanted.add (tick);
        }

        const auto everyTick = options.output == RenderOptions::Output::everyTick;
        const auto film = options.output == RenderOptions::Output::video;
        std::unique_ptr<RenderOutput> output;
        const auto prepared = everyTick ? RenderOutput::forFolder (options.destination, output)
                                        : RenderOutput::forImage (options.destination, options.input, output);

        if (prepared.failed())
            return fail (prepared.getErrorMessage());

        renderer.setImageScale (options.scale);
        std::unique_ptr<TickEncoder> encoder;
        std::unique_ptr<VideoEncoder> filmer;
        juce::File filmFile;

        if (everyTick)
            encoder = std::make_unique<TickEncoder> (*output, options.jobs);

        if (film)
        {
            VideoEncoder::Format format;
            format.width = 400 * options.scale;
            format.height = 300 * options.scale;
            format.sampleRate = input->getSampleRate();
            format.numChannels = numChannels;
            format.container = options.destination.getFileExtension().substring (1).toLowerCase();
            format.lossless = options.lossless;
            format.numSamples = input->getNumSamples();
            format.numFrames = numTicks + 1; // and the editor as it opens
            format.numWorkers = options.jobs;

            auto started = output->beginFile ({}, filmFile);

            if (started.wasOk())
                started = VideoEncoder::start (filmFile, format, filmer);

            if (started.failed())
                return fail (started.getErrorMessage());
        }

        juce::Array<juce::Image> images;
        juce::Result written = juce::Result::ok();
        auto showProgress = makeProgressBar();

        const auto summary = renderer.play (
            [&] (juce::AudioBuffer<float>& block, juce::int64 start) {
                input->read (block, start);

                if (film && written.wasOk())
                    written = filmer->addAudio (block);
            },
            input->getNumSamples(),
            [&] (int tick) { return film || (tick > 0 && (everyTick || wanted.contains (tick))); },
            [&] (int tick, const ScopeRenderer::Frame& frame) {
                if (! written.wasOk())
                    return;

                // A film's frames and a folder's pictures are painted on the workers, each from
                // its tick's frame, while the audio plays on.
                auto paint = [&renderer, frame] { return renderer.paint (frame); };

                if (film)
                    written = filmer->addFrame (paint);
                else if (everyTick)
                    written = encoder->add (tick, paint);
                else
                    images.add (paint());
            },
            [&] (double fractionDone) {
                showProgress (juce::roundToInt (fractionDone * numTicks), numTicks);
                return written.wasOk() && interruptingSignal == 0;
            });

        if (encoder != nullptr && written.wasOk())
            written = encoder->finish();

        encoder.reset();

        // ffmpeg's own account of a failure says more than the broken pipe that showed it.
        if (filmer != nullptr && interruptingSignal == 0)
        {
            const auto ended = filmer->finish();

            if (ended.failed())
                written = ended;
        }

        filmer.reset();

        if (interruptingSignal != 0)
        {
            const int signal = interruptingSignal;
            output.reset();
            std::cerr << std::endl;
            return fail ("interrupted by signal " + juce::String (signal) + "; removed what this run had written", exitOnSignal + signal);
        }

        if (written.failed())
            return fail (written.getErrorMessage());

        if (summary.numDifferingSamples != 0)
            return fail ("pass-through is not bit-exact: " + juce::String (summary.numDifferingSamples) + " output samples differ from their input");

        if (film)
            written = output->finishFile ({}, filmFile);
        else if (everyTick)
            written = output->syncWritten();
        else
        {
            const auto image = options.output == RenderOptions::Output::contactSheet ? makeContactSheet (images, wanted) : images.getFirst();
            written = output->write ({}, TickEncoder::encode (image));
        }

        if (written.failed())
            return fail (written.getErrorMessage());

        output->keep();

        const auto layout = numChannels == 1 ? "mono" : "stereo";
        std::cout << "Played " << input->getDescription() << ": " << summary.numSamples << " samples at " << input->getSampleRate()
                  << " Hz, " << layout << ", in blocks of " << options.blockSize << "; " << summary.numTicks << " ticks." << std::endl;
        std::cout << "Pass-through: bit-exact, every output sample equals its input." << std::endl;
        std::cout << "Wrote " << output->getTarget().getFullPathName() << std::endl;
        return 0;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return run (arguments);
}
