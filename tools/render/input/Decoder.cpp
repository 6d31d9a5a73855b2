#include "Decoder.h"

#include <mpg123.h>
#include <opus/opusfile.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <unistd.h>
#include <vector>

namespace
{
    using Container = Decoder::Container;

    /** Calls its function when it goes: each decoder's handle is closed however decoding ends. */
    struct ScopeExit
    {
        ~ScopeExit() { onExit(); }
        std::function<void()> onExit;
    };

    //==============================================================================
    // The file, read through its descriptor by every decoder: reads and seeks, nothing else.
    sf_count_t readFile (int fd, void* buffer, sf_count_t count)
    {
        sf_count_t done = 0;

        while (done < count)
        {
            const auto numRead = ::read (fd, static_cast<char*> (buffer) + done, (size_t) (count - done));

            if (numRead < 0 && errno == EINTR)
                continue;

            if (numRead <= 0)
                break;

            done += numRead;
        }

        return done;
    }

    sf_count_t fileLength (int fd)
    {
        const auto here = lseek (fd, 0, SEEK_CUR);
        const auto length = lseek (fd, 0, SEEK_END);
        lseek (fd, here, SEEK_SET);
        return length;
    }

    bool startsWith (const uint8_t* bytes, size_t size, size_t offset, const char* magic, size_t magicSize) noexcept
    {
        return offset + magicSize <= size && std::memcmp (bytes + offset, magic, magicSize) == 0;
    }

    bool isMpegFrameSync (const uint8_t* b) noexcept
    {
        const auto version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3, bitrate = b[2] >> 4, rate = (b[2] >> 2) & 3;
        return b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && version != 1 && layer != 0 && bitrate != 15 && rate != 3;
    }

    /** The sample size that a FLAC stream's first block, its STREAMINFO, gives. */
    int flacBitsPerSample (int fd)
    {
        uint8_t info[26] {};

        if (pread (fd, info, sizeof (info), 0) != (ssize_t) sizeof (info))
            return 0;

        // After "fLaC", the block's 4-byte header, and 12 bytes of block sizes and frame sizes:
        // 20 bits of sample rate, 3 of channels minus one, 5 of bits per sample minus one.
        return (((info[20] & 1) << 4) | (info[21] >> 4)) + 1;
    }

    juce::String describeSamples (juce::int64 numFrames)
    {
        return juce::String (numFrames) + (numFrames == 1 ? " sample" : " samples");
    }

    //==============================================================================
    /** Sends blocks of the first one or two channels of interleaved frames. */
    class Sender
    {
    public:
        Sender (Decoder::Sink& sinkToUse, int channelsInFile)
            : sink (sinkToUse)
            , numChannels (channelsInFile)
            , numSent (juce::jmin (channelsInFile, DecodedStream::maxSentChannels))
        {
            block.resize ((size_t) (DecodedStream::maxFramesPerBlock * numSent));
        }

        bool send (const float* interleaved, juce::int64 numFrames)
        {
            return sendEach (numFrames, [&] (juce::int64 i, int channel) { return interleaved[(size_t) (i * numChannels + channel)]; });
        }

        /** Sends frames given as one array per channel, as the Ogg decoders give them. */
        bool sendPlanar (float* const* channels, int numFrames)
        {
            return sendEach (numFrames, [&] (juce::int64 i, int channel) { return channels[channel][i]; });
        }

        DecodedStream::FormatFields fields (int sampleRate, juce::int64 lengthHint) const
        {
            return { sampleRate, numChannels, numSent, lengthHint };
        }

        Decoder::Sink& sink;
        const int numChannels, numSent;
        juce::int64 numDecoded = 0;

    private:
        /** Sends the first one or two channels of the frames, the sample of each frame and channel given. */
        template <typename SampleAt>
        bool sendEach (juce::int64 numFrames, SampleAt sampleAt)
        {
            for (juce::int64 done = 0; done < numFrames;)
            {
                const auto count = (int) juce::jmin ((juce::int64) DecodedStream::maxFramesPerBlock, numFrames - done);

                for (int i = 0; i < count; ++i)
                    for (int channel = 0; channel < numSent; ++channel)
                        block[(size_t) (i * numSent + channel)] = sampleAt (done + i, channel);

                if (! sink.audio (block.data(), count))
                    return false;

                done += count;
                numDecoded += count;
            }

            return true;
        }

        std::vector<float> block;
    };

    //==============================================================================
    // libsndfile, for every container but Ogg.
    sf_count_t soundFileLength (void* fd)
    {
        return fileLength (*static_cast<int*> (fd));
    }
    sf_count_t soundFileSeek (sf_count_t offset, int whence, void* fd)
    {
        return lseek (*static_cast<int*> (fd), offset, whence);
    }
    sf_count_t soundFileRead (void* buffer, sf_count_t count, void* fd)
    {
        return readFile (*static_cast<int*> (fd), buffer, count);
    }
    sf_count_t soundFileWrite (const void*, sf_count_t, void*)
    {
        return 0;
    }
    sf_count_t soundFileTell (void* fd)
    {
        return lseek (*static_cast<int*> (fd), 0, SEEK_CUR);
    }

    /** libsndfile's reasons, in the words of a user who has the file in front of them: what
        its header gets wrong, where libsndfile says; never its internal phrases. */
    juce::String reasonFor (int error)
    {
        const auto text = juce::String (sf_error_number (error)).trim().trimCharactersAtEnd (".");
        const auto lower = text.toLowerCase();

        if (error == SF_ERR_UNRECOGNISED_FORMAT)
            return Decoder::notPlayedReason;

        if (error == SF_ERR_SYSTEM)
            return "it could not be read";

        if (error == SF_ERR_UNSUPPORTED_ENCODING || lower.contains ("unimplemented format"))
            return "its samples are in an encoding that libsndfile does not read";

        if (lower.contains ("channel count") || lower.contains ("too many channels"))
            return "its header gives a number of channels that cannot be";

        // "Error in WAV file. No 'data' chunk marker." and the like name what is wrong.
        if (text.startsWith ("Error in ") && text.contains (". "))
        {
            const auto detail = text.fromFirstOccurrenceOf (". ", false, false);
            return "its header is damaged: " + detail.substring (0, 1).toLowerCase() + detail.substring (1);
        }

        if (text.startsWith ("Error : "))
            return "its header is damaged: " + text.fromFirstOccurrenceOf ("Error : ", false, false);

        return "it is damaged, or holds its audio in a form that libsndfile does not read";
    }

    /** The line of libsndfile's parse log where a chunk claims more than the file holds. */
    juce::String oversizedChunkIn (SNDFILE* soundFile)
    {
        char log[16384] {};
        sf_command (soundFile, SFC_GET_LOG_INFO, log, (int) sizeof (log) - 1);

        // The chunk of the samples says most; the container's own size, or another's, will do.
        juce::String found;

        for (auto line : juce::StringArray::fromLines (log))
            if (line.contains ("(should be"))
                if (found.isEmpty() || line.contains ("data") || line.contains ("SSND"))
                    found = line.trim();

        return found;
    }

    bool isPcmContainer (int format) noexcept
    {
        const auto type = format & SF_FORMAT_TYPEMASK;
        return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64 || type == SF_FORMAT_W64 || type == SF_FORMAT_AIFF;
    }

    bool isContainer (int format, Container container) noexcept
    {
        const auto type = format & SF_FORMAT_TYPEMASK;

        switch (container)
        {
            case Container::wav:
                return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64 || type == SF_FORMAT_W64;
            case Container::aiff:
                return type == SF_FORMAT_AIFF;
            case Container::flac:
                return type == SF_FORMAT_FLAC;
            case Container::unknown:
            case Container::mp3:
            case Container::oggVorbis:
            case Container::oggOpus:
            case Container::oggOther:
                break;
        }

        return false;
    }

    const char* nameOf (Container container) noexcept
    {
        switch (container)
        {
            case Container::wav:
                return "WAV";
            case Container::aiff:
                return "AIFF";
            case Container::flac:
                return "FLAC";
            case Container::oggVorbis:
                return "Ogg Vorbis";
            case Container::oggOpus:
                return "Ogg Opus";
            case Container::mp3:
                return "MP3";
            case Container::unknown:
            case Container::oggOther:
                break;
        }

        return "";
    }

    /** What is wrong with a RIFF or AIFF file's chunks, if anything: a chunk before the audio
        that claims to run past the end of the file (no audio can be found after it), or a list
        chunk anywhere that does not hold its own chunks. libsndfile walks such chunks for
        minutes, or without end, in files of a few hundred bytes (a fuzzer found them). */
    juce::String damagedChunkIn (int fd)
    {
        uint8_t form[12] {};
        const auto length = fileLength (fd);

        if (pread (fd, form, sizeof (form), 0) != (ssize_t) sizeof (form))
            return {};

        // Wave64's chunks are of its own kind, and not walked. RF64's are RIFF's, but that a
        // size of 0xffffffff is given by the ds64 chunk before it: the data's, and any other's
        // in that chunk's table.
        if (std::memcmp (form, "RIFF", 4) != 0 && std::memcmp (form, "RF64", 4) != 0 && std::memcmp (form, "RIFX", 4) != 0
            && std::memcmp (form, "FORM", 4) != 0)
            return {};

        const auto bigEndian = std::memcmp (form, "RIFX", 4) == 0 || std::memcmp (form, "FORM", 4) == 0;
        const auto bigEndianForm = std::memcmp (form, "FORM", 4) == 0; // AIFF: libsndfile does not walk its lists
        const auto* audio = std::memcmp (form, "FORM", 4) == 0 ? "SSND" : "data";
        auto audioSeen = false;

        const auto idOf = [] (const uint8_t* bytes) {
            juce::String id;

            for (int i = 0; i < 4; ++i)
                id += bytes[i] >= 0x20 && bytes[i] < 0x7f ? (juce::juce_wchar) bytes[i] : (juce::juce_wchar) '?';

            return id;
        };

        auto readChunk = [&] (off_t offset, juce::String& id, off_t& size) {
            uint8_t header[8] {};

            if (pread (fd, header, sizeof (header), offset) != (ssize_t) sizeof (header))
                return false;

            id = idOf (header);

            size = bigEndian ? (off_t) header[4] << 24 | header[5] << 16 | header[6] << 8 | header[7]
                             : (off_t) header[7] << 24 | header[6] << 16 | header[5] << 8 | header[4];
            return true;
        };

        juce::String id;
        off_t size = 0;
        std::map<juce::String, uint64_t> largeSizes; // RF64's, from its ds64 chunk
        const auto isRf64 = std::memcmp (form, "RF64", 4) == 0;

        const auto little64 = [] (const uint8_t* bytes) {
            uint64_t value = 0;

            for (int i = 7; i >= 0; --i)
                value = value << 8 | bytes[i];

            return value;
        };

        // The data's size, and the table of other chunks' sizes.
        const auto readLargeSizes = [&] (off_t offset, off_t chunkSize) {
            uint8_t ds64[28] {};

            if (chunkSize < 28 || pread (fd, ds64, sizeof (ds64), offset + 8) != (ssize_t) sizeof (ds64))
                return;

            largeSizes["data"] = little64 (ds64 + 8);
            const auto tableLength = (uint32_t) ds64[24] | (uint32_t) ds64[25] << 8 | (uint32_t) ds64[26] << 16 | (uint32_t) ds64[27] << 24;

            for (uint32_t i = 0; i < tableLength && 28 + 12 * (off_t) (i + 1) <= chunkSize; ++i)
            {
                uint8_t entry[12] {};

                if (pread (fd, entry, sizeof (entry), offset + 8 + 28 + 12 * (off_t) i) != (ssize_t) sizeof (entry))
                    return;

                largeSizes[idOf (entry)] = little64 (entry + 4);
            }
        };

        // libsndfile reads a list's chunks from its first four bytes on, its type among them, and
        // counts what it has read in 32 bits: a chunk it skips whose size wraps that count
        // around sends it back, to read the same chunks again for ever. The texts and labels it
        // reads it bounds first; a name of four zeros, 'data', 'exif' or a note ends its walk.
        const auto soundFileWalkOfListWraps = [&] (off_t start, uint32_t listSize) {
            const auto nameIs = [] (const uint8_t* bytes, const char* name) { return std::memcmp (bytes, name, 4) == 0; };
            const char* const texts[] = { "ISFT", "ICOP", "IARL", "IART", "ICMT", "ICRD", "IENG",
                                          "IGNR", "INAM", "IPRD", "ISBJ", "ISRC", "IAUT", "ITRK" };
            const uint32_t longestText = 2048;

            for (uint32_t read = 0; read < listSize;)
            {
                uint8_t header[8] {};

                if (pread (fd, header, sizeof (header), start + read) != (ssize_t) sizeof (header))
                    return false;

                if (nameIs (header, "INFO") || nameIs (header, "adtl"))
                {
                    read += 4; // a list's type: no size follows
                    continue;
                }

                if (nameIs (header, "\0\0\0\0") || nameIs (header, "data") || nameIs (header, "exif") || nameIs (header, "DISP")
                    || nameIs (header, "ltxt") || nameIs (header, "note"))
                    return false;

                auto chunkSize = bigEndian ? (uint32_t) header[4] << 24 | (uint32_t) header[5] << 16 | (uint32_t) header[6] << 8 | header[7]
                                           : (uint32_t) header[7] << 24 | (uint32_t) header[6] << 16 | (uint32_t) header[5] << 8 | header[4];
                read += 8;

                const auto isLabel = nameIs (header, "labl");

                if (isLabel)
                {
                    read += 4;       // the label's cue point
                    chunkSize -= 4u; // in 32 bits, as libsndfile takes the cue point off
                }

                chunkSize += chunkSize & 1; // in 32 bits, as libsndfile rounds it up

                const auto isText = isLabel || std::any_of (std::begin (texts), std::end (texts), [&] (auto* name) { return nameIs (header, name); });

                if (isText && ((isLabel && chunkSize == 0) || chunkSize >= longestText || read + chunkSize > listSize))
                    return false;

                if ((uint64_t) read + chunkSize > listSize)
                    return (uint32_t) (read + chunkSize) <= listSize; // where it does not wrap, libsndfile stops

                read += chunkSize;
            }

            return false;
        };

        for (off_t offset = sizeof (form); offset + 8 <= length && readChunk (offset, id, size);)
        {
            if (isRf64 && id == "ds64")
                readLargeSizes (offset, size);

            if (isRf64 && size == 0xffffffff)
            {
                const auto given = largeSizes.find (id);

                if (given == largeSizes.end())
                    return "its header is damaged: its '" + id + "' chunk leaves its size to a 'ds64' chunk, which does not give it";

                size = (off_t) juce::jmin (given->second, (uint64_t) std::numeric_limits<off_t>::max() / 4);
            }

            const auto end = offset + 8 + size + (size & 1);
            const auto isAudio = id == audio;

            if (end > length && (isAudio || audioSeen) && id != "LIST")
                return {}; // the rest is the audio, or a chunk after it, cut short: as a cut file is

            if (end > length)
                return "its header is damaged: its '" + id + "' chunk claims " + juce::String ((juce::int64) size)
                       + " bytes, past the end of the file";

            // A list's own chunks must lie within it, as RIFF reads them and as libsndfile does.
            if (id == "LIST")
            {
                juce::String innerId;
                off_t innerSize = 0;

                for (auto inner = offset + 12; inner < offset + 8 + size; inner += 8 + innerSize + (innerSize & 1))
                    if (inner + 8 > offset + 8 + size || ! readChunk (inner, innerId, innerSize) || inner + 8 + innerSize > end)
                        return "its header is damaged: its 'LIST' chunk holds a chunk larger than itself";

                if (! bigEndianForm && soundFileWalkOfListWraps (offset + 8, (uint32_t) juce::jmin (size, length - offset - 8)))
                    return "its header is damaged: its 'LIST' chunk holds a chunk larger than itself";
            }

            audioSeen = audioSeen || isAudio;
            offset = end;
        }

        return {};
    }

    void decodeWithSoundFile (int fd, Container container, const juce::String& name, Decoder::Sink& sink)
    {
        if (container == Container::wav || container == Container::aiff)
            if (const auto problem = damagedChunkIn (fd); problem.isNotEmpty())
                return sink.end (true, 0, problem);

        SF_VIRTUAL_IO io { soundFileLength, soundFileSeek, soundFileRead, soundFileWrite, soundFileTell };
        SF_INFO info {};
        auto* soundFile = sf_open_virtual (&io, SFM_READ, &info, &fd);

        if (soundFile == nullptr)
        {
            const auto error = sf_error (nullptr);

            if (container == Container::flac && flacBitsPerSample (fd) == 32)
                return sink.end (true, 0, "its samples are of 32 bits; libsndfile reads FLAC of up to 24");

            return sink.end (true, 0, reasonFor (error));
        }

        const ScopeExit closer { [&] { sf_close (soundFile); } };

        if (! isContainer (info.format, container) || info.channels <= 0)
            return sink.end (true, 0, info.channels <= 0 ? "it has no channels" : Decoder::notPlayedReason);

        // The header's count, where the container has one.
        const auto claims = info.frames > 0 && info.frames < SF_COUNT_MAX;
        const auto oversized = isPcmContainer (info.format) ? oversizedChunkIn (soundFile) : juce::String();

        Sender sender (sink, info.channels);

        if (! sink.format (sender.fields (info.samplerate, claims ? info.frames : -1), nameOf (container)))
            return;

        std::vector<float> interleaved ((size_t) DecodedStream::maxFramesPerBlock * (size_t) info.channels);

        for (;;)
        {
            const auto numRead = sf_readf_float (soundFile, interleaved.data(), DecodedStream::maxFramesPerBlock);

            if (numRead <= 0)
                break;

            if (! sender.send (interleaved.data(), numRead))
                return;
        }

        const auto decoded = sender.numDecoded;

        if (const auto error = sf_error (soundFile); error != SF_ERR_NO_ERROR)
            return sink.end (true, decoded, reasonFor (error));

        if (oversized.isNotEmpty())
            sink.note ("the header of " + name + " claims more audio than the file holds (\"" + oversized + "\"); only the "
                       + describeSamples (decoded) + " present are played");
        else if (claims && decoded < info.frames)
            sink.note ("the header of " + name + " claims " + describeSamples (info.frames) + ", but the file holds " + juce::String (decoded)
                       + "; only those are played");

        sink.end (false, decoded, {});
    }

    //==============================================================================
    // The Ogg reference decoders, which read chained streams.
    size_t vorbisRead (void* buffer, size_t size, size_t count, void* fd)
    {
        return size == 0 ? 0 : (size_t) readFile (*static_cast<int*> (fd), buffer, (sf_count_t) (size * count)) / size;
    }

    long vorbisTell (void* fd)
    {
        return (long) lseek (*static_cast<int*> (fd), 0, SEEK_CUR);
    }

    /** Why a chain of streams stops where one of them (counted from 0) changes the format. */
    juce::String changedLink (int link, int rate, int channels, int firstRate, int firstChannels)
    {
        const auto what = rate != firstRate ? juce::String (rate) + " Hz from " + juce::String (firstRate) + " Hz"
                                            : juce::String (channels) + " channels from " + juce::String (firstChannels);
        return "its chained stream " + juce::String (link + 1) + " changes to " + what + ", which one run cannot play";
    }

    /** What one read of an Ogg decoder gives: frames (0 at the end, fewer on an error), or a
        hole where pages were damaged; and the format of the stream of the chain they are of. */
    struct ChainRead
    {
        long numRead;
        bool hole;
        int link;
        long rate;
        int channels;
    };

    /** Plays a chain of Ogg streams, link after link, while each has the first one's format. */
    template <typename Read, typename Send>
    void playChain (Decoder::Sink& sink, Sender& sender, const juce::String& name, long firstRate, int firstChannels, Read read, Send send)
    {
        int numHoles = 0, numLinks = 0, lastLink = 0;

        for (;;)
        {
            const auto next = read();

            if (next.hole)
            {
                ++numHoles;
                continue;
            }

            if (next.numRead < 0)
                return sink.end (true, sender.numDecoded, "it is damaged");

            if (next.numRead == 0)
                break;

            numLinks += next.link != lastLink ? 1 : 0;
            lastLink = next.link;

            if (next.rate != firstRate || next.channels != firstChannels)
                return sink.end (true, sender.numDecoded, changedLink (numLinks, (int) next.rate, next.channels, (int) firstRate, firstChannels));

            if (! send (next.numRead))
                return;
        }

        if (numHoles > 0)
            sink.note (name + " has damaged pages, skipped in " + juce::String (numHoles) + (numHoles == 1 ? " place" : " places"));

        sink.end (false, sender.numDecoded, {});
    }

    void decodeVorbis (int fd, const juce::String& name, Decoder::Sink& sink)
    {
        // Read as a stream, without seeking: a file cut short plays as far as it goes, and a
        // chain of streams plays link after link.
        OggVorbis_File file;
        const ov_callbacks callbacks { vorbisRead, nullptr, nullptr, vorbisTell };

        if (ov_open_callbacks (&fd, &file, nullptr, 0, callbacks) != 0)
            return sink.end (true, 0, "it is damaged: its Vorbis headers cannot be read");

        const ScopeExit closer { [&] { ov_clear (&file); } };

        const auto* first = ov_info (&file, -1);

        if (first == nullptr || first->channels <= 0)
            return sink.end (true, 0, "it is damaged: its Vorbis headers cannot be read");

        const auto rate = (int) juce::jlimit (0L, (long) std::numeric_limits<int>::max(), first->rate);
        const auto firstChannels = first->channels;
        Sender sender (sink, firstChannels);

        if (! sink.format (sender.fields (rate, -1), nameOf (Container::oggVorbis)))
            return;

        float** channels = nullptr;

        auto readNext = [&] {
            int link = 0;
            const auto numRead = ov_read_float (&file, &channels, DecodedStream::maxFramesPerBlock, &link);
            const auto* info = ov_info (&file, -1);
            return ChainRead { numRead, numRead == OV_HOLE, link, info != nullptr ? info->rate : 0, info != nullptr ? info->channels : 0 };
        };

        playChain (sink, sender, name, rate, firstChannels, readNext, [&] (long numFrames) { return sender.sendPlanar (channels, (int) numFrames); });
    }

    int opusRead (void* fd, unsigned char* buffer, int count)
    {
        return (int) readFile (*static_cast<int*> (fd), buffer, count);
    }
    opus_int64 opusTell (void* fd)
    {
        return lseek (*static_cast<int*> (fd), 0, SEEK_CUR);
    }

    void decodeOpus (int fd, const juce::String& name, Decoder::Sink& sink)
    {
        // Opus always decodes at 48 kHz, in packets of at most 120 ms.
        constexpr int opusRate = 48000, maxPacketFrames = 5760, maxChannels = 255;
        const OpusFileCallbacks callbacks { opusRead, nullptr, opusTell, nullptr };
        int error = 0;
        auto* file = op_open_callbacks (&fd, &callbacks, nullptr, 0, &error);

        if (file == nullptr)
            return sink.end (true, 0, "it is damaged: its Opus headers cannot be read");

        const ScopeExit closer { [&] { op_free (file); } };

        const auto firstChannels = op_channel_count (file, -1);
        Sender sender (sink, firstChannels);

        if (firstChannels <= 0 || ! sink.format (sender.fields (opusRate, -1), nameOf (Container::oggOpus)))
            return;

        std::vector<float> interleaved ((size_t) maxPacketFrames * maxChannels);

        auto readNext = [&] {
            int link = 0;
            const auto numRead = op_read_float (file, interleaved.data(), (int) interleaved.size(), &link);
            return ChainRead { numRead, numRead == OP_HOLE, link, opusRate, op_channel_count (file, -1) };
        };

        playChain (sink, sender, name, opusRate, firstChannels, readNext, [&] (long numFrames) { return sender.send (interleaved.data(), numFrames); });
    }

    //==============================================================================
    // MP3, read by libmpg123 itself: through libsndfile, a file that starts with a frame would
    // first be offered to every other reader it has.
    ssize_t mpegRead (void* fd, void* buffer, size_t count)
    {
        return (ssize_t) readFile (*static_cast<int*> (fd), buffer, (sf_count_t) count);
    }
    off_t mpegSeek (void* fd, off_t offset, int whence)
    {
        return lseek (*static_cast<int*> (fd), offset, whence);
    }

    void decodeMp3 (int fd, Decoder::Sink& sink)
    {
        auto* decoder = mpg123_new (nullptr, nullptr);

        if (decoder == nullptr)
            return sink.end (true, 0, "the MP3 decoder could not start");

        const ScopeExit closer { [&] { mpg123_delete (decoder); } };

        // Gapless, as the encoder meant it; float samples at whatever rate the file has; and
        // nothing printed.
        mpg123_param (decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.0);
        mpg123_format_none (decoder);
        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);

        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_replace_reader_handle (decoder, mpegRead, mpegSeek, nullptr) != MPG123_OK || mpg123_open_handle (decoder, &fd) != MPG123_OK
            || mpg123_getformat (decoder, &rate, &channels, &encoding) != MPG123_OK || channels <= 0)
            return sink.end (true, 0, "it is damaged: no MPEG audio frame can be read");

        // Its length is an estimate, from a Xing header or the file's size.
        const auto estimate = (juce::int64) mpg123_length (decoder);
        Sender sender (sink, channels);

        if (! sink.format (sender.fields ((int) rate, estimate > 0 ? estimate : -1), nameOf (Container::mp3)))
            return;

        std::vector<float> interleaved ((size_t) DecodedStream::maxFramesPerBlock * (size_t) channels);

        for (;;)
        {
            size_t numBytes = 0;
            const auto result = mpg123_read (decoder, interleaved.data(), interleaved.size() * sizeof (float), &numBytes);
            const auto numFrames = (juce::int64) (numBytes / (sizeof (float) * (size_t) channels));

            if (numFrames > 0 && ! sender.send (interleaved.data(), numFrames))
                return;

            if (result == MPG123_DONE)
                break;

            if (result == MPG123_NEW_FORMAT)
            {
                long newRate = 0;
                int newChannels = 0;
                mpg123_getformat (decoder, &newRate, &newChannels, &encoding);

                if (newRate != rate || newChannels != channels)
                    return sink.end (true, sender.numDecoded, "it changes to " + juce::String (newRate) + " Hz, " + juce::String (newChannels) + " channels, part of the way through");

                continue;
            }

            if (result != MPG123_OK)
                return sink.end (true, sender.numDecoded, "it is damaged");
        }

        sink.end (false, sender.numDecoded, {});
    }
}

//==============================================================================
Decoder::Container Decoder::sniff (int fd)
{
    uint8_t bytes[64] {};
    const auto numRead = pread (fd, bytes, sizeof (bytes), 0);
    const auto size = numRead > 0 ? (size_t) numRead : 0;
    auto is = [&] (size_t offset, const char* magic) { return startsWith (bytes, size, offset, magic, std::strlen (magic)); };

    static constexpr uint8_t wave64Riff[] = { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };

    if (((is (0, "RIFF") || is (0, "RIFX") || is (0, "RF64")) && is (8, "WAVE"))
        || startsWith (bytes, size, 0, reinterpret_cast<const char*> (wave64Riff), sizeof (wave64Riff)))
        return Container::wav;

    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return Container::aiff;

    if (is (0, "fLaC"))
        return Container::flac;

    if (is (0, "OggS"))
    {
        // The first packet follows the page's header and its table of segment sizes.
        const auto packet = 27 + (size_t) (size > 26 ? bytes[26] : 0);

        if (is (packet, "\x01vorbis"))
            return Container::oggVorbis;

        if (is (packet, "OpusHead"))
            return Container::oggOpus;

        return Container::oggOther;
    }

    // An MP3 file may start with an ID3v2 tag, whose size is in four bytes of seven bits each;
    // what follows it must be MPEG audio.
    auto firstFrame = (off_t) 0;

    if (is (0, "ID3") && size >= 10)
        firstFrame = 10 + ((bytes[6] & 0x7f) << 21 | (bytes[7] & 0x7f) << 14 | (bytes[8] & 0x7f) << 7 | (bytes[9] & 0x7f))
                     + ((bytes[5] & 0x10) != 0 ? 10 : 0);

    uint8_t frame[4] {};

    if (pread (fd, frame, sizeof (frame), firstFrame) == (ssize_t) sizeof (frame) && isMpegFrameSync (frame))
        return Container::mp3;

    return Container::unknown;
}

void Decoder::decode (int fd, const juce::String& name, Sink& sink)
{
    switch (const auto container = sniff (fd))
    {
        case Container::unknown:
            return sink.end (true, 0, notPlayedReason);
        case Container::oggOther:
            return sink.end (true, 0, "its Ogg stream holds neither Vorbis nor Opus audio");
        case Container::oggVorbis:
            return decodeVorbis (fd, name, sink);
        case Container::oggOpus:
            return decodeOpus (fd, name, sink);
        case Container::mp3:
            return decodeMp3 (fd, sink);
        case Container::wav:
        case Container::aiff:
        case Container::flac:
            return decodeWithSoundFile (fd, container, name, sink);
    }
}
