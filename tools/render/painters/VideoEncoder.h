#pragma once

#include "FFmpegProcess.h"
#include "WorkerPool.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

//==============================================================================
/**
    Films the scope with FFmpeg's ffmpeg program.

    The picture is cut into parts of a few seconds, each encoded by an ffmpeg of its own,
    which one of the workers feeds; the part's frames are painted a few at a time, side by
    side, by a painter for each CPU, in the encoder's own pixel format. Up to four parts are
    encoded at a time, each by one or two threads: an ffmpeg holds some 20 to 30 MB of its
    own (its libraries' relocated tables, the encoder's frames), so the memory stays that of
    a few, however many CPUs there are. When every part is done, a last ffmpeg copies them,
    in order, into the film.

    The sound goes to one ffmpeg as it plays, which runs beside the picture's encoders.

    The parts are kept in a folder of their own beside the film, removed at the end or
    on any failure. Only a few parts are waiting at any time, so memory stays flat however
    long the input is: the playing waits when they are all taken.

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
        juce::int64 numSamples = 0; // of the sound, and
        int numFrames = 0;          // of the picture, to size their parts
        juce::String container;     // "mp4", "mkv" or "webm"
        bool lossless = false;      // FFV1 and float PCM, in Matroska
        int numCpus = 1;            // that the encoders share
    };

    /** The workers for a film on that many CPUs: each feeds one encoder at a time, and the
        encoders share the CPUs. */
    static int getNumWorkers (int numCpus) noexcept { return juce::jlimit (1, maxEncoders, numCpus); }

    /** Paints a frame, on one of the workers. */
    using Painter = std::function<juce::Image()>;

    /** Gets ready to write the given file, with getNumWorkers (format.numCpus) workers. Fails,
        naming the package to install, when there is no ffmpeg. */
    static juce::Result start (const juce::File& file, const Format& format, WorkerPool& workers, std::unique_ptr<VideoEncoder>& result);

    /** Stops every ffmpeg at once if finish() has not been called, and removes the parts. */
    ~VideoEncoder();

    /** Adds a block of the sound, in the order it was played. */
    juce::Result addAudio (const juce::AudioBuffer<float>& block);

    /** Adds the next frame, to be painted at the format's size. */
    juce::Result addFrame (Painter paint);

    /** Encodes what is left, waits for every part and writes the film: ffmpeg's own error
        text when it fails. */
    juce::Result finish();

    /** The parts of the picture that the film is joined from, with the one still being gathered. */
    int getNumParts() const noexcept { return (int) framesInParts.size() + (frames.empty() ? 0 : 1); }

    /** Stops every ffmpeg at once and fails what is left: from any thread. */
    void cancel (const juce::Result& why);

private:
    using Job = std::function<juce::Result()>;

    // One thread of an encoder does more than one of several; but each ffmpeg holds some 20 MB
    // of its own. So there are as many encoders as CPUs up to four, and wider ones beyond: up
    // to two threads each, as x264's frame threads each hold frames of their own, and at 400 x
    // 300 gain less than a CPU each.
    static constexpr int maxEncoders = 4, maxThreadsPerEncoder = 2;

    explicit VideoEncoder (WorkerPool& workers);

    bool soundIsAac() const { return ! format.lossless && format.container != "webm"; }

    juce::Result submit (Job job);
    juce::Result getFailure();

    juce::Result submitVideoPart();
    juce::Result encodeVideoPart (int index, const std::vector<Painter>& frames);
    juce::Result run (const juce::StringArray& arguments, const juce::String& name, const std::function<int (FFmpegProcess&)>& feed);
    juce::Result mux();

    juce::File makeScratchFile (const juce::String& name);
    void removeScratchFile (const juce::File& made);
    void removeScratch();

    juce::StringArray videoPartArguments() const;

    Format format;
    juce::File film, scratch;
    int framesPerPart = 0, threadsPerEncoder = 1;

    // Gathered on the playing thread.
    std::vector<Painter> frames;
    std::vector<int> framesInParts;
    std::vector<float> sound; // a block, interleaved
    std::unique_ptr<FFmpegProcess> soundEncoder;

    // The parts, encoded on the workers, and the ffmpeg processes that encode them now; their
    // frames, painted on one worker for each CPU.
    std::unique_ptr<WorkerPool> painterPool;
    WorkerPool::Group jobs;
    std::mutex runningLock;
    std::set<FFmpegProcess*> running;

    std::mutex scratchLock;
    std::set<std::string> madeInScratch;

    JUCE_DECLARE_NON_COPYABLE (VideoEncoder)
};
