// Arbitrary bytes as the render tool's input file, decoded as its decoder process decodes
// them (here without the sandbox, so that the sanitizers see every fault): each must end in a
// stream of audio or in a reason, in the order the parent expects, within bounded memory.

#include "Decoder.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
    /** Checks the stream as the parent would: the format first, blocks within bounds, one end
        that counts what was sent. */
    class CheckingSink : public Decoder::Sink
    {
    public:
        bool format (const DecodedStream::FormatFields& fields, const juce::String&) override
        {
            if (formatSeen || ended || fields.numChannels < 1 || fields.numSent < 1 || fields.numSent > DecodedStream::maxSentChannels)
                __builtin_trap();

            formatSeen = true;
            return true;
        }

        bool audio (const float*, int numFrames) override
        {
            if (! formatSeen || ended || numFrames < 1 || numFrames > DecodedStream::maxFramesPerBlock)
                __builtin_trap();

            numFramesSeen += numFrames;
            return true;
        }

        bool note (const juce::String& text) override
        {
            if (text.isEmpty() || ended)
                __builtin_trap();

            return true;
        }

        void end (bool failed, juce::int64 numFrames, const juce::String& reason) override
        {
            if (ended || numFrames != numFramesSeen || (failed && reason.isEmpty()) || (! failed && ! formatSeen))
                __builtin_trap();

            ended = true;
        }

        bool formatSeen = false, ended = false;
        juce::int64 numFramesSeen = 0;
    };
}

// libFuzzer looks the entry point up by name; it has no header that declares it.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The file, as the decoder gets it: a descriptor, at its start.
    const auto fd = memfd_create ("input", MFD_CLOEXEC);

    if (fd < 0 || write (fd, data, size) != (ssize_t) size || lseek (fd, 0, SEEK_SET) != 0)
        __builtin_trap();

    CheckingSink sink;
    Decoder::decode (fd, "\"input\"", sink);
    close (fd);

    if (! sink.ended)
        __builtin_trap();

    return 0;
}
