#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <mutex>

//==============================================================================
/**
    The render tool's workers, one pool that every output shares: they paint and encode
    pictures, and feed the film's encoders, while the audio plays on.

    An output hands its jobs to a Group of its own, which holds at most a few jobs per
    worker at a time (so memory stays bounded however long the input is: add() waits for
    room) and keeps the first failure among them.
*/
class WorkerPool
{
public:
    explicit WorkerPool (int numWorkers);

    int getNumWorkers() const noexcept { return numWorkers; }

    using Job = std::function<juce::Result()>;

    class Group
    {
    public:
        explicit Group (WorkerPool& pool);

        /** Skips the jobs that still wait, and waits for those that run. */
        ~Group();

        /** Queues a job; fails at once when an earlier one has failed. */
        juce::Result add (Job job);

        /** Waits until every job queued has run: the first failure, if any. */
        juce::Result finish();

        /** Fails the group: the jobs that wait are skipped, and add() fails from now on. */
        void fail (const juce::Result& why);

        juce::Result getFailure();

    private:
        WorkerPool& pool;
        const size_t maxInFlight;
        std::mutex lock;
        std::condition_variable changed;
        size_t numInFlight = 0; // waiting or running
        juce::Result failure = juce::Result::ok();

        JUCE_DECLARE_NON_COPYABLE (Group)
    };

private:
    const int numWorkers;
    juce::ThreadPool threads;

    JUCE_DECLARE_NON_COPYABLE (WorkerPool)
};
