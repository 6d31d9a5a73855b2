#include "FFmpegProcess.h"
#include "SystemCalls.h"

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
    constexpr size_t maxErrorText = 8192;

    /** A pipe whose ends are above the standard descriptors, and closed on exec. */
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

juce::Result FFmpegProcess::start (const juce::StringArray& arguments, bool readsInput, std::unique_ptr<FFmpegProcess>& result)
{
    // A write to a pipe whose reader has gone fails with EPIPE instead of ending the tool.
    std::signal (SIGPIPE, SIG_IGN);

    std::unique_ptr<FFmpegProcess> process (new FFmpegProcess());

    // Its standard error is kept in memory: a full disk must not lose ffmpeg's reason, and a
    // file that nobody reads in the meantime never stops it as a full pipe would.
    process->errorText = memfd_create ("ffmpeg-errors", MFD_CLOEXEC);

    if (process->errorText < 0)
        return juce::Result::fail ("cannot start ffmpeg: " + SystemCalls::describe (errno));

    int ends[2] = { -1, -1 };

    if (readsInput && ! makePipe (ends))
        return juce::Result::fail ("cannot start ffmpeg: " + SystemCalls::describe (errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (readsInput)
        posix_spawn_file_actions_adddup2 (&actions, ends[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, process->errorText, STDERR_FILENO);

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

    if (readsInput)
    {
        ::close (ends[0]);
        process->input = ends[1];
    }

    if (spawned != 0)
    {
        process->pid = -1;
        return juce::Result::fail (spawned == ENOENT ? getMissingProgramMessage() : "cannot start ffmpeg: " + SystemCalls::describe (spawned));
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

int FFmpegProcess::write (const void* data, size_t numBytes)
{
    return SystemCalls::writeAll (input, data, numBytes);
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

    if (input >= 0)
        ::close (input);

    input = -1;

    if (pid <= 0)
        return juce::Result::fail ("ffmpeg did not start");

    // Waits for the end without reaping it, so that kill() can tell it has come.
    siginfo_t info {};

    while (waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR)
            return juce::Result::fail ("cannot wait for ffmpeg: " + SystemCalls::describe (errno));

    {
        const std::lock_guard<std::mutex> lock (pidLock);
        exited = true;
    }

    int status = 0;

    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return juce::Result::fail ("cannot wait for ffmpeg: " + SystemCalls::describe (errno));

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
