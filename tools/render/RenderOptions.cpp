#include "RenderOptions.h"

namespace
{
    bool parseInteger (const juce::String& text, int minimum, int maximum, int& result)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
            return false;

        result = text.getIntValue();
        return result >= minimum && result <= maximum;
    }

    bool parseSeconds (const juce::String& text, double& result)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
            return false;

        result = text.getDoubleValue();
        return std::isfinite (result);
    }
}

juce::Result RenderOptions::parse (const juce::StringArray& arguments, RenderOptions& options)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        auto value = [&]() -> juce::String
        {
            return i + 1 < arguments.size() ? arguments[++i] : juce::String();
        };

        if (argument == "-h" || argument == "--help")
        {
            options.showHelp = true;
        }
        else if (argument == "-o" || argument == "--output")
        {
            const auto path = value();

            if (path.isEmpty())
                return juce::Result::fail ("--output needs a path");

            options.destination = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            options.destinationGiven = true;
        }
        else if (argument == "--block-size")
        {
            if (! parseInteger (value(), 1, maxBlockSize, options.blockSize))
                return juce::Result::fail ("--block-size needs a whole number from 1 to " + juce::String (maxBlockSize));
        }
        else if (argument == "--channels")
        {
            const auto layout = value();

            if (layout == "mono")
                options.numChannels = 1;
            else if (layout == "stereo")
                options.numChannels = 2;
            else
                return juce::Result::fail ("--channels needs \"mono\" or \"stereo\"");
        }
        else if (argument == "--sheet")
        {
            options.output = Output::contactSheet;

            if (! parseInteger (value(), 1, 100, options.sheetTicks))
                return juce::Result::fail ("--sheet needs a number of ticks from 1 to 100");
        }
        else if (argument == "--at")
        {
            options.output = Output::oneTick;

            if (! parseSeconds (value(), options.atSeconds))
                return juce::Result::fail ("--at needs a time in seconds, such as 1.5");
        }
        else if (argument == "--all")
        {
            options.output = Output::everyTick;
        }
        else if (argument.startsWith ("-"))
        {
            return juce::Result::fail ("unknown option " + argument.quoted() + " (see --help)");
        }
        else if (options.input == juce::File())
        {
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
        }
        else
        {
            return juce::Result::fail ("only one input file can be given");
        }
    }

    if (options.output == Output::everyTick && ! options.destinationGiven)
        options.destination = juce::File::getCurrentWorkingDirectory().getChildFile ("scope-ticks");

    return juce::Result::ok();
}

juce::String RenderOptions::getHelpText()
{
    return R"(Usage: quarvelstrom-render [options] [INPUT]

Plays audio through the Quarvelstrom plug-in as a host would, block by block, and
writes what its editor shows, as 400 x 300 PNG images. The scope's display ticks
every 33 ms of audio time, so the picture for tick n is what the plug-in shows
33 * n ms into playback; rendering runs much faster than real time.

INPUT is a WAV or AIFF file. Without one, a built-in test signal is played: sine
and sawtooth bursts of different levels with silence between them.

Output (one of):
  --sheet N          a contact sheet of N evenly spaced ticks in one PNG (default, N = 12)
  --at SECONDS       the one tick showing at that time of playback
  --all              every tick, as numbered PNGs in a folder
  -o, --output PATH  where to write: a PNG file, or a folder for --all
                     (default scope.png, or scope-ticks/ for --all)

Host settings:
  --block-size N     samples per block, 1 to 8192 (default 512)
  --channels LAYOUT  mono or stereo (default stereo)

  -h, --help         show this text

The tool checks that the plug-in's output equals its input sample for sample and
says so. Progress goes to stderr. Nothing is written until the rendering has
succeeded, so a failed run leaves no partial output.

Exit status: 0 on success; 1 when the input cannot be read or decoded, the output
cannot be written, or the pass-through is not bit-exact; 2 for a bad command line.
)";
}
