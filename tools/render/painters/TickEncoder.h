#pragma once

#include "WorkerPool.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

class RenderOutput;

//==============================================================================
/**
    Paints the pictures of --all and encodes them as PNG files on the workers, while the
    caller goes on playing the audio.

    PNG encoding is deterministic, so the files are the same, byte for byte, whatever the
    number of workers.
*/
class TickEncoder
{
public:
    TickEncoder (RenderOutput& outputToWrite, WorkerPool& workers);

    /** Makes a tick's picture, on a worker thread. */
    using Painter = std::function<juce::Image()>;

    /** Queues a tick's picture, painted by a worker; fails at once when an earlier write has failed. */
    juce::Result add (int tick, Painter paint);

    /** Waits until every queued picture is written; the first failure, if any. */
    juce::Result finish();

    /** Skips the pictures still queued: from any thread. */
    void cancel() { jobs.fail (juce::Result::fail ("interrupted")); }

    /** The PNG file of one picture. */
    static juce::MemoryBlock encode (const juce::Image& image);

    /** The file name of a tick's picture: tick-000001.png and so on. */
    static juce::String getFileName (int tick);

private:
    RenderOutput& output;
    WorkerPool::Group jobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TickEncoder)
};
