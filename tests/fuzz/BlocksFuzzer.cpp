// Arbitrary bytes as a host's sequence of blocks: each block's size, then its samples, with
// pops in between. The processor's frames must match the reference model's, frame for frame.

#include "capture/ReferenceScope.h"

#include "QuarvelstromAudioProcessor.h"

#include <cstdint>
#include <cstring>

// libFuzzer looks the entry point up by name; it has no header that declares it.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    QuarvelstromAudioProcessor processor;
    ReferenceScope reference;
    juce::MidiBuffer midi;
    size_t position = 0;

    auto take = [&] (void* destination, size_t count) {
        if (count == 0)
            return;

        const auto available = std::min (count, size - position);
        std::memset (destination, 0, count);

        if (available > 0)
            std::memcpy (destination, data + position, available);

        position += available;
    };

    while (position < size)
    {
        uint16_t header = 0;
        take (&header, sizeof (header));

        // The low 13 bits are the block's size (0 to 8191), the top bits how many pops follow.
        const auto numSamples = (int) (header & 0x1fff);
        const auto numPops = header >> 13;

        std::vector<float> block ((size_t) numSamples);
        take (block.data(), block.size() * sizeof (float));

        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, block.data(), numSamples);

        const auto original = buffer;
        processor.processBlock (buffer, midi);
        reference.process (block);

        for (int channel = 0; channel < 2; ++channel)
            if (std::memcmp (buffer.getReadPointer (channel), original.getReadPointer (channel), sizeof (float) * (size_t) numSamples) != 0)
                __builtin_trap(); // the audio was changed

        for (int pop = 0; pop < numPops; ++pop)
        {
            auto frame = makeFilledFrame (untouched);
            processor.getScopeQueue().pop (frame);

            if (reference.waiting.empty())
            {
                if (! sameBits (frame, makeFilledFrame (untouched)))
                    __builtin_trap(); // a frame the model does not have
            }
            else
            {
                if (! sameBits (frame, reference.waiting.front()))
                    __builtin_trap(); // a frame that differs from the model's
                reference.waiting.pop_front();
            }
        }
    }

    return 0;
}
