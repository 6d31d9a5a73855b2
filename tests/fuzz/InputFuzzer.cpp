// Arbitrary bytes as the render tool's input file, under each name the tool reads by: each
// format's extension, and none, so that the contents alone decide. Each must end in audio that
// plays or in an error that names the file; audio that plays is read to its end, in blocks, as
// the tool reads it.

#include "AudioInput.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
    /** A folder of the fuzzer's own for the files it writes, removed when it exits. */
    struct Scratch
    {
        Scratch()
        {
            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("input-fuzzer-XXXXXX")
                               .getFullPathName()
                               .toStdString();

            if (mkdtemp (pattern.data()) == nullptr)
                __builtin_trap();

            folder = juce::File (pattern);
        }

        ~Scratch() { folder.deleteRecursively(); }

        juce::File folder;
    };

    constexpr int blockSize = 512;
}

// libFuzzer looks the entry point up by name; it has no header that declares it.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Scratch scratch;

    for (const auto* name : { "input.wav", "input.aiff", "input.flac", "input.ogg", "input.mp3", "input" })
    {
        const auto file = scratch.folder.getChildFile (name);

        if (! file.replaceWithData (data, size))
            __builtin_trap();

        AudioInput input (file);

        if (input.getError().failed())
        {
            if (! input.getError().getErrorMessage().contains (file.getFullPathName()))
                __builtin_trap();

            continue;
        }

        if (input.getNumChannels() < 1 || input.getNumSamples() < 0 || input.getSampleRate() < AudioInput::lowestSampleRate
            || input.getSampleRate() > AudioInput::highestSampleRate)
            __builtin_trap();

        juce::AudioBuffer<float> block (2, blockSize);

        for (juce::int64 start = 0; start < input.getNumSamples(); start += blockSize)
            input.read (block, start);
    }

    return 0;
}
