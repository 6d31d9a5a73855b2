#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "RenderOptions.h"
#include "ScopeRenderer.h"
#include "TestSignal.h"

#include <iostream>

namespace
{
    constexpr int exitFailure = 1, exitUsage = 2;

    int fail (const juce::String& message, int exitCode = exitFailure)
    {
        std::cerr << "quarvelstrom-render: " << message << std::endl;
        return exitCode;
    }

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

    /** Writes through a temporary file beside the target, so a failure leaves nothing half-written. */
    juce::Result writePng (const juce::Image& image, const juce::File& target)
    {
        if (! target.getParentDirectory().isDirectory())
            return juce::Result::fail ("cannot write " + target.getFullPathName().quoted() + ": no such folder");

        juce::TemporaryFile temporary (target);

        {
            juce::FileOutputStream stream (temporary.getFile());
            juce::PNGImageFormat png;

            if (! stream.openedOk() || ! png.writeImageToStream (image, stream) || (stream.flush(), stream.getStatus().failed()))
                return juce::Result::fail ("cannot write " + target.getFullPathName().quoted());
        }

        if (! temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot write " + target.getFullPathName().quoted());

        return juce::Result::ok();
    }

    struct Input
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::AudioBuffer<float> signal;
        double sampleRate = TestSignal::sampleRate;
        juce::int64 numSamples = 0;
        juce::String description;
    };

    juce::Result openInput (const RenderOptions& options, Input& input)
    {
        if (options.input == juce::File())
        {
            input.signal = TestSignal::create (options.numChannels);
            input.numSamples = input.signal.getNumSamples();
            input.description = "the built-in test signal";
            return juce::Result::ok();
        }

        const auto path = options.input.getFullPathName().quoted();

        if (! options.input.existsAsFile())
            return juce::Result::fail ("cannot read " + path + ": no such file");

        auto stream = options.input.createInputStream();

        if (stream == nullptr)
            return juce::Result::fail ("cannot read " + path + ": permission denied or not a regular file");

        juce::AudioFormatManager formats;
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);

        // Decided by the contents rather than the name, so that a renamed file still reads.
        input.reader.reset (formats.createReaderFor (std::move (stream)));

        if (input.reader == nullptr)
            return juce::Result::fail ("cannot decode " + path + ": not a WAV or AIFF file that this tool reads");

        if (input.reader->sampleRate <= 0.0 || input.reader->numChannels == 0)
            return juce::Result::fail ("cannot decode " + path + ": no channels or no sample rate");

        input.sampleRate = input.reader->sampleRate;
        input.numSamples = input.reader->lengthInSamples;
        input.description = options.input.getFileName();
        return juce::Result::ok();
    }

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

        Input input;
        const auto opened = openInput (options, input);

        if (opened.failed())
            return fail (opened.getErrorMessage());

        ScopeRenderer renderer (options.numChannels, input.sampleRate, options.blockSize);
        const auto numTicks = renderer.getNumTicks (input.numSamples);

        if (numTicks == 0)
            return fail ("the input is shorter than one display tick (33 ms)");

        juce::Array<int> wanted;

        if (options.output == RenderOptions::Output::contactSheet)
            wanted = sheetTicksFor (numTicks, juce::jmin (options.sheetTicks, numTicks));
        else if (options.output == RenderOptions::Output::oneTick)
            wanted.add (juce::jlimit (1, numTicks, ScopeRenderer::getTickAt (options.atSeconds)));

        // Every tick goes to a hidden folder first, which replaces the target only at the end.
        const auto everyTickFolder = options.destination.getSiblingFile ("." + options.destination.getFileName() + ".partial");

        if (options.output == RenderOptions::Output::everyTick)
        {
            if (! options.destination.getParentDirectory().isDirectory())
                return fail ("cannot write " + options.destination.getFullPathName().quoted() + ": no such folder");

            everyTickFolder.deleteRecursively();

            if (! everyTickFolder.createDirectory())
                return fail ("cannot write " + options.destination.getFullPathName().quoted());
        }

        juce::Array<juce::Image> images;
        juce::Result written = juce::Result::ok();
        int lastPercent = -1;

        auto source = [&] (juce::AudioBuffer<float>& block, juce::int64 start)
        {
            if (input.reader == nullptr)
            {
                for (int channel = 0; channel < block.getNumChannels(); ++channel)
                    block.copyFrom (channel, 0, input.signal, channel, (int) start, block.getNumSamples());

                return;
            }

            // A mono file feeds both channels of a stereo layout; a stereo file's first
            // channel alone feeds a mono one.
            const auto fileChannels = (int) input.reader->numChannels;
            juce::AudioBuffer<float> fromFile (fileChannels, block.getNumSamples());
            input.reader->read (&fromFile, 0, block.getNumSamples(), start, true, true);

            for (int channel = 0; channel < block.getNumChannels(); ++channel)
                block.copyFrom (channel, 0, fromFile, juce::jmin (channel, fileChannels - 1), 0, block.getNumSamples());
        };

        const auto summary = renderer.play (
            source, input.numSamples,
            [&] (int tick) { return options.output == RenderOptions::Output::everyTick || wanted.contains (tick); },
            [&] (int tick, const juce::Image& image)
            {
                if (options.output != RenderOptions::Output::everyTick)
                    images.add (image.createCopy());
                else if (written.wasOk())
                    written = writePng (image, everyTickFolder.getChildFile ("tick-" + juce::String (tick).paddedLeft ('0', 6) + ".png"));
            },
            [&] (double fractionDone)
            {
                const auto percent = (int) (fractionDone * 100.0);

                if (percent != lastPercent && input.numSamples > (juce::int64) (5.0 * input.sampleRate))
                    std::cerr << "\rrendering " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;

                lastPercent = percent;
            });

        if (written.wasOk() && options.output == RenderOptions::Output::contactSheet)
            written = writePng (makeContactSheet (images, wanted), options.destination);
        else if (written.wasOk() && options.output == RenderOptions::Output::oneTick)
            written = writePng (images.getFirst(), options.destination);
        else if (written.wasOk())
        {
            options.destination.deleteRecursively();

            if (! everyTickFolder.moveFileTo (options.destination))
                written = juce::Result::fail ("cannot write " + options.destination.getFullPathName().quoted());
        }

        everyTickFolder.deleteRecursively();

        if (written.failed())
            return fail (written.getErrorMessage());

        const auto channels = options.numChannels == 1 ? "mono" : "stereo";
        std::cout << "Played " << input.description << ": " << summary.numSamples << " samples at " << input.sampleRate
                  << " Hz, " << channels << ", in blocks of " << options.blockSize << "; " << summary.numTicks << " ticks." << std::endl;

        if (summary.numDifferingSamples != 0)
            return fail ("pass-through is not bit-exact: " + juce::String (summary.numDifferingSamples) + " output samples differ from their input");

        std::cout << "Pass-through: bit-exact, every output sample equals its input." << std::endl;
        std::cout << "Wrote " << options.destination.getFullPathName() << std::endl;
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
