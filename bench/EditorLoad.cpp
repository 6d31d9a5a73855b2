// The editor's cost in a real host: the framework's own VST3 hosting loads a built module,
// plays a sine through it in real time, and measures its process's CPU share over ten seconds
// with the editor closed and ten with it open in a real X window, with the X server's share
// beside each. Run on a private display (scripts/bench.sh does):
//     quarvelstrom_editor_load [--seconds=N] <bundle> [<bundle>...]

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
    // Loads each bundle in turn and prints CPU shares worked out from two process clocks, its own
    // and the X server's. A player thread feeds the plug-in while the main thread runs the message
    // loop, so audio and editor work go on side by side. measure reads the clocks before and after
    // a stretch of that loop; measureBundle calls it first without the editor and then with it, on
    // the same playing instance. The length, measuredMs, is set by main before the first bundle is
    // measured.
    int measuredMs = 10000;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // getrusage adds up the threads of the process, so the player's own sine is in the figure with
    // the editor closed and open alike.
    double processorSecondsOfThisProcess()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
               + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1.0e6;
    }

    /** The process of the X server of this display, which tests/support/run-with-display.sh
        started and names. */
    int findXServer()
    {
        // Zero stands for no server: the variable is unset, is not a number, or names a process
        // that is not running. main then prints the usage.
        const auto pid = juce::SystemStats::getEnvironmentVariable ("QUARVELSTROM_X_SERVER_PID", {}).getIntValue();
        return pid > 0 && juce::File ("/proc/" + juce::String (pid) + "/stat").existsAsFile() ? pid : 0;
    }

    double processorSecondsOf (int pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;
        std::getline (stat, line);
        // The process name sits in parentheses and may itself contain spaces or a closing one, so
        // the fields are split only after the last. What follows starts at field 3.
        std::istringstream fields (line.substr (line.rfind (')') + 2));
        std::string field;
        double ticks = 0.0;

        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) // utime and stime
                ticks += std::stod (field);

        // Ticks to seconds: 250 user and 50 system ticks at 100 a second make 3.0.
        return ticks / (double) sysconf (_SC_CLK_TCK);
    }

    /** The host's audio thread: a sine, one block every 512 samples of real time. */
    class RealTimePlayer
    {
    public:
        explicit RealTimePlayer (juce::AudioPluginInstance& pluginToPlay)
            : plugin (pluginToPlay)
            , thread ([this] { play(); })
        {
        }

        ~RealTimePlayer()
        {
            // play() checks the flag once a block, so the join lasts until the current block and
            // its sleep are over.
            stop = true;
            thread.join();
        }

    private:
        void play()
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration<double> (blockSize / sampleRate);
            auto next = std::chrono::steady_clock::now();

            for (juce::int64 position = 0; ! stop; position += blockSize)
            {
                // Filled again each time because the plug-in processes in place and may leave its
                // output here. Counting from position keeps the sine continuous across blocks.
                for (int i = 0; i < blockSize; ++i)
                    for (int channel = 0; channel < 2; ++channel)
                        block.setSample (channel, i, 0.5f * std::sin ((float) (position + i) * 0.03f));

                plugin.processBlock (block, midi);
                // Steps from the last deadline, not from now, so time spent processing or waking
                // late does not add up: 512 samples at 48 kHz are 10.67 ms. After a late block the
                // sleep is shorter, or none.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                std::this_thread::sleep_until (next);
            }
        }

        juce::AudioPluginInstance& plugin;
        std::atomic<bool> stop { false };
        // Last, so that the reference and the flag exist before the thread starts to use them.
        std::thread thread;
    };

    struct Share
    {
        double host, xServer;
    };

    Share measure (int xServer)
    {
        const auto hostBefore = processorSecondsOfThisProcess();
        const auto xBefore = processorSecondsOf (xServer);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (measuredMs);
        const auto seconds = measuredMs / 1000.0;
        // One second of CPU time in ten gives 10 %; several busy threads can take it past 100.
        return { 100.0 * (processorSecondsOfThisProcess() - hostBefore) / seconds,
                 100.0 * (processorSecondsOf (xServer) - xBefore) / seconds };
    }

    bool measureBundle (const juce::String& bundle, int xServer)
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat (0)->findAllTypesForFile (found, bundle);
        juce::String error;

        std::unique_ptr<juce::AudioPluginInstance> plugin;

        // Only a bundle with exactly one plug-in type is loaded; otherwise the pointer stays null.
        if (found.size() == 1)
            plugin = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);

        if (plugin == nullptr)
        {
            std::printf ("cannot load %s: %s\n", bundle.toRawUTF8(), error.toRawUTF8());
            return false;
        }

        plugin->prepareToPlay (sampleRate, blockSize);
        // Declared after the plug-in, so on return the thread is joined before the plug-in is
        // destroyed.
        const RealTimePlayer player (*plugin);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        const auto closed = measure (xServer);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        juce::DocumentWindow window ("Quarvelstrom", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        const auto open = measure (xServer);

        // The window does not own the editor, so it lets go of it first. The processor is told
        // next, so that it keeps no pointer to an editor about to be deleted.
        window.clearContentComponent();
        plugin->editorBeingDeleted (editor.get());
        editor.reset();

        std::printf ("%s\n  editor closed: host %5.1f %% of a core, X server %5.1f %%\n  editor open:   host %5.1f %% of a core, X server %5.1f %%\n",
                     bundle.toRawUTF8(), closed.host, closed.xServer, open.host, open.xServer);
        return true;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    const auto xServer = findXServer();
    juce::StringArray bundles;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        // Text that is not a number gives 0, which the check below turns into the usage message.
        if (argument.startsWith ("--seconds="))
            measuredMs = 1000 * argument.fromFirstOccurrenceOf ("=", false, false).getIntValue();
        else
            bundles.add (argument);
    }

    if (bundles.isEmpty() || measuredMs <= 0 || xServer == 0)
    {
        std::printf ("usage: %s [--seconds=N] <bundle>... on a display that tests/support/run-with-display.sh started\n", argv[0]);
        return 1;
    }

    std::printf ("\nCPU share with a sine playing in real time, %d s each, through the framework's VST3 hosting\n", measuredMs / 1000);

    for (const auto& bundle : bundles)
        if (! measureBundle (bundle, xServer))
            return 1;

    return 0;
}
