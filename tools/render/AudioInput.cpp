#include "AudioInput.h"

#include "TestSignal.h"

#include <sys/stat.h>

//==============================================================================
/** The file's stream, remembering whether a read came up short: a reader asked for samples
    that the file does not hold fills them with zeros and says nothing. */
class AudioInput::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::InputStream> sourceToWatch)
        : source (std::move (sourceToWatch))
    {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destination, int numBytes) override
    {
        const auto numRead = source->read (destination, numBytes);
        readCameUpShort = readCameUpShort || numRead < numBytes;
        return numRead;
    }

    bool readCameUpShort = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

namespace
{
    /** What a WAV file that the framework's reader refuses is encoded as, or nothing when it is no WAV. */
    juce::String describeUnreadableWav (juce::InputStream& in)
    {
        in.setPosition (0);
        char riff[4], wave[4];

        if (in.read (riff, 4) != 4 || (memcmp (riff, "RIFF", 4) != 0 && memcmp (riff, "RF64", 4) != 0))
            return {};

        in.readInt();

        if (in.read (wave, 4) != 4 || memcmp (wave, "WAVE", 4) != 0)
            return {};

        while (! in.isExhausted())
        {
            char id[4];

            if (in.read (id, 4) != 4)
                break;

            const auto length = (juce::uint32) in.readInt();
            const auto next = in.getPosition() + length + (length & 1);

            if (memcmp (id, "fmt ", 4) == 0)
            {
                auto tag = (juce::uint16) in.readShort();
                in.skipNextBytes (12);
                const auto bits = (int) (juce::uint16) in.readShort();

                constexpr juce::uint16 extensible = 0xfffe;

                if (tag == extensible && length >= 40)
                {
                    in.skipNextBytes (8);
                    tag = (juce::uint16) in.readShort(); // the sub-format's first two bytes
                }

                struct Encoding
                {
                    juce::uint16 tag;
                    const char* name;
                };
                constexpr Encoding encodings[] = { { 1, "integer" }, { 2, "Microsoft ADPCM" }, { 3, "float" }, { 6, "A-law" }, { 7, "mu-law" }, { 0x11, "IMA ADPCM" }, { 0x55, "MP3" } };

                for (const auto& encoding : encodings)
                    if (encoding.tag == tag)
                        return (tag == 1 || tag == 3 ? juce::String (bits) + "-bit " : juce::String())
                               + encoding.name + " WAV is not supported";

                return "WAV of encoding 0x" + juce::String::toHexString ((int) tag).paddedLeft ('0', 4) + " is not supported";
            }

            if (! in.setPosition (next))
                break;
        }

        return "a WAV file without a format chunk";
    }

    bool startsWithId3Tag (const juce::File& file)
    {
        char tag[3] = {};
        juce::FileInputStream in (file);
        return in.openedOk() && in.read (tag, 3) == 3 && memcmp (tag, "ID3", 3) == 0;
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

juce::Result AudioInput::open()
{
    const auto path = file.getFullPathName().quoted();
    struct stat info;

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return juce::Result::fail ("cannot read " + path + ": " + juce::String (strerror (errno)).toLowerCase());

    if (S_ISDIR (info.st_mode))
        return juce::Result::fail ("cannot read " + path + ": it is a folder, not an audio file");

    if (! S_ISREG (info.st_mode))
        return juce::Result::fail ("cannot read " + path + ": it is not a regular file");

    auto fileStream = std::make_unique<juce::FileInputStream> (file);

    if (fileStream->failedToOpen())
        return juce::Result::fail ("cannot read " + path + ": " + fileStream->getStatus().getErrorMessage().toLowerCase());

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);

    // MP3 has no header of its own, and its reader finds frames in any noise: it reads
    // only what is named or tagged as MP3.
    if (file.hasFileExtension ("mp3") || startsWithId3Tag (file))
        formats.registerFormat (new juce::MP3AudioFormat(), false);

    // Decided by the contents rather than the name, so that a renamed file still reads.
    auto watched = std::make_unique<WatchedStream> (std::move (fileStream));
    auto* watchedStream = watched.get();
    reader.reset (formats.createReaderFor (std::move (watched)));

    if (reader == nullptr)
    {
        juce::FileInputStream again (file);
        const auto wav = describeUnreadableWav (again);
        return juce::Result::fail ("cannot decode " + path + ": "
                                   + (wav.isNotEmpty() ? wav : "not a " + juce::String (formatNames) + " file"));
    }

    stream = watchedStream;

    if (reader->sampleRate <= 0.0 || reader->numChannels == 0)
        return juce::Result::fail ("cannot decode " + path + ": no channels or no sample rate");

    sampleRate = reader->sampleRate;
    numChannels = (int) reader->numChannels;
    numSamples = countPresentSamples();
    fileBlock.setSize (numChannels, 0);

    if (numSamples < reader->lengthInSamples)
        notes.add ("the header of " + path + " claims " + juce::String (reader->lengthInSamples) + " samples, but the file holds "
                   + juce::String (numSamples) + "; only those are played");

    return juce::Result::ok();
}

juce::int64 AudioInput::countPresentSamples()
{
    const auto claimed = reader->lengthInSamples;
    const auto& format = reader->getFormatName();

    // Only these read their samples straight from where the header puts them; the
    // compressed formats know their length from what they decode.
    if (claimed <= 0 || ! (format.startsWith ("WAV") || format.startsWith ("AIFF")))
        return juce::jmax ((juce::int64) 0, claimed);

    juce::AudioBuffer<float> one ((int) reader->numChannels, 1);

    auto isPresent = [&] (juce::int64 sample) {
        stream->readCameUpShort = false;
        reader->read (&one, 0, 1, sample, true, true);
        return ! stream->readCameUpShort;
    };

    if (isPresent (claimed - 1))
        return claimed;

    // Samples are stored in order, so the present ones are a prefix: find where it ends.
    juce::int64 lastPresent = -1, firstAbsent = claimed - 1;

    while (firstAbsent - lastPresent > 1)
    {
        const auto middle = lastPresent + (firstAbsent - lastPresent) / 2;
        (isPresent (middle) ? lastPresent : firstAbsent) = middle;
    }

    return lastPresent + 1;
}

void AudioInput::read (juce::AudioBuffer<float>& block, juce::int64 startSample)
{
    const auto length = block.getNumSamples();
    const auto& source = reader != nullptr ? fileBlock : signal;

    if (reader != nullptr)
    {
        fileBlock.setSize (numChannels, length, false, false, true);
        reader->read (&fileBlock, 0, length, startSample, true, true);
    }

    const auto offset = reader != nullptr ? 0 : (int) startSample;

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        block.copyFrom (channel, 0, source, juce::jmin (channel, numChannels - 1), offset, length);
}
