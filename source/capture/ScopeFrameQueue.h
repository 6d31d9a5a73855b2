#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

//==============================================================================
/**
    A five-slot, single-producer single-consumer queue of frames, carrying
    triggered captures from the audio thread to the message thread.

    One slot always stays free, so at most four frames wait at once. A frame
    pushed into a full queue is dropped and the waiting ones stay, so the
    consumer always receives the oldest frames, in capture order.

    push() and zeroAllSlots() belong to the producer thread, pop() to the
    consumer thread. None of them allocates, locks or waits.
*/
class ScopeFrameQueue
{
public:
    static constexpr int frameSize = 512;
    static constexpr int numSlots = 5;

    using Frame = std::array<float, frameSize>;

    ScopeFrameQueue() = default;

    /** Copies the frame into the next free slot, or drops it when four frames already wait. */
    void push (const Frame& frame) noexcept;

    /** Copies the oldest waiting frame into the destination and frees its slot.
        When nothing waits, the destination is left as it was.
    */
    void pop (Frame& destination) noexcept;

    /** Makes every frame that is waiting now arrive as a frame of zeros. The positions don't move. */
    void zeroAllSlots() noexcept;

private:
    //==============================================================================
    juce::AbstractFifo fifo { numSlots };
    std::array<Frame, numSlots> slots {};

    // Zeroing marks slots instead of writing 2,560 floats: the consumer substitutes zeros
    // for a marked slot, and a push unmarks the slot it fills. Only waiting slots can ever
    // be delivered, so this is indistinguishable from zeroing them, costs one store per
    // silent block, and leaves the frame data under the FIFO's protection alone, so a pop
    // that overlaps a zeroing never races on a sample. Written by the producer only.
    std::atomic<juce::uint32> zeroedSlots { 0 };

    static constexpr juce::uint32 allSlotsMask = (1u << numSlots) - 1u;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeFrameQueue)
};
