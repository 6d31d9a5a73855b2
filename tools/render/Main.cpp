/*
 * Plays an audio input through the scope's renderer and writes what it shows as images or a film.
 * main either becomes the decoder's child process or hands the arguments to run, which parses
 * them, opens the input, has makeOutput build the kind of output asked for and plays the input,
 * with callbacks feeding pictures and sound to that output. Signals, write errors and input errors
 * do not end the run on the spot: they wait in a flag or a result that later steps consult. The
 * output is finished only after an undisturbed play, and kept only once the checks have passed.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include "AudioInput.h"
#include "ContactSheetOutput.h"
#include "EveryTickOutput.h"
#include "FilmOutput.h"
#include "OneTickOutput.h"
#include "QuarvelstromAudioProcessorEditor.h"
#include "RenderOptions.h"
#include "WorkerPool.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <cstring>
#include <iostream>
#include <limits>
#include <thread>
#include <unistd.h>

namespace
{
    // A signal's number is added to exitOnSignal, so SIGINT (2) ends the run with 130 and SIGTERM
    // (15) with 143.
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

    // Only async-signal-safe work is allowed in a handler, so it just stores the number; run, the
    // decoder's callback and the watcher thread poll it.
    extern "C" void noteInterruption (int signal)
    {
        interruptingSignal = signal;
    }

    void catchInterruptions()
    {
        // SA_RESTART lets a blocked system call such as read resume after the handler instead of
        // failing with EINTR. The handler stays installed, so a second Ctrl-C stores the number
        // again and does not kill the process before it has cleaned up.
        struct sigaction action = {};
        action.sa_handler = noteInterruption;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);

        for (auto signal : { SIGINT, SIGTERM, SIGHUP })
            sigaction (signal, &action, nullptr);
    }

    //==============================================================================
    /** A bar with the rate and the time left, redrawn at most ten times a second, on a
        terminal only: a log or a pipe gets the final summary alone. Without a length to
        expect, it counts the audio played. Once the audio has played, the bar names the
        last step of the run (a film's join) until it is done; the time left is never 0
        while work remains. */
    class ProgressBar
    {
    public:
        ProgressBar (juce::int64 expectedSamples, double rate)
            : onTerminal (isatty (STDERR_FILENO) != 0)
            , expected (expectedSamples)
            , sampleRate (rate)
        {
        }

        void show (juce::int64 played)
        {
            if (onTerminal && juce::Time::getMillisecondCounterHiRes() - lastDrawn >= 100.0)
                draw (played, {}, false);
        }

        // Skips the 100 ms limit that show keeps, since the step's name has to appear before the
        // step starts. An empty step leaves the bar as it was.
        void showLastStep (juce::int64 played, const juce::String& step)
        {
            if (onTerminal && step.isNotEmpty())
                draw (played, step, false);
        }

        void finish (juce::int64 played)
        {
            if (onTerminal)
                draw (played, {}, true);
        }

    private:
        /** The bar, and what is left: the time, or the last step once it is named. */
        void draw (juce::int64 played, const juce::String& lastStep, bool done)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            lastDrawn = now;
            const auto seconds = (double) played / sampleRate;
            // Seconds of audio per second of wall time: 60 s played in 2 s gives 30x. The floor of
            // 1 ms prevents a division by zero when a draw follows construction at once.
            const auto rate = seconds / juce::jmax (0.001, (now - started) / 1000.0);
            std::cerr << "\r";

            if (expected > 0)
            {
                // A run that is not done is never at 100%.
                constexpr int width = 30;
                // Clamped because the length is only a hint and more samples may be played than it
                // said. At 0.99 the bar fills (int) 29.7 = 29 of its 30 marks, so the last one
                // waits for finish.
                const auto fraction = juce::jlimit (0.0, done ? 1.0 : 0.99, (double) played / (double) expected);
                const auto filled = (int) (fraction * width);
                std::cerr << "[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                          << (int) (fraction * 100.0) << "%  ";
            }

            std::cerr << ScopeRenderer::describeSeconds (seconds) << " played, " << juce::roundToInt (rate) << "x real time";

            // The time left is the remaining audio divided by the rate: 4800000 samples at 48000
            // Hz are 100 s, which at 20x leaves 5 s. Past the expected length the difference is
            // negative and the lower bound of 1 holds.
            if (lastStep.isNotEmpty())
                std::cerr << "; " << lastStep << "...";
            else if (! done && expected > 0)
                std::cerr << ", " << juce::jmax (1, juce::roundToInt ((double) (expected - played) / sampleRate / juce::jmax (1.0, rate))) << " s left";

            // The line stays open until the run is done, so that the next carriage return draws
            // over it; the two spaces cover the end of a slightly longer line.
            std::cerr << "  " << (done ? "\n" : "") << std::flush;
        }

        const bool onTerminal;
        const juce::int64 expected;
        const double sampleRate;
        const double started = juce::Time::getMillisecondCounterHiRes();
        double lastDrawn = 0.0;
    };

    //==============================================================================
    juce::Result makeOutput (const RenderOptions& options, const AudioInput& input, const ScopeRenderer& renderer, int numChannels,
                             std::unique_ptr<WorkerPool>& workers, std::unique_ptr<TickOutput>& result)
    {
        using Output = RenderOptions::Output;
        std::unique_ptr<RenderOutput> destination;
        // A folder for --all, a single file for the rest, films included. A failure returns before
        // any worker pool is made.
        const auto prepared = options.output == Output::everyTick ? RenderOutput::forFolder (options.destination, destination)
                                                                  : RenderOutput::forImage (options.destination, options.input, destination);

        if (prepared.failed())
            return prepared;

        // What the input is expected to hold; a long film's parts are sized for when nothing says.
        constexpr double secondsWhenUnknown = 600.0;
        // A negative hint means an unknown length. A film is then sized for 600 s, at 48000 Hz
        // 28800000 samples, while expectedTicks becomes -1, so the contact sheet is not handed a
        // guess.
        const auto expectedSamples = input.getLengthHint() >= 0 ? input.getLengthHint()
                                                                : (juce::int64) (secondsWhenUnknown * input.getSampleRate());
        const auto expectedTicks = input.getLengthHint() >= 0 ? renderer.getNumTicks (input.getLengthHint()) : -1;

        switch (options.output)
        {
            case Output::contactSheet:
                result = std::make_unique<ContactSheetOutput> (std::move (destination), renderer, options.sheetTicks, expectedTicks);
                return juce::Result::ok();

            case Output::oneTick:
                result = std::make_unique<OneTickOutput> (std::move (destination), renderer, options.atSeconds);
                return juce::Result::ok();

            case Output::everyTick:
                // The pool goes into the caller's pointer, so it outlives this function as the
                // output built on it does.
                workers = std::make_unique<WorkerPool> (options.jobs);
                result = std::make_unique<EveryTickOutput> (std::move (destination), renderer, *workers);
                return juce::Result::ok();

            case Output::video:
                break;
        }

        workers = std::make_unique<WorkerPool> (VideoEncoder::getNumWorkers (options.jobs));

        VideoEncoder::Format format;
        format.width = renderer.getImageSize().x;
        format.height = renderer.getImageSize().y;
        format.sampleRate = input.getSampleRate();
        format.numChannels = numChannels;
        format.container = options.destination.getFileExtension().substring (1).toLowerCase();
        format.lossless = options.lossless;
        format.numCpus = options.jobs;
        format.numSamples = expectedSamples;
        format.numFrames = renderer.getNumTicks (expectedSamples) + 1; // and the editor as it opens
        return FilmOutput::start (std::move (destination), renderer, format, *workers, result);
    }

    //==============================================================================
    int run (const juce::StringArray& arguments)
    {
        RenderOptions options;
        const auto parsed = RenderOptions::parse (arguments, options);

        if (parsed.failed())
            return fail (parsed.getErrorMessage(), exitUsage);

        if (options.showHelp || options.showVersion)
        {
            std::cout << (options.showHelp ? RenderOptions::getHelpText() : RenderOptions::getVersionText());
            return 0;
        }

        catchInterruptions();

        // The input: the decoder's process, which streams the file as it plays.
        const DecoderProcess::Callbacks decoderCallbacks { tell, [] { return interruptingSignal != 0; } };
        // Without a file, the test signal is mono only on request and stereo otherwise. With one,
        // the decoder gets tell for its messages and a check through which it can see an
        // interruption.
        auto input = options.input == juce::File() ? std::make_unique<AudioInput> (options.numChannels == 1 ? 1 : 2)
                                                   : std::make_unique<AudioInput> (options.input, decoderCallbacks);

        // Call this only while no output exists or after it has been destroyed, since the message
        // says its files are gone. The empty line ends a progress bar left open.
        auto interrupted = [] {
            const int signal = interruptingSignal;
            std::cerr << std::endl;
            return fail ("interrupted by signal " + juce::String (signal) + "; removed what this run had written", exitOnSignal + signal);
        };

        // Tested before the input's error, so that an interruption during opening is reported as
        // one and not as a bad file.
        if (interruptingSignal != 0)
            return interrupted();

        if (input->getError().failed())
            return fail (input->getError().getErrorMessage());

        // A host offers the plug-in only on mono and stereo tracks; the scope watches the first channel.
        const auto numChannels = options.numChannels != 0 ? options.numChannels : (input->getNumChannels() == 1 ? 1 : 2);

        if (input->getNumChannels() > 2)
            tell (input->getDescription() + " has " + juce::String (input->getNumChannels())
                  + " channels; its first " + (numChannels == 1 ? "one is" : "two are") + " played, and the scope watches the first");

        // The player, what the run makes, and the workers that paint for outputs of many pictures.
        ScopeRenderer renderer (numChannels, input->getSampleRate(), options.blockSize);
        renderer.setImageScale (options.scale, options.size);
        // Locals are destroyed in reverse order, so output goes first, while the workers and the
        // renderer it was given still exist. Keep these declarations in this order.
        std::unique_ptr<WorkerPool> workers;
        std::unique_ptr<TickOutput> output;

        if (const auto made = makeOutput (options, *input, renderer, numChannels, workers, output); made.failed())
            return fail (made.getErrorMessage());

        // Holds the first failure: the callbacks below stop writing once it is set, and
        // keepPlaying then ends the play, so a later success cannot hide it.
        auto written = juce::Result::ok();
        ProgressBar progress (input->getLengthHint(), input->getSampleRate());

        ScopeRenderer::Callbacks played;
        played.wantsFrame = [&] (int tick) { return output->wantsFrame (tick); };
        played.tickShown = [&] (int tick, const ScopeRenderer::Frame& frame) {
            if (written.wasOk())
                written = output->addFrame (tick, frame);
        };
        played.blockPlayed = [&] (const juce::AudioBuffer<float>& block) {
            if (written.wasOk())
                written = output->addSound (block);
        };
        played.keepPlaying = [&] (juce::int64 samplesPlayed) {
            progress.show (samplesPlayed);
            return written.wasOk() && interruptingSignal == 0;
        };
        output->tell = tell;

        const auto summary = renderer.play ([&] (juce::AudioBuffer<float>& block) { return input->read (block); }, played);

        // What is left to make (a film's join, the last pictures) stops as soon as the run is interrupted.
        std::atomic<bool> finished { false };
        // The signal handler cannot cancel anything itself, so this thread polls the flag every 10
        // ms and calls cancel while finish may be blocking the main thread. Nothing may return
        // between here and the join: destroying a joinable std::thread terminates the program.
        std::thread watcher ([&] {
            while (! finished && interruptingSignal == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

            if (! finished)
                output->cancel();
        });

        if (interruptingSignal == 0 && written.wasOk() && input->getError().wasOk())
        {
            const auto inputName = options.input == juce::File() ? juce::String ("the input") : options.input.getFullPathName().quoted();
            const auto inputSeconds = (double) summary.numSamples / input->getSampleRate();

            // At 48000 Hz, 1200 samples last 25 ms, so no tick is reached and there is no picture
            // to write. These checks come before finish, so a play that fails one is never
            // completed into an output.
            if (summary.numTicks == 0)
                written = juce::Result::fail (inputName + " is shorter than one display tick (33 ms): it lasts " + ScopeRenderer::describeSeconds (inputSeconds));
            else if (summary.numTicks == std::numeric_limits<int>::max() - 1)
                written = juce::Result::fail (inputName + " lasts more ticks than the tool can number");
            else if (summary.numDifferingSamples != 0)
                written = juce::Result::fail ("pass-through is not bit-exact: " + juce::String (summary.numDifferingSamples)
                                              + " output samples differ from their input");
            else
            {
                progress.showLastStep (summary.numSamples, output->describeLastStep());
                written = output->finish (summary);
            }

            if (written.wasOk())
                progress.finish (summary.numSamples);
        }

        // Set before the join: otherwise the watcher would loop until a signal came, and the join
        // would wait with it.
        finished = true;
        watcher.join();

        // An interruption is judged first, since cancelling can leave a failure in written that is
        // only its consequence. The output is destroyed before the message that reports the
        // removal.
        if (interruptingSignal != 0)
        {
            output.reset();
            return interrupted();
        }

        // written may still be ok when the input broke off, because finish was skipped, so the
        // input's error needs a test of its own.
        if (input->getError().failed())
            return fail (input->getError().getErrorMessage());

        if (written.failed())
            return fail (written.getErrorMessage(), output->failedOnUsage ? exitUsage : exitFailure);

        // Reached only when the play, the checks and finish have all succeeded; the failing
        // returns above destroy the output without this call.
        output->keep();

        const auto layout = numChannels == 1 ? "mono" : "stereo";
        std::cout << "Played " << input->getDescription() << ": " << summary.numSamples << " samples at " << input->getSampleRate()
                  << " Hz, " << layout << ", in blocks of " << options.blockSize << "; " << summary.numTicks << " ticks." << std::endl;
        std::cout << "Pass-through: bit-exact, every output sample equals its input." << std::endl;
        std::cout << "Wrote " << output->getTarget().getFullPathName() << std::endl;
        return 0;
    }
}

#if QUARVELSTROM_DECODER_FAULTS
/** A test build's decoder misbehaves as a faulty codec would, on request. */
static void makeDecoderFault()
{
    // With the variable unset the string is empty and no branch matches, so the decoder runs as
    // usual. The spin loop's counter is volatile so that the compiler cannot drop the loop.
    const juce::String fault (getenv ("QUARVELSTROM_DECODER_FAULT"));

    if (fault == "crash")
        std::raise (SIGSEGV);
    else if (fault == "open")
        ::open ("/etc/hostname", O_RDONLY);
    else if (fault == "socket")
        ::socket (AF_UNIX, SOCK_STREAM, 0);
    else if (fault == "spin")
        for (volatile int i = 0;; i = i + 1)
        {}
    else if (fault == "stop")
        std::raise (SIGSTOP); // until the test has changed the file under it
}
#else
// Shares its name with the test build's function, so main can pass it to runChild in either build.
static constexpr std::nullptr_t makeDecoderFault = nullptr;
#endif

int main (int argc, char** argv)
{
    // The decoder's process is this program too, started with a first argument of its own.
    if (argc > 1 && std::strcmp (argv[1], DecoderProcess::childArgument) == 0)
        return DecoderProcess::runChild (argc, argv, makeDecoderFault);

    // Made after the child's branch, so the decoder's process does not set up JUCE's GUI here, and
    // destroyed only after run has returned and its renderer and output are gone.
    juce::ScopedJuceInitialiser_GUI initialiser;
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return run (arguments);
}
