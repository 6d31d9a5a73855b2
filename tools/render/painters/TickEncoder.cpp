/*
 * Paints, encodes and writes each tick's picture in one worker job, so files may be finished out
 * of tick order.
 */
#include "TickEncoder.h"

#include "RenderOutput.h"

TickEncoder::TickEncoder (RenderOutput& outputToWrite, WorkerPool& workers)
    : output (outputToWrite)
    , jobs (workers)
{
}

juce::Result TickEncoder::add (int tick, Painter paint)
{
    // The job keeps a pointer to this encoder, which must outlive it.
    return jobs.add ([this, tick, paint = std::move (paint)] { return output.write (getFileName (tick), encode (paint())); });
}

juce::Result TickEncoder::finish()
{
    return jobs.finish();
}

juce::MemoryBlock TickEncoder::encode (const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

juce::String TickEncoder::getFileName (int tick)
{
    // Tick 42 gives tick-000042.png; from 1000000 on, names grow longer and no longer sort by
    // tick.
    return "tick-" + juce::String (tick).paddedLeft ('0', 6) + ".png";
}
