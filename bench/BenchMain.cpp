#include "AudioPathBenchmarks.h"
#include "DisplayBenchmarks.h"
#include "ModuleBenchmarks.h"
#include "RatioReporter.h"

#include "display/QuarvelstromAudioProcessorEditor.h"
#include "processor/QuarvelstromAudioProcessor.h"
#include "support/MessageLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>

namespace
{
    double processorSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
               + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1.0e6;
    }

    /** An open editor in a real window for ten seconds, with its real timer: the share of one core it takes. */
    void printEditorLoad()
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        {
            std::printf ("%-46s %s\n", "open editor, share of one core", "skipped: no X display (run under scripts/bench.sh)");
            return;
        }

        QuarvelstromAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::DocumentWindow window ("Quarvelstrom", juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        runMessageLoopFor (1000);

        // A frame every tick, as with a loud signal, so that every tick paints a new trace.
        std::atomic<bool> stop { false };
        std::thread audio ([&] {
            juce::AudioBuffer<float> block (2, 512);

            for (int i = 0; ! stop; ++i)
            {
                for (int s = 0; s < 512; ++s)
                    block.setSample (0, s, 0.5f * std::sin ((float) (i * 512 + s) * 0.03f));

                juce::MidiBuffer midi;
                processor.processBlock (block, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });

        constexpr int measuredMs = 10000;
        const auto before = processorSeconds();
        runMessageLoopFor (measuredMs);
        const auto used = processorSeconds() - before;
        stop = true;
        audio.join();

        std::printf ("%-46s %13.1f %%  (message thread and audio feeder, 10 s, real timer)\n", "open editor, share of one core",
                     100.0 * used / (measuredMs / 1000.0));
        window.clearContentComponent();
    }

    /** The render tool on a minute of audio, in audio seconds per wall second. */
    void printRenderSpeed()
    {
        const auto folder = juce::File::createTempFile ("");
        folder.createDirectory();
        const auto input = folder.getChildFile ("minute.wav");
        constexpr double sampleRate = 48000.0;

        {
            juce::AudioBuffer<float> signal (2, (int) (60 * sampleRate));

            for (int i = 0; i < signal.getNumSamples(); ++i)
                for (int channel = 0; channel < 2; ++channel)
                    signal.setSample (channel, i, (i / 24000) % 2 == 0 ? 0.4f * std::sin ((float) i * 0.03f) : 0.0f);

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (input), sampleRate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
        }

        for (auto mode : { juce::StringArray { "--sheet", "12" }, juce::StringArray { "--all" } })
        {
            juce::StringArray arguments { QUARVELSTROM_RENDER_PATH, input.getFullPathName(), "-o", folder.getChildFile ("out").getFullPathName() };
            arguments.addArray (mode);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            juce::ChildProcess render;

            if (render.start (arguments, 0) && render.waitForProcessToFinish (600000) && render.getExitCode() == 0)
                std::printf ("%-46s %11.1f audio s per s\n", ("render tool, " + mode[0]).toRawUTF8(),
                             60.0 / ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0));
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

    RatioReporter reporter ({ { "silent", 2.0 }, { "triggering", 1.2 }, { "collecting", 1.2 }, { "view", 1.05 }, { "scope", 1.05 } });
    benchmark::RunSpecifiedBenchmarks (&reporter);
    const auto missed = reporter.printRatios();

    std::printf ("\n");
    printEditorLoad();
    printRenderSpeed();
    std::printf ("\n%d figure(s) missed their goal.\n", missed);

    benchmark::Shutdown();
    return 0;
}
