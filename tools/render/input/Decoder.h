#pragma once

#include "DecodedStream.h"

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Decodes an audio file into a stream of float frames: the work of the decoder process,
    done on a file descriptor alone, so that it runs where nothing else can be reached.

    The file's first bytes decide which reader sees it, and only the containers the tool
    names get one: WAV (RIFF, RIFX, RF64, W64), AIFF and AIFF-C, FLAC, Ogg Vorbis and Opus,
    and MP3. Ogg goes to the reference decoders, which play a chain of streams (what
    concatenated files and stream recorders make) whole; the rest to libsndfile. The file
    is read once, from its start to its end, and never seeked back.
*/
class Decoder
{
public:
    /** Where the decoded stream goes. Each call returns false when nobody takes it any more. */
    struct Sink
    {
        virtual ~Sink() = default;
        virtual bool format (const DecodedStream::FormatFields& fields, const juce::String& container) = 0;
        virtual bool audio (const float* interleaved, int numFrames) = 0;
        virtual bool note (const juce::String& text) = 0;

        /** The last call: how decoding ended, and why when it failed. */
        virtual void end (bool failed, juce::int64 numFrames, const juce::String& reason) = 0;
    };

    /** The kinds of file the first bytes show. */
    enum class Container
    {
        unknown,
        wav,
        aiff,
        flac,
        oggVorbis,
        oggOpus,
        oggOther,
        mp3
    };

    /** What the first bytes of the open file show; reads it from its start with pread. */
    static Container sniff (int fd);

    /** Decodes the open file into the sink; the name is used in the notes. */
    static void decode (int fd, const juce::String& name, Sink& sink);

    /** What the tool says of a file that is not one of the containers it reads. */
    static constexpr auto notPlayedReason = "not a WAV, AIFF, FLAC, Ogg or MP3 file";
};
