#pragma once

#include <cstdint>

/**
    What the decoder process sends its parent through a pipe: messages, each a one-byte kind
    and a 32-bit length, then that many bytes. The first message is the format (or the end,
    for a file that cannot be decoded), then blocks of audio and notes in any order, then
    one end. Both sides are this program on this machine, so numbers are in its own byte
    order; the parent still trusts nothing it reads, and checks every length and count.
*/
namespace DecodedStream
{
    enum Kind : uint8_t
    {
        format = 'f', // FormatFields, then the container's name
        audio = 'a',  // interleaved 32-bit floats, on the format's sent channels
        note = 'n',   // a line for the user
        end = 'e'     // EndFields, then the reason when decoding failed
    };

    struct FormatFields
    {
        int32_t sampleRate;
        int32_t numChannels; // in the file
        int32_t numSent;     // the first one or two, which are all that the tool plays
        int64_t lengthHint;  // what the header gives, or -1: an estimate, never trusted
    };

    struct EndFields
    {
        int32_t failed;    // 0 when the stream ended cleanly
        int64_t numFrames; // decoded in all, as the decoder counted them
    };

    constexpr uint32_t headerSize = 5;
    constexpr int maxSentChannels = 2;
    constexpr int maxFramesPerBlock = 4096;
    constexpr uint32_t maxTextBytes = 1024;
    constexpr uint32_t maxPayload = maxFramesPerBlock * maxSentChannels * sizeof (float);
}
