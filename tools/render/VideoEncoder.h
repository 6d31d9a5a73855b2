#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

//==============================================================================
/**
    Films the scope with FFmpeg's ffmpeg program. The frames are painted on worker threads
    and go, in order, to its standard input as raw BGRA pictures; the audio that was played
    goes to a second pipe as raw 32-bit floats; ffmpeg encodes both and muxes them into the
    file given. Each pipe has a writer thread and a bounded queue of its own, so neither
    stream waits for the other and memory stays bounded however long the input is; when a
    queue is full, adding to it waits.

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
        int numPainters = 1;    // threads that paint the frames
    };

    /** Paints a frame, on one of the painting threads. */
    using Painter = std::function<juce::Image()>;

    /** Starts ffmpeg writing the given file. Fails, naming the package to install, when
        there is no ffmpeg. */
    static juce::Result start (const juce::File& file, const Format& format, std::unique_ptr<VideoEncoder>& result);

    /** Stops ffmpeg at once if finish() has not been called, and waits for it. */
    ~VideoEncoder();

    /** Queues a block of the audio, in the order it was played. */
    juce::Result addAudio (const juce::AudioBuffer<float>& block);

    /** Queues the next frame, to be painted at the format's size. */
    juce::Result addFrame (Painter paint);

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

    /** A frame on its way: painted by any painter, written in its turn. */
    struct FrameJob
    {
        Painter paint;
        std::vector<char> bytes;
        bool painted = false;
    };

    VideoEncoder() = default;

    void paintFrames();
    void writeFrames();

    juce::Result add (Stream& stream, std::vector<char>&& bytes);
    static void write (Stream& stream);
    void endStreams();
    juce::Result waitForProgram();
    juce::String getProgramsError();

    // Enough for ffmpeg to look at the start of one input before it opens the other, and
    // for the muxer's interleaving: seconds of sound, a dozen frames.
    static constexpr size_t maxQueuedBytes = 8 << 20;

    Format format;
    Stream audio;
    int videoOutput = -1;
    std::mutex framesLock;
    std::condition_variable framesChanged;
    std::deque<std::shared_ptr<FrameJob>> framesInOrder, framesToPaint;
    bool framesEnding = false;
    int videoError = 0;
    std::vector<std::thread> painters;
    std::thread videoWriter;
    pid_t pid = -1;
    int errorOutput = -1;
    std::thread errorReader;
    std::mutex errorLock;
    std::string errorText; // the end of what ffmpeg wrote to its standard error
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (VideoEncoder)
};
