#include "VideoEncoder.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    constexpr auto programName = "ffmpeg";
    constexpr int audioDescriptor = 3; // the child's descriptor of the audio pipe
    constexpr size_t maxErrorText = 8192;

    /** A pipe whose ends are above the descriptors the child is given, and closed on exec. */
    bool makePipe (int (&ends)[2])
    {
        int made[2];

        if (pipe2 (made, O_CLOEXEC) != 0)
            return false;

        for (int i = 0; i < 2; ++i)
        {
            ends[i] = fcntl (made[i], F_DUPFD_CLOEXEC, 10);
            close (made[i]);
        }

        return ends[0] >= 0 && ends[1] >= 0;
    }

    /** Writes all of the bytes to a pipe: 0, or the error that stopped it. */
    int writeAll (int fd, const std::vector<char>& bytes)
    {
        for (size_t done = 0; done < bytes.size();)
        {
            const auto written = ::write (fd, bytes.data() + done, bytes.size() - done);

            if (written < 0 && errno != EINTR)
                return errno;

            done += written > 0 ? (size_t) written : 0;
        }

        return 0;
    }

    juce::String codecArguments (const VideoEncoder::Format& format)
    {
        if (format.lossless)
            return "-c:v ffv1 -level 3 -pix_fmt bgr0 -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 -f matroska";

        // AAC and Opus start with a few milliseconds of encoder delay, stamped before 0. Matroska
        // would shift every stream later to hide it, and the picture with them; the sound's delay
        // keeps its negative time instead, as MP4's edit list keeps it, and the picture starts at 0.
        if (format.container == "webm")
            return "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -crf 32 -b:v 0 -pix_fmt yuv420p -c:a libopus -b:a 160k "
                   "-avoid_negative_ts disabled -f webm";

        // No B-frames: frame k keeps its own time in every container and player, 0 for the first.
        // FFmpeg's AAC encoder runs beside the picture's on one thread; its default coder took
        // longer than all of H.264 (3.5 s a minute of sound here), the fast one half as long.
        const juce::String h264 = "-c:v libx264 -preset veryfast -crf 20 -bf 0 -pix_fmt yuv420p -c:a aac -aac_coder fast -b:a 192k";
        return format.container == "mp4" ? h264 + " -video_track_timescale 1000 -f mp4" : h264 + " -avoid_negative_ts disabled -f matroska";
    }
}

juce::StringArray VideoEncoder::getCommandLine (const juce::File& file, const Format& format)
{
    juce::StringArray line { programName, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error" };

    // Both inputs say what they hold, so ffmpeg need not read ahead into either to find out:
    // reading seconds of one before it opens the other would wait for the tool, which waits
    // for ffmpeg to take the first.
    line.addTokens ("-probesize 32 -analyzeduration 0 -f rawvideo -pix_fmt bgra -video_size " + juce::String (format.width) + "x" + juce::String (format.height)
                        + " -framerate 1000/33 -i pipe:0",
                    false);
    line.addTokens ("-probesize 32 -analyzeduration 0 -f f32le -ar " + juce::String (juce::roundToInt (format.sampleRate)) + " -ac " + juce::String (format.numChannels)
                        + " -i pipe:" + juce::String (audioDescriptor),
                    false);
    // Every frame as it comes, at its own time: no frame dropped or repeated to fit a rate.
    line.addTokens ("-map 0:v:0 -map 1:a:0 -fps_mode passthrough " + codecArguments (format) + " -y", false);
    line.add (file.getFullPathName());
    return line;
}

juce::Result VideoEncoder::start (const juce::File& file, const Format& format, std::unique_ptr<VideoEncoder>& result)
{
    // A write to a pipe whose reader has gone fails with EPIPE instead of ending the tool.
    std::signal (SIGPIPE, SIG_IGN);

    std::unique_ptr<VideoEncoder> encoder (new VideoEncoder());
    encoder->format = format;
    int videoPipe[2], audioPipe[2], errorPipe[2];

    if (! makePipe (videoPipe) || ! makePipe (audioPipe) || ! makePipe (errorPipe))
        return juce::Result::fail ("cannot start ffmpeg: " + juce::String (strerror (errno)).toLowerCase());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, videoPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, errorPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, audioPipe[0], audioDescriptor);

    // ffmpeg writes its file and must end on a broken pipe as usual.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults;
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);

    const auto commandLine = getCommandLine (file, format);
    std::vector<std::string> arguments;

    for (const auto& argument : commandLine)
        arguments.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    const auto spawned = posix_spawnp (&encoder->pid, programName, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    for (const auto end : { videoPipe[0], audioPipe[0], errorPipe[1] })
        close (end);

    encoder->videoOutput = videoPipe[1];
    encoder->audio.fd = audioPipe[1];
    encoder->errorOutput = errorPipe[0];

    if (spawned != 0)
    {
        encoder->pid = -1;

        if (spawned == ENOENT)
            return juce::Result::fail ("--video needs FFmpeg's ffmpeg program, which is not on the PATH: install the package ffmpeg "
                                       "(sudo apt install ffmpeg)");

        return juce::Result::fail ("cannot start ffmpeg: " + juce::String (strerror (spawned)).toLowerCase());
    }

    auto* started = encoder.get();
    started->errorReader = std::thread ([started] {
        char buffer[1024];

        for (;;)
        {
            const auto numRead = read (started->errorOutput, buffer, sizeof (buffer));

            if (numRead < 0 && errno == EINTR)
                continue;

            if (numRead <= 0)
                break;

            const std::lock_guard<std::mutex> lock (started->errorLock);
            started->errorText.append (buffer, (size_t) numRead);

            if (started->errorText.size() > maxErrorText)
                started->errorText.erase (0, started->errorText.size() - maxErrorText);
        }
    });

    for (int i = 0; i < juce::jmax (1, format.numPainters); ++i)
        started->painters.emplace_back ([started] { started->paintFrames(); });

    started->videoWriter = std::thread ([started] { started->writeFrames(); });
    started->audio.writer = std::thread ([started] { write (started->audio); });

    result = std::move (encoder);
    return juce::Result::ok();
}

VideoEncoder::~VideoEncoder()
{
    if (! finished && pid > 0)
        kill (pid, SIGKILL);

    endStreams();

    if (pid > 0)
        waitForProgram();

    if (errorReader.joinable())
        errorReader.join();

    if (errorOutput >= 0)
        close (errorOutput);

    // Left open only when ffmpeg never started, and no writer took them.
    for (auto fd : { videoOutput, audio.fd })
        if (fd >= 0)
            close (fd);
}

juce::Result VideoEncoder::addAudio (const juce::AudioBuffer<float>& block)
{
    const auto numSamples = block.getNumSamples();
    std::vector<char> bytes ((size_t) numSamples * (size_t) format.numChannels * sizeof (float));
    auto* samples = reinterpret_cast<float*> (bytes.data());

    for (int i = 0; i < numSamples; ++i)
        for (int channel = 0; channel < format.numChannels; ++channel)
            *samples++ = block.getSample (juce::jmin (channel, block.getNumChannels() - 1), i);

    return add (audio, std::move (bytes));
}

juce::Result VideoEncoder::addFrame (Painter paint)
{
    std::unique_lock<std::mutex> lock (framesLock);
    const auto maxInFlight = 2 * painters.size() + 4; // enough that no painter waits while the audio plays
    framesChanged.wait (lock, [&] { return framesInOrder.size() < maxInFlight || videoError != 0; });

    if (videoError != 0)
    {
        lock.unlock();
        return juce::Result::fail ("ffmpeg stopped taking the video: " + getProgramsError());
    }

    auto job = std::make_shared<FrameJob>();
    job->paint = std::move (paint);
    framesInOrder.push_back (job);
    framesToPaint.push_back (job);
    framesChanged.notify_all();
    return juce::Result::ok();
}

void VideoEncoder::paintFrames()
{
    for (;;)
    {
        std::shared_ptr<FrameJob> job;

        {
            std::unique_lock<std::mutex> lock (framesLock);
            framesChanged.wait (lock, [this] { return ! framesToPaint.empty() || framesEnding; });

            if (framesToPaint.empty())
                return;

            job = framesToPaint.front();
            framesToPaint.pop_front();
        }

        const auto image = job->paint();
        jassert (image.getWidth() == format.width && image.getHeight() == format.height);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        const auto rowBytes = (size_t) format.width * 4;
        std::vector<char> bytes (rowBytes * (size_t) format.height);

        // An ARGB image lies in memory as B, G, R, A on this machine, as ffmpeg's bgra does.
        for (int y = 0; y < format.height; ++y)
            std::memcpy (bytes.data() + rowBytes * (size_t) y, pixels.getLinePointer (y), rowBytes);

        const std::lock_guard<std::mutex> lock (framesLock);
        job->bytes = std::move (bytes);
        job->painted = true;
        framesChanged.notify_all();
    }
}

void VideoEncoder::writeFrames()
{
    for (;;)
    {
        std::shared_ptr<FrameJob> job;

        {
            std::unique_lock<std::mutex> lock (framesLock);
            framesChanged.wait (lock, [this] {
                return (! framesInOrder.empty() && framesInOrder.front()->painted) || (framesEnding && framesInOrder.empty());
            });

            if (framesInOrder.empty())
                break;

            job = framesInOrder.front();
            framesInOrder.pop_front();
            framesChanged.notify_all();
        }

        if (const auto error = writeAll (videoOutput, job->bytes); error != 0)
        {
            const std::lock_guard<std::mutex> lock (framesLock);
            videoError = error;
            framesInOrder.clear();
            framesToPaint.clear();
            framesChanged.notify_all();
            close (videoOutput);
            videoOutput = -1;
            return;
        }
    }

    // The end of the stream, for ffmpeg.
    close (videoOutput);
    videoOutput = -1;
}

juce::Result VideoEncoder::add (Stream& stream, std::vector<char>&& bytes)
{
    std::unique_lock<std::mutex> lock (stream.lock);
    stream.changed.wait (lock, [&stream] { return stream.queuedBytes < maxQueuedBytes || stream.error != 0; });

    if (stream.error != 0)
    {
        lock.unlock();
        return juce::Result::fail ("ffmpeg stopped taking the video: " + getProgramsError());
    }

    stream.queuedBytes += bytes.size();
    stream.queued.push_back (std::move (bytes));
    stream.changed.notify_all();
    return juce::Result::ok();
}

void VideoEncoder::write (Stream& stream)
{
    for (;;)
    {
        std::vector<char> bytes;

        {
            std::unique_lock<std::mutex> lock (stream.lock);
            stream.changed.wait (lock, [&stream] { return ! stream.queued.empty() || stream.ending; });

            if (stream.queued.empty())
                break;

            bytes = std::move (stream.queued.front());
            stream.queued.pop_front();
            stream.queuedBytes -= bytes.size();
            stream.changed.notify_all();
        }

        if (const auto error = writeAll (stream.fd, bytes); error != 0)
        {
            const std::lock_guard<std::mutex> lock (stream.lock);
            stream.error = error;
            stream.queued.clear();
            stream.queuedBytes = 0;
            stream.changed.notify_all();
            close (stream.fd);
            stream.fd = -1;
            return;
        }
    }

    // The end of the stream, for ffmpeg.
    const std::lock_guard<std::mutex> lock (stream.lock);
    close (stream.fd);
    stream.fd = -1;
}

void VideoEncoder::endStreams()
{
    {
        const std::lock_guard<std::mutex> lock (framesLock);

        // After a kill, no frame still to come is wanted.
        if (! finished)
        {
            framesInOrder.clear();
            framesToPaint.clear();
        }

        framesEnding = true;
        framesChanged.notify_all();
    }

    for (auto& painter : painters)
        if (painter.joinable())
            painter.join();

    if (videoWriter.joinable())
        videoWriter.join();

    {
        const std::lock_guard<std::mutex> lock (audio.lock);

        // After a kill, no sound still queued is wanted.
        if (! finished)
        {
            audio.queued.clear();
            audio.queuedBytes = 0;
        }

        audio.ending = true;
        audio.changed.notify_all();
    }

    if (audio.writer.joinable())
        audio.writer.join();
}

juce::Result VideoEncoder::waitForProgram()
{
    int status = 0;

    while (waitpid (pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            pid = -1;
            return juce::Result::fail ("cannot wait for ffmpeg: " + juce::String (strerror (errno)).toLowerCase());
        }
    }

    pid = -1;

    if (errorReader.joinable())
        errorReader.join();

    // ffmpeg 5.1 exits with 0 even when it could not write the end of the file ("Error writing
    // trailer ... No space left on device"), so anything it reports at the error level fails.
    if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
    {
        const std::lock_guard<std::mutex> lock (errorLock);

        if (juce::String (errorText).trim().isEmpty())
            return juce::Result::ok();

        return juce::Result::fail ("ffmpeg could not finish the video: " + juce::String (errorText).trim());
    }

    const auto how = WIFEXITED (status) ? "exit status " + juce::String (WEXITSTATUS (status))
                                        : "signal " + juce::String (WTERMSIG (status));
    return juce::Result::fail ("ffmpeg failed (" + how + "): " + getProgramsError());
}

juce::String VideoEncoder::getProgramsError()
{
    const std::lock_guard<std::mutex> lock (errorLock);
    const auto text = juce::String::fromUTF8 (errorText.data(), (int) errorText.size()).trim();
    return text.isEmpty() ? juce::String ("it gave no reason") : text;
}

juce::Result VideoEncoder::finish()
{
    finished = true;
    endStreams();
    const auto ended = waitForProgram();

    for (const auto error : { videoError, audio.error })
        if (error != 0 && ended.wasOk())
            return juce::Result::fail ("ffmpeg stopped taking the video: " + juce::String (strerror (error)).toLowerCase());

    return ended;
}
