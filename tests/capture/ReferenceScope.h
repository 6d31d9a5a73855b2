/*
 * Models the capture path with plain containers, as the yardstick for the real collector and
 * queue. process() either looks for a trigger or continues a frame begun in an earlier block, and
 * finished frames join `waiting`, which the test pops from the front.
 */
#pragma once

#include "FrameHelpers.h"

#include <deque>
#include <vector>

/** The trigger rule and the queue, one sample at a time, as plainly as they can be put. */
class ReferenceScope
{
public:
    void process (const std::vector<float>& block)
    {
        size_t i = 0;

        if (! collecting)
        {
            /* Starts true, so an empty block counts as silence; a NaN or a sample equal to the
               level makes it false. */
            bool allBelow = true;

            for (auto s : block)
                allBelow = allBelow && s < level;

            if (allBelow)
            {
                for (auto& frame : waiting)
                    frame.fill (0.0f);

                return;
            }

            while (i < block.size() && ! (block[i] > level))
                ++i;

            if (i == block.size())
                return;

            collecting = true;
            partial.clear();
        }

        for (; i < block.size(); ++i)
        {
            partial.push_back (block[i]);

            if (partial.size() == ScopeFrameQueue::frameSize)
            {
                /* With four frames waiting the new one is dropped, but collecting still ends
                   below. */
                if (waiting.size() < 4)
                {
                    Frame frame;
                    std::copy (partial.begin(), partial.end(), frame.begin());
                    waiting.push_back (frame);
                }

                collecting = false;
                return;
            }
        }
    }

    std::deque<Frame> waiting;

private:
    static constexpr float level = 0.05f;
    bool collecting = false;
    std::vector<float> partial;
};
