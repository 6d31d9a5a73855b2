#include "ScopeFrameQueue.h"

static_assert (std::atomic<juce::uint32>::is_always_lock_free);

void ScopeFrameQueue::push (const Frame& frame) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 > 0)
    {
        // The slot is ours until finishedWrite publishes it, so the unmarking and the copy
        // are both seen by any pop that finds the frame.
        const auto slotBit = 1u << start1;
        zeroedSlots.store (zeroedSlots.load (std::memory_order_relaxed) & ~slotBit, std::memory_order_release);
        slots[(size_t) start1] = frame;
    }

    fifo.finishedWrite (size1);
}

void ScopeFrameQueue::pop (Frame& destination) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToRead (1, start1, size1, start2, size2);

    if (size1 > 0)
    {
        const auto slotBit = 1u << start1;

        if ((zeroedSlots.load (std::memory_order_acquire) & slotBit) != 0)
            destination.fill (0.0f);
        else
            destination = slots[(size_t) start1];
    }

    fifo.finishedRead (size1);
}

void ScopeFrameQueue::zeroAllSlots() noexcept
{
    zeroedSlots.store (allSlotsMask, std::memory_order_release);
}
