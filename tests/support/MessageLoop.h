#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
    // The framework's own step of its Linux message loop. A plug-in build leaves modal loops
    // off, so the public runDispatchLoopUntil is compiled out; this is the loop it would run.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

/** Runs the real message loop, timers included, until the condition holds or the time is up. */
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto endTime = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= endTime)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

/** Runs the real message loop for the given time. */
inline void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
}
