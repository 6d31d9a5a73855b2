/*
 * Runs jobs on a shared thread pool while each Group bounds and tracks its own. One mutex guards a
 * group's count of unfinished jobs and its first failure. add(), finish() and the destructor wait
 * on one condition variable, which both an ending job and fail() signal.
 */
#include "WorkerPool.h"

WorkerPool::WorkerPool (int workers)
    : numWorkers (juce::jmax (1, workers))
    , threads (numWorkers)
{
}

//==============================================================================
WorkerPool::Group::Group (WorkerPool& poolToUse)
    : pool (poolToUse)
    , maxInFlight (2 * (size_t) poolToUse.getNumWorkers()) // enough that no worker waits while the audio plays
{
}

WorkerPool::Group::~Group()
{
    // Comes before the lock is taken, since fail() locks the same non-recursive mutex. Queued jobs
    // hold this group's address, so the wait below must outlast them.
    fail (juce::Result::fail ("stopped"));
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return numInFlight == 0; });
}

juce::Result WorkerPool::Group::add (Job job)
{
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return numInFlight < maxInFlight || failure.failed(); });

        if (failure.failed())
            return failure;

        // Counted before the job is queued, so finish() cannot see zero while one is on its way.
        ++numInFlight;
    }

    pool.threads.addJob ([this, job = std::move (job)] {
        // A job of a group that has failed is not worth running.
        const auto done = getFailure().wasOk() ? job() : juce::Result::ok();

        const std::lock_guard<std::mutex> guard (lock);
        --numInFlight;

        if (done.failed() && failure.wasOk())
            failure = done;

        // Notified under the lock, so a waiting destructor cannot destroy the condition variable
        // during the call.
        changed.notify_all();
    });

    return juce::Result::ok();
}

juce::Result WorkerPool::Group::finish()
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return numInFlight == 0; });
    return failure;
}

void WorkerPool::Group::fail (const juce::Result& why)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (failure.wasOk())
        failure = why;

    changed.notify_all();
}

juce::Result WorkerPool::Group::getFailure()
{
    const std::lock_guard<std::mutex> guard (lock);
    return failure;
}
