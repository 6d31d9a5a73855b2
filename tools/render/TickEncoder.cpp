/*
 * Turns queued painters into PNG files on a pool of threads. Jobs pass from add() through one
 * queue to work(), which paints, encodes and writes each. One mutex and one condition variable
 * serve callers and workers alike, and the first failed write is kept for add() and finish() to
 * return.
 */
#include "TickEncoder.h"

#include "RenderOutput.h"

TickEncoder::TickEncoder (RenderOutput& outputToWrite, int numWorkers)
    : output (outputToWrite)
    , maxInFlight (2 * (size_t) numWorkers) // enough that no worker waits while the audio plays
{
    for (int i = 0; i < numWorkers; ++i)
        workers.emplace_back ([this] { work(); });
}

TickEncoder::~TickEncoder()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        finishing = true;
        // Jobs not yet begun are dropped; one already taken by a worker is still completed before
        // the join.
        waiting.clear();
    }

    jobsChanged.notify_all();

    for (auto& worker : workers)
        worker.join();
}

juce::Result TickEncoder::add (int tick, Painter paint)
{
    std::unique_lock<std::mutex> guard (lock);
    jobsChanged.wait (guard, [this] { return numInFlight < maxInFlight || firstFailure.failed(); });

    if (firstFailure.failed())
        return firstFailure;

    waiting.push_back ({ tick, std::move (paint) });
    ++numInFlight;
    guard.unlock();
    // Callers and workers wait on the same condition, so waking just one could wake the wrong
    // kind.
    jobsChanged.notify_all();
    return juce::Result::ok();
}

juce::Result TickEncoder::finish()
{
    std::unique_lock<std::mutex> guard (lock);
    jobsChanged.wait (guard, [this] { return numInFlight == 0 || firstFailure.failed(); });
    return firstFailure;
}

void TickEncoder::work()
{
    for (;;)
    {
        std::unique_lock<std::mutex> guard (lock);
        jobsChanged.wait (guard, [this] { return finishing || ! waiting.empty(); });

        if (waiting.empty())
            return;

        auto job = std::move (waiting.front());
        waiting.pop_front();
        guard.unlock();

        // Done without the lock, so workers run side by side and may call write() at the same
        // time.
        const auto written = output.write (getFileName (job.tick), encode (job.paint()));

        guard.lock();
        // Counted off only after the write, so zero means that no picture is still being made.
        --numInFlight;

        if (written.failed() && firstFailure.wasOk())
            firstFailure = written;

        guard.unlock();
        jobsChanged.notify_all();
    }
}

juce::MemoryBlock TickEncoder::encode (const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

juce::String TickEncoder::getFileName (int tick)
{
    return "tick-" + juce::String (tick).paddedLeft ('0', 6) + ".png";
}
