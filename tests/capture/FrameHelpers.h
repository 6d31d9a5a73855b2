#pragma once

#include "ScopeFrameQueue.h"

#include <cstring>
#include <vector>

using Frame = ScopeFrameQueue::Frame;

/** A frame whose samples tell which frame it is and where each sample sits. */
inline Frame makeNumberedFrame (int frameNumber)
{
    Frame frame;

    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (float) frameNumber + (float) i / 1024.0f;

    return frame;
}

inline Frame makeFilledFrame (float value)
{
    Frame frame;
    frame.fill (value);
    return frame;
}

/** Bitwise equality, so that NaNs in a frame compare as the values they are. */
inline bool sameBits (const Frame& a, const Frame& b)
{
    return std::memcmp (a.data(), b.data(), sizeof (Frame)) == 0;
}

/** A value that no test ever pushes, marking a destination that a pop left alone. */
constexpr float untouched = -7.0f;

/** Pops until nothing comes. */
inline std::vector<Frame> drain (ScopeFrameQueue& queue)
{
    std::vector<Frame> frames;

    for (int attempt = 0; attempt < ScopeFrameQueue::numSlots; ++attempt)
    {
        auto destination = makeFilledFrame (untouched);
        queue.pop (destination);

        if (sameBits (destination, makeFilledFrame (untouched)))
            break;

        frames.push_back (destination);
    }

    return frames;
}
