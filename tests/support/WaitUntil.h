#pragma once

#include <chrono>
#include <thread>

/** How long a test waits for another thread or process before it fails: long enough for a
    machine whose every CPU is busy with other work, and only ever reached by a fault. */
constexpr std::chrono::seconds patientWait { 120 };

/** Waits until the condition holds, checking it at the given interval for at most the time
    given, and says whether it did.

    A test that needs another thread to have done something waits for exactly that, instead of
    counting how often it happened meanwhile: how often depends on how the scheduler shares
    the CPUs. Each check gives the CPU away for a moment, so that the awaited thread runs even
    when it shares one CPU with this one.
*/
template <typename Condition>
bool waitUntil (Condition&& condition, std::chrono::milliseconds timeout = patientWait,
                std::chrono::microseconds interval = std::chrono::microseconds (50))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (interval);
    }

    return true;
}
