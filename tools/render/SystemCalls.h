#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

/** The two things every writer of the render tool needs from the system. */
namespace SystemCalls
{
    /** The system's own words for a failed call ("no space left on device"). */
    inline juce::String describe (int error)
    {
        return juce::String (strerror (error)).toLowerCase();
    }

    /** Writes all of the bytes to a file or a pipe: 0, or the error that stopped it (EPIPE
        when a pipe's reader has gone). */
    inline int writeAll (int fd, const void* data, size_t numBytes)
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
}
