/*
 * Gives the render tool stereo blocks from one of two sources, chosen by the constructor. With no
 * decoder, read() copies from a signal held in memory and moves position along it; otherwise it
 * passes each call to the decoder that open() started. Call getError() after construction, and
 * again once read() returns 0.
 */
#include "AudioInput.h"

#include "SystemCalls.h"
#include "TestSignal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

AudioInput::AudioInput (int channels)
    : signal (TestSignal::create (channels))
    , sampleRate (TestSignal::sampleRate)
    , lengthHint (signal.getNumSamples())
    , numChannels (channels)
    , description ("the built-in test signal")
{
}

AudioInput::AudioInput (const juce::File& fileToRead, DecoderProcess::Callbacks callbacks)
    : file (fileToRead)
    , description (fileToRead.getFileName())
{
    error = open (std::move (callbacks));

    // Without a decoder, read() falls back to the signal, which is empty here, so a failed input
    // gives 0 samples.
    if (error.failed())
        decoder.reset();
}

AudioInput::~AudioInput() = default;

juce::Result AudioInput::getError() const
{
    return error.failed() || decoder == nullptr ? error : decoder->getError();
}

juce::Result AudioInput::open (DecoderProcess::Callbacks callbacks)
{
    const auto path = file.getFullPathName().quoted();
    const auto rawPath = file.getFullPathName().toRawUTF8();
    auto cannotRead = [&path] (const juce::String& reason) { return juce::Result::fail ("cannot read " + path + ": " + reason); };
    struct stat info;

    if (stat (rawPath, &info) != 0)
        return cannotRead (SystemCalls::describe (errno));

    if (S_ISDIR (info.st_mode))
        return cannotRead ("it is a folder, not an audio file");

    // Checked before opening, because opening a named pipe for reading would block until something
    // writes to it.
    if (! S_ISREG (info.st_mode))
        return cannotRead ("it is not a regular file");

    const auto fd = ::open (rawPath, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return cannotRead (SystemCalls::describe (errno));

    // Looks at the descriptor itself, since the path may have changed since stat(). If fstat()
    // fails, the decoder still gets its try.
    if (fstat (fd, &info) == 0 && info.st_size == 0)
    {
        ::close (fd);
        return juce::Result::fail ("cannot decode " + path + ": it is empty");
    }

    // The decoder holds a descriptor of its own.
    const auto started = DecoderProcess::start (fd, path, std::move (callbacks), decoder);
    ::close (fd);

    if (started.failed())
        return started;

    DecoderProcess::Format format;

    if (const auto read = decoder->readFormat (format); read.failed())
        return read;

    // Both limits are themselves accepted. The fields are set only after this check, so a refused
    // file keeps a rate of 0.
    if (format.sampleRate < lowestSampleRate || format.sampleRate > highestSampleRate)
        return juce::Result::fail ("cannot decode " + path + ": a sample rate of " + juce::String ((int) format.sampleRate) + " Hz is not supported ("
                                   + juce::String (lowestSampleRate) + " to " + juce::String (highestSampleRate) + " Hz)");

    sampleRate = format.sampleRate;
    numChannels = format.numChannels;
    lengthHint = format.lengthHint;
    return juce::Result::ok();
}

int AudioInput::read (juce::AudioBuffer<float>& block)
{
    jassert (block.getNumChannels() == 2 && block.getNumSamples() >= blockSize);

    if (decoder == nullptr)
    {
        // A signal of 10000 samples gives 4096, 4096, 1808, then 0.
        const auto count = (int) juce::jmin ((juce::int64) blockSize, (juce::int64) signal.getNumSamples() - position);

        // For a mono signal jmin() gives source channel 0 both times.
        for (int channel = 0; channel < 2 && count > 0; ++channel)
            block.copyFrom (channel, 0, signal, juce::jmin (channel, numChannels - 1), (int) position, count);

        position += juce::jmax (0, count);
        return juce::jmax (0, count);
    }

    const auto count = decoder->read (block);

    if (count > 0 && numChannels == 1)
        block.copyFrom (1, 0, block, 0, 0, count);

    return count;
}
