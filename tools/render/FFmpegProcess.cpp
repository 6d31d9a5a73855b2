#include "FFmpegProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    constexpr auto programName = "ffmpeg";
    constexpr int secondInput = 3; // the child's descriptor of the second pipe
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
            ::close (made[i]);
        }

        return ends[0] >= 0 && ends[1] >= 0;
    }

    juce::String describe (int error)
    {
        return juce::String (strerror (error)).toLowerCase();
    }
}

juce::String FFmpegProcess::getMissingProgramMessage()
{
    return "--video needs FFmpeg's ffmpeg program, which is not on the PATH: install the package ffmpeg (sudo apt install ffmpeg)";
}

bool FFmpegProcess::isInstalled()
{
    // Where posix_spawnp looks: the PATH, or the system's default without one.
    const auto* path = getenv ("PATH");

    for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "/bin:/usr/bin", ":", ""))
        if (folder.isNotEmpty() && access ((folder + "/" + programName).toRawUTF8(), X_OK) == 0)
            return true;

    return false;
}

juce::Result FFmpegProcess::start (const juce::StringArray& arguments, int numPipes, std::unique_ptr<FFmpegProcess>& result)
{
    // A write to a pipe whose reader has gone fails with EPIPE instead of ending the tool.
    std::signal (SIGPIPE, SIG_IGN);

    std::unique_ptr<FFmpegProcess> process (new FFmpegProcess());
    int ends[2][2] = { { -1, -1 }, { -1, -1 } };

    for (int i = 0; i < numPipes; ++i)
        if (! makePipe (ends[i]))
            return juce::Result::fail ("cannot start ffmpeg: " + describe (errno));

    // Its standard error is kept in memory: a full disk must not lose ffmpeg's reason, and a
    // file that nobody reads in the meantime never stops it as a full pipe would.
    process->errorText = memfd_create ("ffmpeg-errors", MFD_CLOEXEC);

    if (process->errorText < 0)
        return juce::Result::fail ("cannot start ffmpeg: " + describe (errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, process->errorText, STDERR_FILENO);

    for (int i = 0; i < numPipes; ++i)
        posix_spawn_file_actions_adddup2 (&actions, ends[i][0], i == 0 ? STDIN_FILENO : secondInput);

    // ffmpeg must end on a broken pipe as usual.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults;
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> strings { programName };

    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& argument : strings)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    const auto spawned = posix_spawnp (&process->pid, programName, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    for (int i = 0; i < numPipes; ++i)
    {
        ::close (ends[i][0]);
        process->pipes[i] = ends[i][1];
    }

    if (spawned != 0)
    {
        process->pid = -1;
        return juce::Result::fail (spawned == ENOENT ? getMissingProgramMessage() : "cannot start ffmpeg: " + describe (spawned));
    }

    result = std::move (process);
    return juce::Result::ok();
}

FFmpegProcess::~FFmpegProcess()
{
    if (! waited)
    {
        kill();
        wait();
    }

    if (errorText >= 0)
        ::close (errorText);
}

int FFmpegProcess::write (int pipe, const void* data, size_t numBytes)
{
    return writeAll (pipes[pipe], data, numBytes);
}

int FFmpegProcess::writeAll (int fd, const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const char*> (data);

    for (size_t done = 0; done < numBytes;)
    {
        const auto written = ::write (fd, bytes + done, numBytes - done);

        if (written < 0 && errno != EINTR)
            return errno;

        done += written > 0 ? (size_t) written : 0;
    }

    return 0;
}

void FFmpegProcess::close (int pipe)
{
    if (pipes[pipe] >= 0)
        ::close (pipes[pipe]);

    pipes[pipe] = -1;
}

void FFmpegProcess::kill()
{
    // Never a process that has been reaped, whose number another may have taken.
    const std::lock_guard<std::mutex> lock (pidLock);

    if (pid > 0 && ! exited)
        ::kill (pid, SIGKILL);
}

juce::Result FFmpegProcess::wait()
{
    waited = true;
    close (0);
    close (1);

    if (pid <= 0)
        return juce::Result::fail ("ffmpeg did not start");

    // Waits for the end without reaping it, so that kill() can tell it has come.
    siginfo_t info {};

    while (waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR)
            return juce::Result::fail ("cannot wait for ffmpeg: " + describe (errno));

    {
        const std::lock_guard<std::mutex> lock (pidLock);
        exited = true;
    }

    int status = 0;

    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return juce::Result::fail ("cannot wait for ffmpeg: " + describe (errno));

    // The end of what it said: its reason comes last.
    char buffer[maxErrorText];
    const auto length = lseek (errorText, 0, SEEK_END);
    const auto numRead = length > 0 ? pread (errorText, buffer, sizeof (buffer), juce::jmax ((off_t) 0, length - (off_t) sizeof (buffer))) : 0;
    const auto text = juce::String::fromUTF8 (buffer, (int) juce::jmax ((ssize_t) 0, numRead)).trim();

    if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        return text.isEmpty() ? juce::Result::ok() : juce::Result::fail ("ffmpeg could not finish the video: " + text);

    const auto how = WIFEXITED (status) ? "exit status " + juce::String (WEXITSTATUS (status)) : "signal " + juce::String (WTERMSIG (status));
    return juce::Result::fail ("ffmpeg failed (" + how + "): " + (text.isEmpty() ? juce::String ("it gave no reason") : text));
}
