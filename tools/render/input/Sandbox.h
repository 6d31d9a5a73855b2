#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The walls of the decoder process, put up before it reads a byte of the file: it may
    read its file (descriptor 3), write its stream (descriptor 4) and the standard output
    and error (both /dev/null), manage its memory and end; nothing else. It cannot open a
    file, make a socket, start a process, or gain privileges, and its memory and CPU time
    are limited. A forbidden system call ends the process (SIGSYS).
*/
namespace Sandbox
{
    constexpr int fileDescriptor = 3, streamDescriptor = 4;

    /** The decoder's memory, and its CPU time: far more than any real file needs (a day of
        Opus decodes in minutes), so that only a codec that runs away meets them. */
    constexpr size_t maxAddressSpace = size_t (1) << 30;
    constexpr int maxCpuSeconds = 3600;

    /** Puts up every wall. Returns what could not be put up, for a note: a kernel that
        refuses system-call filters (some containers do) leaves the other limits standing. */
    juce::String enter();
}
