#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

//==============================================================================
/**
    Films the scope with FFmpeg's ffmpeg program. The frames go to its standard input as raw
    BGRA pictures, the audio that was played to a second pipe as raw 32-bit floats, and ffmpeg
    encodes both and muxes them into the file given. Each pipe has a writer thread and a queue
    of its own, bounded in bytes, so neither stream waits for the other and memory stays
    bounded however long the input is; when a queue is full, adding to it waits.

    Frame k is shown at k * 33 ms: the frame rate is exactly 1000/33, in a time base of
    milliseconds.
*/
class VideoEncoder
{
public:
    struct Format
    {
        int width = 0, height = 0;
        double sampleRate = 0.0;
        int numChannels = 0;
        juce::String container; // "mp4", "mkv" or "webm"
        bool lossless = false;  // FFV1 and FLAC, in Matroska
    };

    /** Starts ffmpeg writing the given file. Fails, naming the package to install, when
        there is no ffmpeg. */
    static juce::Result start (const juce::File& file, const Format& format, std::unique_ptr<VideoEncoder>& result);

    /** Stops ffmpeg at once if finish() has not been called, and waits for it. */
    ~VideoEncoder();

    /** Queues a block of the audio, in the order it was played. */
    juce::Result addAudio (const juce::AudioBuffer<float>& block);

    /** Queues the next frame; it must be of the format's size. */
    juce::Result addFrame (const juce::Image& image);

    /** Ends both streams and waits for ffmpeg: its own error text when it fails. */
    juce::Result finish();

    /** The ffmpeg command line, program first, that writes the file. */
    static juce::StringArray getCommandLine (const juce::File& file, const Format& format);

private:
    /** One pipe into ffmpeg, with its queue and the thread that writes it. */
    struct Stream
    {
        int fd = -1;
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::vector<char>> queued;
        size_t queuedBytes = 0;
        bool ending = false;
        int error = 0;
        std::thread writer;
    };

    VideoEncoder() = default;

    juce::Result add (Stream& stream, std::vector<char>&& bytes);
    static void write (Stream& stream);
    void endStreams();
    juce::Result waitForProgram();
    juce::String getProgramsError();

    // Enough for ffmpeg to look at the start of one input before it opens the other, and
    // for the muxer's interleaving: seconds of sound, a dozen frames.
    static constexpr size_t maxQueuedBytes = 8 << 20;

    Format format;
    Stream video, audio;
    pid_t pid = -1;
    int errorOutput = -1;
    std::thread errorReader;
    std::mutex errorLock;
    std::string errorText; // the end of what ffmpeg wrote to its standard error
    bool finished = false;
    std::vector<char> interleaved;

    JUCE_DECLARE_NON_COPYABLE (VideoEncoder)
};
