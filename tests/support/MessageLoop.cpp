/*
 * Runs the tests on a second thread while the main thread dispatches messages, with one lock
 * deciding whose turn it is. The test thread takes the lock before the first test and drops it
 * after the last. In between, the two wait functions release it for about a millisecond per round,
 * so they belong on the test thread.
 */
#include "MessageLoop.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace
{
    // Used by the test thread alone.
    std::optional<juce::MessageManagerLock> testsLock;
}

bool runMessageLoopUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (! condition())
    {
        // Tested after the condition, so even a zero timeout checks the condition once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        // The lock is taken back by a message of its own, after those already waiting.
        testsLock.reset();
        juce::Thread::sleep (1);
        testsLock.emplace();
    }

    return true;
}

void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, std::chrono::milliseconds (milliseconds));
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI initialiser;
    auto* messageManager = juce::MessageManager::getInstance();

    int result = 1;
    std::thread tests ([&] {
        testsLock.emplace();
        result = RUN_ALL_TESTS();
        testsLock.reset();
        messageManager->stopDispatchLoop();
    });

    messageManager->runDispatchLoop();
    tests.join();
    return result;
}
