// The render tool's reading of its decoder's stream, against a hostile decoder: a child process
// that sends arbitrary bytes, in pieces of any size, and then exits with any status, crashes, or
// goes silent. Whatever it does, the parent ends in audio or in one error that names the file,
// within its silence limit, and never believes more audio than was sent.

#include "DecoderProcess.h"

#include <csignal>
#include <cstdint>
#include <unistd.h>

namespace
{
    constexpr double silenceLimitSeconds = 0.05;
    constexpr auto name = "\"hostile\"";
}

// libFuzzer looks the entry point up by name; it has no header that declares it.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;

    // The first byte chooses how the child ends, the second how it cuts its writes.
    const auto ending = data[0], pieceSeed = data[1];
    const auto* stream = data + 2;
    const auto streamSize = size - 2;

    auto child = [=] (int fd) {
        for (size_t done = 0; done < streamSize;)
        {
            const auto piece = std::min (streamSize - done, (size_t) (pieceSeed % 13 + 1) * (done % 3 == 0 ? 1 : 97));

            if (write (fd, stream + done, piece) <= 0)
                _exit (3);

            done += piece;
        }

        switch (ending % 4)
        {
            case 0:
                _exit (0);
            case 1:
                _exit (ending);
            case 2:
                // As a codec's crash ends a decoder, without the sanitizer's report of it.
                std::signal (SIGSEGV, SIG_DFL);
                std::raise (SIGSEGV);
                break;
            default:
                pause(); // silent until it is killed
        }

        _exit (0);
    };

    std::unique_ptr<DecoderProcess> decoder;
    auto started = DecoderProcess::startWith (child, name, { [] (const juce::String&) {}, {} }, silenceLimitSeconds, decoder);

    if (started.failed())
        __builtin_trap();

    DecoderProcess::Format format;
    const auto read = decoder->readFormat (format);

    if (read.wasOk())
    {
        juce::AudioBuffer<float> block (2, DecodedStream::maxFramesPerBlock);

        while (decoder->read (block) > 0)
            ;

        if (format.numSent < 1 || format.numSent > 2 || decoder->getNumDecoded() * (juce::int64) sizeof (float) > (juce::int64) streamSize)
            __builtin_trap();
    }

    const auto error = read.failed() ? read : decoder->getError();

    if (error.failed() && ! error.getErrorMessage().contains (name))
        __builtin_trap();

    return 0;
}
