#include "AudioPathBenchmarks.h"
#include "DisplayBenchmarks.h"
#include "ModuleBenchmarks.h"
#include "RatioReporter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>

namespace
{
    /** The render tool on a minute of audio (or the seconds given), in audio seconds per wall second. */
    void printRenderSpeed (int seconds)
    {
        const auto folder = juce::File::createTempFile ("");
        folder.createDirectory();
        const auto input = folder.getChildFile ("input.wav");
        constexpr double sampleRate = 48000.0;

        {
            juce::AudioBuffer<float> signal (2, (int) (seconds * sampleRate));

            for (int i = 0; i < signal.getNumSamples(); ++i)
                for (int channel = 0; channel < 2; ++channel)
                    signal.setSample (channel, i, (i / 24000) % 2 == 0 ? 0.4f * std::sin ((float) i * 0.03f) : 0.0f);

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (input), sampleRate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
        }

        // --all with one PNG encoder and with one per core, side by side on the same input.
        const juce::StringArray modes[] = { { "--sheet", "12" }, { "--all", "--jobs", "1" }, { "--all" } };
        int run = 0;

        for (const auto& mode : modes)
        {
            const auto output = folder.getChildFile ("out-" + juce::String (++run) + (mode[0] == "--all" ? "" : ".png"));
            juce::StringArray arguments { QUARVELSTROM_RENDER_PATH, input.getFullPathName(), "-o", output.getFullPathName() };
            arguments.addArray (mode);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            juce::ChildProcess render;

            if (! render.start (arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
                throw std::runtime_error ("cannot start the render tool");

            const auto messages = render.readAllProcessOutput();

            if (! render.waitForProcessToFinish (600000) || render.getExitCode() != 0)
                throw std::runtime_error ("the render tool failed: " + messages.toStdString());

            std::printf ("%-46s %11.1f audio s per s\n", ("render tool, " + mode.joinIntoString (" ")).toRawUTF8(),
                         seconds / ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0));
        }

        folder.deleteRecursively();
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI initialiser; // the view's timer needs the message system

    printModuleFigures(); // first, so that the modules are loaded cold

    registerAudioPathBenchmarks();
    registerModuleBenchmarks();
    registerDisplayBenchmarks();
    benchmark::Initialize (&argc, argv);

    // Ours, after the library has taken its own: the length of the render tool's input.
    int renderSeconds = 60;

    for (int i = 1; i < argc; ++i)
        if (const juce::String argument (argv[i]); argument.startsWith ("--render_seconds="))
            renderSeconds = juce::jmax (1, argument.fromFirstOccurrenceOf ("=", false, false).getIntValue());

    RatioReporter reporter ({ { "silent", 2.0 }, { "triggering", 1.2 }, { "collecting", 1.2 }, { "view", 1.05 }, { "scope", 1.05 } });
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();

    std::printf ("\n");
    printRenderSpeed (renderSeconds);

    benchmark::Shutdown();
    return 0;
}
