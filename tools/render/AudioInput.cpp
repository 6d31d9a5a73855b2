/*
 * Supplies blocks of audio from a signal held in memory or from a file decoded by libsndfile; a
 * null soundFile selects the signal. Opening a file decodes it once to count its frames, rewinds
 * it and leaves the outcome in error, which must be ok before read() is called. From then on
 * position mirrors the decoder's place in the file, so that consecutive blocks are read without
 * seeking.
 */
#include "AudioInput.h"

#include "SystemCalls.h"
#include "TestSignal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int framesPerRead = 4096;

    /** The containers whose header gives the length of their samples. */
    bool isPcmContainer (int format) noexcept
    {
        // The mask drops the sample encoding and byte order, so 16-bit and float WAV files compare
        // equal.
        const auto type = format & SF_FORMAT_TYPEMASK;
        return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64 || type == SF_FORMAT_W64
               || type == SF_FORMAT_AIFF;
    }

    /** The containers the tool plays. libsndfile reads more, which it is not asked to. */
    bool isPlayedFormat (int format) noexcept
    {
        const auto type = format & SF_FORMAT_TYPEMASK;
        return isPcmContainer (format) || type == SF_FORMAT_FLAC || type == SF_FORMAT_OGG || type == SF_FORMAT_MPEG;
    }

    /** libsndfile's reason, as a phrase of our own sentence. */
    juce::String reasonOf (SNDFILE* soundFile)
    {
        auto reason = juce::String (sf_strerror (soundFile)).trim();

        if (reason.endsWithChar ('.'))
            reason = reason.dropLastCharacters (1);

        // "Format not recognised." becomes "format not recognised", to follow a colon.
        return reason.substring (0, 1).toLowerCase() + reason.substring (1);
    }

    /** The line of libsndfile's parse log where it found a chunk larger than the file. */
    juce::String oversizedChunkIn (SNDFILE* soundFile)
    {
        // Zero-filled, and offered one byte short, so the text stays terminated even when a long
        // log is cut off.
        char log[16384] {};
        sf_command (soundFile, SFC_GET_LOG_INFO, log, (int) sizeof (log) - 1);

        for (auto line : juce::StringArray::fromLines (log))
            if ((line.contains ("data") || line.contains ("SSND")) && line.contains ("(should be"))
                return line.trim();

        return {};
    }
}

//==============================================================================
AudioInput::AudioInput (int channels)
    : signal (TestSignal::create (channels))
    , sampleRate (TestSignal::sampleRate)
    , numSamples (signal.getNumSamples())
    , numChannels (channels)
    , description ("the built-in test signal")
{
}

AudioInput::AudioInput (const juce::File& fileToRead)
    : file (fileToRead)
    , description (fileToRead.getFileName())
{
    error = open();
}

AudioInput::~AudioInput() = default;

juce::Result AudioInput::fail (const juce::String& reason)
{
    // The reason is already a separate string, so the handle it was taken from can be closed here.
    soundFile.reset();
    return juce::Result::fail ("cannot decode " + file.getFullPathName().quoted() + ": " + reason);
}

juce::Result AudioInput::open()
{
    const auto path = file.getFullPathName().quoted();
    const auto rawPath = file.getFullPathName().toRawUTF8();
    auto cannotRead = [&path] (const juce::String& reason) { return juce::Result::fail ("cannot read " + path + ": " + reason); };
    struct stat info;

    if (stat (rawPath, &info) != 0)
        return cannotRead (SystemCalls::describe (errno));

    if (S_ISDIR (info.st_mode))
        return cannotRead ("it is a folder, not an audio file");

    // Must come before the open below: opening a named pipe for reading would block until
    // something opened it for writing.
    if (! S_ISREG (info.st_mode))
        return cannotRead ("it is not a regular file");

    // The system's reason for a file that cannot be opened, in its own words.
    if (const auto fd = ::open (rawPath, O_RDONLY); fd >= 0)
        ::close (fd);
    else
        return cannotRead (SystemCalls::describe (errno));

    SF_INFO format {};
    soundFile.reset (sf_open (rawPath, SFM_READ, &format));

    const auto notPlayed = "not a " + juce::String (formatNames) + " file";

    // Without a handle, sf_error and sf_strerror report on the open that just failed.
    if (soundFile == nullptr)
        return fail (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT ? notPlayed : reasonOf (nullptr));

    if (! isPlayedFormat (format.format))
        return fail (notPlayed);

    if (format.channels <= 0)
        return fail ("it has no channels");

    if (format.samplerate < lowestSampleRate || format.samplerate > highestSampleRate)
        return fail ("a sample rate of " + juce::String (format.samplerate) + " Hz is not supported (" + juce::String (lowestSampleRate)
                     + " to " + juce::String (highestSampleRate) + " Hz)");

    numChannels = format.channels;
    sampleRate = format.samplerate;

    // Decoded to its end now: the length played is what the file holds, whatever its header says.
    juce::int64 numDecoded = 0;

    // Only the count is kept; each pass overwrites the same buffer. A file of 10000 frames gives
    // 4096, 4096 and 1808, then 0 ends the loop.
    for (juce::int64 numRead; (numRead = readFrames (framesPerRead)) > 0;)
        numDecoded += numRead;

    // readFrames() returns 0 both at the end and on an error, so only the handle's error state
    // tells a complete file from one that broke off. A partly decoded file is still accepted, with
    // a note.
    if (sf_error (soundFile.get()) != SF_ERR_NO_ERROR)
    {
        if (numDecoded == 0)
            return fail (reasonOf (soundFile.get()));

        notes.add ("decoding " + path + " stopped after " + juce::String (numDecoded) + " samples (" + reasonOf (soundFile.get())
                   + "); only those are played");
    }

    // Where the decoder cannot seek back, a fresh handle starts at the first frame instead.
    if (sf_seek (soundFile.get(), 0, SEEK_SET) != 0)
    {
        soundFile.reset (sf_open (rawPath, SFM_READ, &format));

        if (soundFile == nullptr)
            return fail (reasonOf (nullptr));
    }

    // The counting pass left this at the end of the file; it must match the rewound decoder again.
    position = 0;
    numSamples = numDecoded;

    // The header's claim, where a format has one: MP3's is an estimate, and says nothing.
    if (const auto oversized = isPcmContainer (format.format) ? oversizedChunkIn (soundFile.get()) : juce::String();
        oversized.isNotEmpty())
        notes.add ("the header of " + path + " claims more audio than the file holds (\"" + oversized + "\"); only the "
                   + juce::String (numSamples) + " samples present are played");
    else if ((format.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG && numSamples < format.frames)
        notes.add ("the header of " + path + " claims " + juce::String (format.frames) + " samples, but the file holds "
                   + juce::String (numSamples) + "; only those are played");

    return juce::Result::ok();
}

juce::int64 AudioInput::readFrames (juce::int64 numFrames)
{
    // Counts are in frames, one sample per channel: 4096 stereo frames need 8192 floats.
    interleaved.resize ((size_t) (numFrames * numChannels));
    const auto numRead = sf_readf_float (soundFile.get(), interleaved.data(), numFrames);

    if (numRead > 0)
        position += numRead;

    return juce::jmax ((sf_count_t) 0, numRead);
}

void AudioInput::read (juce::AudioBuffer<float>& block, juce::int64 startSample)
{
    const auto length = block.getNumSamples();

    if (soundFile == nullptr)
    {
        // Nothing is padded here, unlike for a file: the whole block must lie within the signal.
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.copyFrom (channel, 0, signal, juce::jmin (channel, numChannels - 1), (int) startSample, length);

        return;
    }

    // If the seek fails, position keeps its old value, the next test reads nothing and the block
    // becomes silent instead of carrying audio from the wrong place.
    if (startSample != position && sf_seek (soundFile.get(), startSample, SEEK_SET) == startSample)
        position = startSample;

    const auto numRead = startSample == position ? (int) readFrames (length) : 0;

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto source = (size_t) juce::jmin (channel, numChannels - 1);
        auto* destination = block.getWritePointer (channel);

        // In a stereo file, frame 3 of channel 1 is at index 3 * 2 + 1 = 7.
        for (int i = 0; i < numRead; ++i)
            destination[i] = interleaved[(size_t) i * (size_t) numChannels + source];

        // Overwrites what the block held before: with 100 frames left for a block of 512, the last
        // 412 samples become silence.
        juce::FloatVectorOperations::clear (destination + numRead, length - numRead);
    }
}
