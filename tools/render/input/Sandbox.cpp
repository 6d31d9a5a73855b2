#include "Sandbox.h"

#include "SystemCalls.h"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
    void limit (int resource, rlim_t value)
    {
        const rlimit limits { value, value };
        setrlimit (resource, &limits);
    }

    /** The system calls the decoders make, and no other. */
    int allowDecoding (scmp_filter_ctx filter)
    {
        using Rule = std::pair<int, std::vector<scmp_arg_cmp>>;
        // The first argument, equal to a value: what libseccomp's SCMP_A0 makes, in C++.
        const auto firstIs = [] (scmp_datum_t value) { return scmp_arg_cmp { 0, SCMP_CMP_EQ, value, 0 }; };
        const auto on = [firstIs] (int fd) { return std::vector<scmp_arg_cmp> { firstIs ((scmp_datum_t) fd) }; };
        const auto self = (scmp_datum_t) getpid();

        const std::vector<Rule> allowed {
            // The file, read and seeked; the stream, and the standard output and error, written.
            { SCMP_SYS (read), on (Sandbox::fileDescriptor) },
            { SCMP_SYS (pread64), on (Sandbox::fileDescriptor) },
            { SCMP_SYS (lseek), on (Sandbox::fileDescriptor) },
            { SCMP_SYS (write), on (Sandbox::streamDescriptor) },
            { SCMP_SYS (write), on (STDOUT_FILENO) },
            { SCMP_SYS (write), on (STDERR_FILENO) },
            { SCMP_SYS (writev), on (STDERR_FILENO) },
            { SCMP_SYS (close), {} },

            // Memory.
            { SCMP_SYS (brk), {} },
            { SCMP_SYS (mmap), {} },
            { SCMP_SYS (munmap), {} },
            { SCMP_SYS (mremap), {} },
            { SCMP_SYS (mprotect), {} },
            { SCMP_SYS (madvise), {} },

            // Locks, time, and ending: abort() raises its signal at itself.
            { SCMP_SYS (futex), {} },
            { SCMP_SYS (sched_yield), {} },
            { SCMP_SYS (clock_gettime), {} },
            { SCMP_SYS (sysinfo), {} }, // qsort() asks how much memory the machine has
            { SCMP_SYS (getpid), {} },
            { SCMP_SYS (gettid), {} },
            { SCMP_SYS (tgkill), { firstIs (self) } },
            { SCMP_SYS (rt_sigprocmask), {} },
            { SCMP_SYS (rt_sigreturn), {} },
            { SCMP_SYS (exit), {} },
            { SCMP_SYS (exit_group), {} },
        };

        for (const auto& [call, arguments] : allowed)
            if (const auto error = seccomp_rule_add_array (filter, SCMP_ACT_ALLOW, call, (unsigned) arguments.size(), arguments.data()); error != 0)
                return error;

        // The C library asks what its standard streams are before it first writes to them; it
        // is told nothing, and writes unbuffered.
        for (const auto call : { SCMP_SYS (fstat), SCMP_SYS (newfstatat) })
            if (const auto error = seccomp_rule_add (filter, SCMP_ACT_ERRNO (EPERM), call, 0); error != 0)
                return error;

        return seccomp_rule_add (filter, SCMP_ACT_ERRNO (ENOTTY), SCMP_SYS (ioctl), 0);
    }
}

juce::String Sandbox::enter()
{
    // No core file of the user's audio, no file written, nothing opened, and bounded.
    limit (RLIMIT_CORE, 0);
    limit (RLIMIT_FSIZE, 0);
    limit (RLIMIT_NPROC, 0);
    limit (RLIMIT_AS, maxAddressSpace);
    limit (RLIMIT_CPU, maxCpuSeconds);

    if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return "the decoder could not give up gaining privileges (" + SystemCalls::describe (errno) + ")";

    auto* filter = seccomp_init (SCMP_ACT_KILL_PROCESS);

    if (filter == nullptr)
        return "the decoder could not make its system-call filter";

    auto error = allowDecoding (filter);

    if (error == 0)
        error = seccomp_load (filter);

    seccomp_release (filter);

    if (error != 0)
        return "the system refused the decoder's system-call filter (" + SystemCalls::describe (-error)
               + "); it decodes within its other limits alone";

    return {};
}
