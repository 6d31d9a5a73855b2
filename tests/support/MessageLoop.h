#pragma once

#include "WaitUntil.h"

#include <functional>

// The plug-in's tests run on a thread of their own while the process's main thread runs the
// framework's dispatch loop, as a host's message thread does. The tests hold the message
// manager's lock throughout, so that they may make and use components, and let go of it only
// here, while the loop delivers timers and repaints.

/** Runs the message loop until the condition, checked with the lock held, holds or the time is up. */
bool runMessageLoopUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout = patientWait);

/** Runs the message loop for the given time. */
void runMessageLoopFor (int milliseconds);
