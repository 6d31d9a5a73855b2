/*
 * Runs a decoder in a child process and turns the messages it writes to a pipe into samples, notes
 * and one final error. The parent calls start, then readFormat until it succeeds, then read until
 * it returns 0; both draw on nextMessage, which frames what readExactly collects. In the child,
 * launch arranges the descriptors and runChild feeds Decoder's output through ChildSink and
 * StreamWriter to the same pipe. The flags ended, interrupted and reaped carry the outcome between
 * these methods, so a helper that returns false leaves its reason there.
 */
#include "DecoderProcess.h"

#include "Decoder.h"
#include "Sandbox.h"
#include "SystemCalls.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <utility>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Bounds how late a stop request is noticed while the pipe is quiet; waitForExit sleeps a
    // quarter of it, 5000 microseconds, between its checks.
    constexpr int pollMs = 20;
    constexpr int pipeBytes = 1 << 20;
    // The longest container name the parent accepts behind the format fields; a longer one makes
    // the whole message malformed.
    constexpr uint32_t maxNameBytes = 64;

    //==============================================================================
    /** The decoder's side of the stream. */
    class StreamWriter : public Decoder::Sink
    {
    public:
        explicit StreamWriter (int fd)
            : stream (fd)
        {}

        bool format (const DecodedStream::FormatFields& fields, const juce::String& container) override
        {
            // Kept because audio() needs it to turn frames into bytes, so format() has to come
            // first. With two sent channels, 512 frames become 512 * 2 * 4 = 4096 bytes.
            numSent = fields.numSent;
            return send (DecodedStream::format, &fields, sizeof (fields), container);
        }

        bool audio (const float* interleaved, int numFrames) override
        {
            return send (DecodedStream::audio, interleaved, (size_t) numFrames * (size_t) numSent * sizeof (float), {});
        }

        bool note (const juce::String& text) override { return send (DecodedStream::note, nullptr, 0, text); }

        void end (bool failed, juce::int64 numFrames, const juce::String& reason) override
        {
            const DecodedStream::EndFields fields { failed ? 1 : 0, numFrames };
            send (DecodedStream::end, &fields, sizeof (fields), reason);
        }

    private:
        // Writes one message: a kind byte, a four-byte payload size in the machine's own byte
        // order, then the fields and the text. The size must equal what follows exactly, since the
        // parent finds the next header by it alone.
        bool send (uint8_t kind, const void* fields, size_t fieldsSize, const juce::String& text)
        {
            // The cut is by bytes, so it can split a multi-byte character; printable() on the
            // parent's side copes with that.
            const auto textSize = juce::jmin ((size_t) DecodedStream::maxTextBytes, text.getNumBytesAsUTF8());
            const auto size = (uint32_t) (fieldsSize + textSize);
            char header[DecodedStream::headerSize];
            header[0] = (char) kind;
            std::memcpy (header + 1, &size, sizeof (size));

            // The first failed write ends the chain, and the false result tells the decoder that
            // the stream is no longer taken.
            return SystemCalls::writeAll (stream, header, sizeof (header)) == 0
                   && SystemCalls::writeAll (stream, fields, fieldsSize) == 0
                   && SystemCalls::writeAll (stream, text.toRawUTF8(), textSize) == 0;
        }

        int stream, numSent = 1;
    };

    /** The decoder's sink, which calls a hook of the program's after the first block. */
    class ChildSink : public Decoder::Sink
    {
    public:
        ChildSink (StreamWriter& writerToUse, std::function<void()> hook)
            : writer (writerToUse)
            , afterFirstBlock (std::move (hook))
        {}

        bool format (const DecodedStream::FormatFields& fields, const juce::String& container) override
        {
            return writer.format (fields, container);
        }

        bool audio (const float* interleaved, int numFrames) override
        {
            const auto sent = writer.audio (interleaved, numFrames);

            // The exchange empties the member before the call, so the hook runs at most once, and
            // only after the block has been handed to the pipe.
            if (auto hook = std::exchange (afterFirstBlock, nullptr))
                hook();

            return sent;
        }

        bool note (const juce::String& text) override { return writer.note (text); }
        void end (bool failed, juce::int64 numFrames, const juce::String& reason) override { writer.end (failed, numFrames, reason); }

    private:
        StreamWriter& writer;
        std::function<void()> afterFirstBlock;
    };

    /** A line from the decoder as the user may see it: no control characters of a terminal,
        and valid UTF-8 (the framework's reader would run past the end of a broken sequence). */
    juce::String printable (const char* text, size_t size)
    {
        // Validity is judged for the whole text: a single broken sequence turns every byte from
        // 0x80 up into a question mark, while plain ASCII stays readable. A valid text keeps its
        // accented letters.
        const auto isValid = juce::CharPointer_UTF8::isValidString (text, (int) size);
        std::string line (text, size);

        for (auto& byte : line)
            if ((uint8_t) byte < 0x20 || byte == 0x7f || ((uint8_t) byte >= 0x80 && ! isValid))
                byte = '?';

        return juce::String::fromUTF8 (line.data(), (int) line.size());
    }
}

//==============================================================================
DecoderProcess::DecoderProcess (const juce::String& fileName, Callbacks callbacksToUse, double silenceLimit)
    : name (fileName)
    , callbacks (std::move (callbacksToUse))
    , maxSilenceSeconds (silenceLimit)
{
}

DecoderProcess::~DecoderProcess()
{
    // Both conditions matter. After a failed fork pid is -1, and kill(-1) would signal every
    // process the user may signal; once the child is reaped, its number may belong to another
    // process.
    if (pid > 0 && ! reaped)
    {
        ::kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }

    if (stream >= 0)
        ::close (stream);
}

juce::Result DecoderProcess::start (int fileDescriptor, const juce::String& name, Callbacks callbacks,
                                    std::unique_ptr<DecoderProcess>& result)
{
    char executable[PATH_MAX] {};
    // readlink adds no terminator. Reading one byte less than the zeroed array holds leaves a zero
    // at the end, which execve needs.
    const auto length = readlink ("/proc/self/exe", executable, sizeof (executable) - 1);

    if (length <= 0)
        return juce::Result::fail ("cannot start the decoder: this program's own file cannot be found (" + SystemCalls::describe (errno) + ")");

    // Prepared before the fork: after it, the child makes only calls that are safe there.
    const auto displayName = name.toStdString();
    // The pointers borrow from displayName, which must stay alive and unchanged until the fork.
    // The name ends up as argv[2], where runChild expects it.
    std::vector<char*> arguments { const_cast<char*> ("quarvelstrom-render"), const_cast<char*> (childArgument),
                                   const_cast<char*> (displayName.c_str()), nullptr };

    // An empty environment, but for the C library's fatal messages, which go to the standard
    // error instead of the terminal it would open; and the fault a test's decoder is to make.
    char fatalToStandardError[] = "LIBC_FATAL_STDERR_=1";
    std::vector<char*> environment { fatalToStandardError };
    // The string must outlive the environment vector, which stores only a pointer into it.
    auto fault = juce::String ("QUARVELSTROM_DECODER_FAULT=") + juce::SystemStats::getEnvironmentVariable ("QUARVELSTROM_DECODER_FAULT", {});
    environment.push_back (const_cast<char*> (fault.toRawUTF8()));
    environment.push_back (nullptr);
    const auto devNull = ::open ("/dev/null", O_RDWR | O_CLOEXEC);

    if (devNull < 0)
        return juce::Result::fail ("cannot start the decoder: /dev/null: " + SystemCalls::describe (errno));

    std::unique_ptr<DecoderProcess> process (new DecoderProcess (name, std::move (callbacks), defaultMaxSilenceSeconds));

    // On success execve does not return. If it fails, the lambda returns and launch ends the child
    // with code 0, so the failure surfaces in readFormat as a decoder that stopped, not here.
    const auto launched = process->launch (fileDescriptor, devNull, [&] { execve (executable, arguments.data(), environment.data()); });

    ::close (devNull);

    if (launched.failed())
        return launched;

    result = std::move (process);
    return juce::Result::ok();
}

juce::Result DecoderProcess::startWith (std::function<void (int)> child, const juce::String& name, Callbacks callbacks,
                                        double maxSilenceSeconds, std::unique_ptr<DecoderProcess>& result)
{
    std::unique_ptr<DecoderProcess> process (new DecoderProcess (name, std::move (callbacks), maxSilenceSeconds));

    // No exec happens here: the function runs in the forked copy of this program. The two -1
    // arguments mean that no file is passed and that the standard streams stay those of the
    // parent.
    if (auto launched = process->launch (-1, -1, [&child] { child (Sandbox::streamDescriptor); }); launched.failed())
        return launched;

    result = std::move (process);
    return juce::Result::ok();
}

// Creates the pipe and forks. The child's branch never returns to the caller; the parent keeps the
// read end in stream and the child's number in pid, both released by the destructor.
juce::Result DecoderProcess::launch (int fileToPass, int devNull, const std::function<void()>& inChild)
{
    int ends[2];

    if (pipe2 (ends, O_CLOEXEC) != 0)
        return juce::Result::fail ("cannot start the decoder: " + SystemCalls::describe (errno));

    // Room for a few of its blocks at once, so that the two processes take turns less often
    // (the system may give less; any size works).
    fcntl (ends[0], F_SETPIPE_SZ, pipeBytes);

    const auto parent = getpid();
    pid = fork();

    if (pid == 0)
    {
        // The file and the stream's end go to their places, the standard streams to /dev/null,
        // and every other descriptor is closed.
        const auto streamEnd = fcntl (ends[1], F_DUPFD, 10);
        // Copies at 10 or above come first so that a dup2 onto a fixed number cannot overwrite a
        // descriptor still to be moved. They also avoid a dup2 of a number onto itself, which
        // would leave its close-on-exec flag set.
        const auto file = fileToPass >= 0 ? fcntl (fileToPass, F_DUPFD, 10) : -1;

        if (devNull >= 0)
            for (auto standard : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
                dup2 (devNull, standard);

        if (file >= 0)
            dup2 (file, Sandbox::fileDescriptor);

        // A descriptor made by dup2 has no close-on-exec flag, so it survives execve. The next
        // call closes everything above it, which is why this must be the highest number that is
        // kept.
        dup2 (streamEnd, Sandbox::streamDescriptor);
        close_range (Sandbox::streamDescriptor + 1, ~0U, 0);

        // The decoder dies with the tool, however the tool ends.
        prctl (PR_SET_PDEATHSIG, SIGKILL);

        // If the parent died between the fork and the prctl, no death signal will come. A changed
        // parent number, compared with the one taken before the fork, reveals that case.
        if (getppid() != parent)
            _exit (1);

        // A signal mask survives both fork and exec, so signals the calling thread had blocked
        // would stay blocked in the decoder.
        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);
        inChild();
        _exit (0);
    }

    // Saved first because close may overwrite it. The parent must then close its copy of the write
    // end, or reading would never see the end of the stream when the child exits.
    const auto forkError = errno;
    ::close (ends[1]);
    stream = ends[0];

    if (pid < 0)
        return juce::Result::fail ("cannot start the decoder: " + SystemCalls::describe (forkError));

    return juce::Result::ok();
}

//==============================================================================
juce::Result DecoderProcess::fail (const juce::String& reason)
{
    // Setting ended makes later calls of readFormat and read return without touching the pipe. The
    // child is not stopped here; callers or the destructor see to that.
    error = juce::Result::fail ("cannot decode " + name + ": " + reason);
    ended = true;
    return error;
}

// Reads the status that waitpid stored, so it is meaningful once the child has been reaped.
juce::String DecoderProcess::describeExit()
{
    if (WIFSIGNALED (status))
        return "signal " + juce::String (WTERMSIG (status));

    return "exit code " + juce::String (WEXITSTATUS (status));
}

bool DecoderProcess::waitForExit()
{
    // The allowance starts afresh here, apart from any silence readExactly has already measured.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + maxSilenceSeconds * 1000.0;

    while (! reaped)
    {
        // WNOHANG keeps the loop responsive to shouldStop. An interrupted waitpid is no failure:
        // it falls through to the remaining checks and is tried again.
        if (const auto done = waitpid (pid, &status, WNOHANG); done == pid)
            reaped = true;
        else if (done < 0 && errno != EINTR)
            return false;
        else if (callbacks.shouldStop != nullptr && callbacks.shouldStop())
            return interrupted = true, false;
        else if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        else
            usleep (pollMs * 1000 / 4);
    }

    return true;
}

juce::Result DecoderProcess::malformed()
{
    ::kill (pid, SIGKILL);
    // The kill has to come before this wait: a child blocked on a full pipe would otherwise never
    // exit, and the wait would last until its limit.
    waitForExit();
    return fail ("the decoder sent a malformed stream after " + juce::String (numDecoded) + " samples");
}

juce::Result DecoderProcess::stopped()
{
    // An interruption is the caller's own wish, so no failure is recorded for it.
    if (interrupted)
        return error;

    // A child that has already exited but is not yet reaped is unaffected by the kill and keeps
    // its status, so the message still names the original signal or exit code.
    if (! reaped)
    {
        ::kill (pid, SIGKILL);
        waitForExit();
    }

    return fail ("the decoder stopped (" + describeExit() + ") after " + juce::String (numDecoded) + " samples");
}

// Collects exactly numBytes across however many reads the pipe needs; zero bytes succeed at once.
// False has three meanings, told apart by the flags: interrupted for a stop request, ended for
// silence already reported through fail, and neither for the end of the stream or a read error.
bool DecoderProcess::readExactly (void* destination, size_t numBytes)
{
    auto* bytes = static_cast<char*> (destination);
    auto lastHeard = juce::Time::getMillisecondCounterHiRes();

    for (size_t done = 0; done < numBytes;)
    {
        if (callbacks.shouldStop != nullptr && callbacks.shouldStop())
            return interrupted = true, false;

        pollfd waiting { stream, POLLIN, 0 };
        const auto ready = poll (&waiting, 1, pollMs);

        if (ready == 0)
        {
            if (juce::Time::getMillisecondCounterHiRes() - lastHeard > maxSilenceSeconds * 1000.0)
            {
                ::kill (pid, SIGKILL);
                waitForExit();
                fail ("the decoder sent nothing for " + juce::String (maxSilenceSeconds) + " s and was stopped, after "
                      + juce::String (numDecoded) + " samples");
                return false;
            }

            continue;
        }

        // A failed poll is treated like a failed read, with errno still that of poll, so a signal
        // during either leads to another round.
        const auto numRead = ready < 0 ? -1 : ::read (stream, bytes + done, numBytes - done);

        if (numRead < 0 && errno == EINTR)
            continue;

        if (numRead <= 0)
            return false;

        done += (size_t) numRead;
        // Any arriving byte restarts the silence limit, so it bounds the gaps and not the whole
        // transfer.
        lastHeard = juce::Time::getMillisecondCounterHiRes();
    }

    return true;
}

bool DecoderProcess::nextMessage()
{
    char header[DecodedStream::headerSize];

    if (! readExactly (header, sizeof (header)))
        return false;

    uint32_t size = 0;
    // Copied because the size sits at offset 1, where a direct 32-bit access would be misaligned.
    std::memcpy (&size, header + 1, sizeof (size));
    kind = (uint8_t) header[0];

    // An unknown kind gets a limit of 0, so it passes only when empty, and readFormat or read then
    // rejects it.
    const auto limit = kind == DecodedStream::format  ? sizeof (DecodedStream::FormatFields) + maxNameBytes
                       : kind == DecodedStream::audio ? DecodedStream::maxPayload
                       : kind == DecodedStream::note  ? DecodedStream::maxTextBytes
                       : kind == DecodedStream::end   ? sizeof (DecodedStream::EndFields) + DecodedStream::maxTextBytes
                                                      : 0;

    // Checked before the resize, so a nonsensical size cannot make the parent allocate up to 4
    // GiB.
    if (size > limit)
    {
        malformed();
        return false;
    }

    payload.resize (size);
    return readExactly (payload.data(), size);
}

// Passes on notes until the format arrives. An end message at this point means there is nothing to
// play and becomes an error; audio before the format is malformed.
juce::Result DecoderProcess::readFormat (Format& result)
{
    while (! ended)
    {
        if (! nextMessage())
            return ended ? error : stopped();

        if (kind == DecodedStream::note)
        {
            if (callbacks.onNote != nullptr)
                callbacks.onNote (printable (payload.data(), payload.size()));
        }
        else if (kind == DecodedStream::end && payload.size() >= sizeof (DecodedStream::EndFields))
        {
            DecodedStream::EndFields fields;
            std::memcpy (&fields, payload.data(), sizeof (fields));
            const auto reason = printable (payload.data() + sizeof (fields), payload.size() - sizeof (fields));
            return fail (fields.failed != 0 && reason.isNotEmpty() ? reason : juce::String ("it holds no audio"));
        }
        else if (kind == DecodedStream::format && payload.size() >= sizeof (DecodedStream::FormatFields))
        {
            DecodedStream::FormatFields fields;
            std::memcpy (&fields, payload.data(), sizeof (fields));

            // read() divides by the frame size and indexes channels with numSent, so zero or an
            // inflated count must not get through. If maxSentChannels is 2, a six-channel file
            // must announce 2 and a mono file 1.
            if (fields.numChannels < 1 || fields.numSent != juce::jmin (fields.numChannels, DecodedStream::maxSentChannels))
                return malformed();

            format.sampleRate = fields.sampleRate;
            format.numChannels = fields.numChannels;
            format.numSent = fields.numSent;
            // Any negative hint becomes -1, leaving callers one value to test for an unknown
            // length.
            format.lengthHint = fields.lengthHint >= 0 ? fields.lengthHint : -1;
            format.container = printable (payload.data() + sizeof (fields), payload.size() - sizeof (fields));
            result = format;
            return juce::Result::ok();
        }
        else
        {
            return malformed();
        }
    }

    return error;
}

// Needs a successful readFormat first, since numSent sets the frame size. A return of 0 covers the
// normal end, an error and an interruption alike.
int DecoderProcess::read (juce::AudioBuffer<float>& block)
{
    jassert (format.numSent > 0 && block.getNumChannels() >= format.numSent && block.getNumSamples() >= DecodedStream::maxFramesPerBlock);

    while (! ended)
    {
        if (! nextMessage())
            return ended || interrupted ? 0 : (stopped(), 0);

        if (kind == DecodedStream::audio)
        {
            const auto frameBytes = sizeof (float) * (size_t) format.numSent;

            // Only whole frames are accepted, and an empty block is refused because returning 0
            // would look like the end. With two channels a frame is 8 bytes, so 4096 bytes give
            // 512 frames.
            if (payload.empty() || payload.size() % frameBytes != 0)
                return (malformed(), 0);

            const auto numFrames = (int) (payload.size() / frameBytes);
            const auto* samples = reinterpret_cast<const float*> (payload.data());

            for (int channel = 0; channel < format.numSent; ++channel)
            {
                auto* destination = block.getWritePointer (channel);

                // Separates the interleaved samples: with two channels, frame 3 of channel 1 comes
                // from samples[3 * 2 + 1], the eighth value.
                for (int i = 0; i < numFrames; ++i)
                    destination[i] = samples[i * format.numSent + channel];
            }

            // Counts frames, not individual channel values, to match the total in the end message.
            numDecoded += numFrames;
            return numFrames;
        }

        if (kind == DecodedStream::note)
        {
            if (callbacks.onNote != nullptr)
                callbacks.onNote (printable (payload.data(), payload.size()));

            continue;
        }

        if (kind != DecodedStream::end || payload.size() < sizeof (DecodedStream::EndFields))
            return (malformed(), 0);

        DecodedStream::EndFields fields;
        std::memcpy (&fields, payload.data(), sizeof (fields));

        // The decoder's own total must agree with what was received, so a lost or surplus block
        // does not pass as a complete file.
        if (fields.numFrames != numDecoded)
            return (malformed(), 0);

        const auto reason = printable (payload.data() + sizeof (fields), payload.size() - sizeof (fields));

        // The end is believed only from a decoder that then exits cleanly: a crash while it
        // tidies up may have spoiled what it sent.
        char extra;

        // Success is the bad case here: nothing may follow the end message. The expected result is
        // false with neither flag set, which means the child has closed its pipe.
        if (readExactly (&extra, 1))
            return (malformed(), 0);

        if (ended || interrupted)
            return 0;

        if (! waitForExit())
            return interrupted ? 0 : (stopped(), 0);

        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return (stopped(), 0);

        // Set before the failure is looked at, so the loop finishes whether or not fail is called.
        ended = true;

        if (fields.failed != 0)
        {
            // With no samples the reason becomes the error. After some samples it is only a note
            // and getError() stays successful, so a damaged file plays up to its fault.
            if (numDecoded == 0)
                fail (reason);
            else if (callbacks.onNote != nullptr)
                callbacks.onNote ("decoding " + name + " stopped after " + juce::String (numDecoded) + " samples (" + reason
                                  + "); only those are played");
        }
    }

    return 0;
}

//==============================================================================
int DecoderProcess::runChild (int argc, char** argv, std::function<void()> afterFirstBlock)
{
    // Returning before anything is written leaves the parent with an empty stream and the exit
    // code to report.
    if (argc < 3)
        return 1;

    // Made before the sandbox is entered, so that a problem reported by Sandbox::enter can travel
    // to the parent as a note.
    StreamWriter writer (Sandbox::streamDescriptor);
    const auto problem = Sandbox::enter();

    if (problem.isNotEmpty())
        writer.note (problem);

    ChildSink sink (writer, std::move (afterFirstBlock));
    // The file is read through the inherited descriptor; argv[2] is just the name used in notes
    // and is not opened.
    Decoder::decode (Sandbox::fileDescriptor, juce::String::fromUTF8 (argv[2]), sink);

    // No destructor of the program's runs here: it has nothing to tidy, and it may not try.
    _exit (0);
}
