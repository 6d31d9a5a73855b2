#pragma once

#include <juce_graphics/juce_graphics.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class RenderOutput;

//==============================================================================
/**
    Paints the pictures of --all and encodes them as PNG files on worker threads, while the
    caller goes on playing the audio. At most a fixed number of pictures wait or are being
    made at any time, so memory stays bounded however long the input is: add() waits for
    room.

    PNG encoding is deterministic, so the files are the same, byte for byte, whatever the
    number of workers.
*/
class TickEncoder
{
public:
    TickEncoder (RenderOutput& outputToWrite, int numWorkers);

    /** Waits for the workers and joins them; call finish() first to learn their result. */
    ~TickEncoder();

    /** Makes a tick's picture, on a worker thread. */
    using Painter = std::function<juce::Image()>;

    /** Queues a tick's picture, painted by a worker; fails at once when an earlier write has failed. */
    juce::Result add (int tick, Painter paint);

    /** Waits until every queued picture is written; the first failure, if any. */
    juce::Result finish();

    /** The PNG file of one picture. */
    static juce::MemoryBlock encode (const juce::Image& image);

    /** The file name of a tick's picture: tick-000001.png and so on. */
    static juce::String getFileName (int tick);

private:
    void work();

    struct Job
    {
        int tick;
        Painter paint;
    };

    RenderOutput& output;
    const size_t maxInFlight;

    std::mutex lock;
    std::condition_variable jobsChanged;
    std::deque<Job> waiting;
    size_t numInFlight = 0; // waiting or being encoded
    bool finishing = false;
    juce::Result firstFailure = juce::Result::ok();
    std::vector<std::thread> workers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TickEncoder)
};
