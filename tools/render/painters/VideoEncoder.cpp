#include "VideoEncoder.h"
#include "SystemCalls.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
    // FFmpeg's AAC encoder starts with one frame of 1024 samples of delay, which an ADTS
    // stream does not record.
    constexpr int aacDelay = 1024;

    /** Parts for every worker, twice over, so that none waits at the end for a long one: but
        not so short that starting ffmpeg costs much, nor so long that memory grows. */
    int partLength (juce::int64 total, int numWorkers, int shortest, int longest)
    {
        const auto even = (total + 2 * numWorkers - 1) / (2 * numWorkers);
        return (int) juce::jlimit ((juce::int64) shortest, (juce::int64) longest, even);
    }

    juce::StringArray commonArguments()
    {
        return { "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error" };
    }

    /** An ARGB image lies in memory as B, G, R, A on this machine, as ffmpeg's bgra does. */
    void copyPixels (const juce::Image& image, uint8_t* out)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        const auto rowBytes = (size_t) image.getWidth() * 4;

        for (int y = 0; y < image.getHeight(); ++y)
            std::memcpy (out + rowBytes * (size_t) y, pixels.getLinePointer (y), rowBytes);
    }

    /** The encoders' 4:2:0 YUV of an opaque image of even size, as ffmpeg would convert it
        (ITU-R BT.601, limited range; each chroma sample from the four pixels it covers): made
        here, on the worker that painted it, it is less than half the bytes to send, and one
        step less for the encoder's one thread. */
    void convertToYuv420 (const juce::Image& image, uint8_t* out)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        const auto width = image.getWidth(), height = image.getHeight();
        auto* luma = out;
        auto* blue = luma + (size_t) width * (size_t) height;
        auto* red = blue + (size_t) (width / 2) * (size_t) (height / 2);

        for (int y = 0; y < height; y += 2)
        {
            const uint8_t* rows[] = { pixels.getLinePointer (y), pixels.getLinePointer (y + 1) };

            for (int x = 0; x < width; x += 2)
            {
                int r = 0, g = 0, b = 0;

                for (int row = 0; row < 2; ++row)
                {
                    for (int column = 0; column < 2; ++column)
                    {
                        const auto* pixel = rows[row] + 4 * (x + column);
                        const int pb = pixel[0];
                        const int pg = pixel[1];
                        const int pr = pixel[2];
                        luma[(size_t) (y + row) * (size_t) width + (size_t) (x + column)] = (uint8_t) (((66 * pr + 129 * pg + 25 * pb + 128) >> 8) + 16);
                        r += pr;
                        g += pg;
                        b += pb;
                    }
                }

                // The sums are of four pixels: the coefficients carry the quarter.
                *blue++ = (uint8_t) (((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
                *red++ = (uint8_t) (((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
            }
        }
    }

    // Matroska would shift every stream later to hide the few milliseconds that AAC and Opus
    // start before 0; the sound keeps its negative time instead, as MP4's edit list keeps it,
    // and the picture starts at 0.
    constexpr auto keepNegativeTimes = "-avoid_negative_ts disabled";
}

VideoEncoder::VideoEncoder (WorkerPool& workers)
    : jobs (workers)
{
}

juce::Result VideoEncoder::start (const juce::File& file, const Format& format, WorkerPool& workers, std::unique_ptr<VideoEncoder>& result)
{
    if (! FFmpegProcess::isInstalled())
        return juce::Result::fail (FFmpegProcess::getMissingProgramMessage());

    std::unique_ptr<VideoEncoder> encoder (new VideoEncoder (workers));
    encoder->format = format;
    encoder->film = file;

    auto path = (file.getFullPathName() + ".parts.XXXXXX").toStdString();

    if (mkdtemp (path.data()) == nullptr)
        return juce::Result::fail ("cannot make a folder for the film's parts beside " + file.getFullPathName() + ": " + SystemCalls::describe (errno));

    encoder->scratch = juce::File (juce::String::fromUTF8 (path.c_str()));

    const auto numWorkers = workers.getNumWorkers();
    encoder->framesPerPart = partLength (format.numFrames, numWorkers, 8, 300);
    encoder->threadsPerEncoder = juce::jlimit (1, maxThreadsPerEncoder, format.numCpus / numWorkers);
    encoder->painterPool = std::make_unique<WorkerPool> (format.numCpus);

    auto arguments = commonArguments();
    arguments.addTokens ("-probesize 32 -analyzeduration 0 -f f32le -ar " + juce::String (juce::roundToInt (format.sampleRate)) + " -ac "
                             + juce::String (format.numChannels) + " -i pipe:0",
                         false);

    // Lossless sound is the float samples the plug-in got, as they were: FLAC would round
    // float input to 24 bits and clip it at full scale.
    if (format.lossless)
        arguments.addTokens ("-c:a pcm_f32le " + juce::String (keepNegativeTimes) + " -f matroska -y", false);
    else if (format.container == "webm")
        arguments.addTokens ("-c:a libopus -b:a 160k " + juce::String (keepNegativeTimes) + " -f matroska -y", false);
    else
        arguments.addTokens ("-c:a aac -aac_coder fast -b:a 192k -f adts -y", false);

    arguments.add (encoder->makeScratchFile (encoder->soundIsAac() ? "sound.aac" : "sound.mka").getFullPathName());

    if (const auto started = FFmpegProcess::start (arguments, true, encoder->soundEncoder); started.failed())
        return started;

    result = std::move (encoder);
    return juce::Result::ok();
}

VideoEncoder::~VideoEncoder()
{
    cancel (juce::Result::fail ("stopped"));
    jobs.finish();
    soundEncoder.reset();
    removeScratch();
}

//==============================================================================
juce::Result VideoEncoder::addAudio (const juce::AudioBuffer<float>& block)
{
    if (auto failed = getFailure(); failed.failed())
        return failed;

    const auto numSamples = block.getNumSamples();
    const auto numChannels = format.numChannels;
    sound.resize ((size_t) numSamples * (size_t) numChannels);
    auto* samples = sound.data();

    for (int i = 0; i < numSamples; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            *samples++ = block.getSample (juce::jmin (channel, block.getNumChannels() - 1), i);

    const auto error = soundEncoder->write (sound.data(), sound.size() * sizeof (float));

    if (error == 0)
        return juce::Result::ok();

    // A part that failed stops this encoder too: its reason is the one to tell.
    if (auto failed = getFailure(); failed.failed())
        return failed;

    const auto ended = soundEncoder->wait();
    return juce::Result::fail ("ffmpeg stopped taking the sound: " + (ended.failed() ? ended.getErrorMessage() : SystemCalls::describe (error)));
}

juce::Result VideoEncoder::addFrame (Painter paint)
{
    frames.push_back (std::move (paint));
    return (int) frames.size() < framesPerPart ? getFailure() : submitVideoPart();
}

juce::Result VideoEncoder::submitVideoPart()
{
    const auto index = (int) framesInParts.size();
    framesInParts.push_back ((int) frames.size());
    return submit ([this, index, painters = std::move (frames)] { return encodeVideoPart (index, painters); });
}

juce::Result VideoEncoder::finish()
{
    auto result = frames.empty() ? getFailure() : submitVideoPart();

    if (const auto done = jobs.finish(); result.wasOk())
        result = done;

    if (result.wasOk())
        result = soundEncoder->wait();

    if (result.wasOk())
        result = mux();

    removeScratch();
    return result;
}

//==============================================================================
juce::Result VideoEncoder::submit (Job job)
{
    return jobs.add ([this, job = std::move (job)] {
        const auto done = job();

        if (done.failed())
            cancel (done);

        return done;
    });
}

void VideoEncoder::cancel (const juce::Result& why)
{
    jobs.fail (why);
    const std::lock_guard<std::mutex> lock (runningLock);

    for (auto* process : running)
        process->kill();

    if (soundEncoder != nullptr)
        soundEncoder->kill();
}

juce::Result VideoEncoder::getFailure()
{
    return jobs.getFailure();
}

juce::Result VideoEncoder::run (const juce::StringArray& arguments, const juce::String& name, const std::function<int (FFmpegProcess&)>& feed)
{
    std::unique_ptr<FFmpegProcess> process;
    auto result = FFmpegProcess::start (arguments, feed != nullptr, process);

    if (result.wasOk())
    {
        {
            const std::lock_guard<std::mutex> lock (runningLock);

            if (jobs.getFailure().failed())
                process->kill();

            running.insert (process.get());
        }

        const auto error = feed != nullptr ? feed (*process) : 0;
        result = process->wait();

        {
            const std::lock_guard<std::mutex> lock (runningLock);
            running.erase (process.get());
        }

        if (result.wasOk() && error != 0)
            result = juce::Result::fail ("ffmpeg stopped taking the film's " + name + ": " + SystemCalls::describe (error));
    }

    return result;
}

juce::StringArray VideoEncoder::videoPartArguments() const
{
    auto arguments = commonArguments();
    arguments.addTokens ("-probesize 32 -analyzeduration 0 -f rawvideo -pix_fmt " + juce::String (format.lossless ? "bgra" : "yuv420p") + " -video_size "
                             + juce::String (format.width) + "x"
                             + juce::String (format.height) + " -framerate 1000/33 -i pipe:0",
                         false);

    // Every frame as it comes, at its own time: no frame dropped or repeated to fit a rate.
    // No B-frames: frame k keeps its own time in every container and player, 0 for the first.
    if (format.lossless)
        arguments.addTokens ("-fps_mode passthrough -c:v ffv1 -level 3 -pix_fmt bgr0", false);
    else if (format.container == "webm")
        arguments.addTokens ("-fps_mode passthrough -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -crf 32 -b:v 0", false);
    else
        arguments.addTokens ("-fps_mode passthrough -c:v libx264 -preset veryfast -crf 20 -bf 0", false);

    arguments.addTokens ("-threads " + juce::String (threadsPerEncoder) + " -f matroska -y", false);
    return arguments;
}

juce::Result VideoEncoder::encodeVideoPart (int index, const std::vector<Painter>& painters)
{
    const auto name = "video-" + juce::String (index).paddedLeft ('0', 6);
    auto arguments = videoPartArguments();
    arguments.add (makeScratchFile (name + ".mkv").getFullPathName());

    return run (arguments, name, [this, &painters] (FFmpegProcess& process) {
        // The part's frames are painted a batch at a time on the painters, side by side, while
        // the batch before goes to the encoder; a batch is a few frames, up to about 1 MB.
        const auto frameBytes = (size_t) format.width * (size_t) format.height * (format.lossless ? 4 : 3) / (format.lossless ? 1 : 2);
        const auto batchSize = (size_t) juce::jlimit (1, 4, (int) ((1 << 20) / frameBytes));

        struct Batch
        {
            std::vector<std::vector<uint8_t>> frames;
            size_t count = 0;
            std::unique_ptr<WorkerPool::Group> painting; // last, so that it waits before the frames go
        };

        Batch batches[2];

        for (auto& batch : batches)
        {
            batch.frames.assign (batchSize, std::vector<uint8_t> (frameBytes));
            batch.painting = std::make_unique<WorkerPool::Group> (*painterPool);
        }

        size_t next = 0;
        const auto paintBatch = [&] (Batch& batch) {
            batch.count = std::min (batchSize, painters.size() - next);

            for (size_t i = 0; i < batch.count; ++i)
            {
                batch.painting->add ([this, &paint = painters[next + i], out = batch.frames[i].data()] {
                    const auto image = paint();
                    jassert (image.getWidth() == format.width && image.getHeight() == format.height);

                    if (format.lossless)
                        copyPixels (image, out);
                    else
                        convertToYuv420 (image, out);

                    return juce::Result::ok();
                });
            }

            next += batch.count;
        };

        paintBatch (batches[0]);

        for (int current = 0; batches[current].count > 0; current ^= 1)
        {
            auto& batch = batches[current];
            batch.painting->finish();
            paintBatch (batches[current ^ 1]);

            for (size_t i = 0; i < batch.count; ++i)
                if (const auto error = process.write (batch.frames[i].data(), frameBytes); error != 0)
                    return error;
        }

        return 0;
    });
}

juce::Result VideoEncoder::mux()
{
    // Each part lasts as many 33 ms as it has frames, so frame k of the film is at k * 33 ms.
    juce::String list ("ffconcat version 1.0\n");

    for (size_t i = 0; i < framesInParts.size(); ++i)
        list << "file video-" << juce::String ((int) i).paddedLeft ('0', 6) << ".mkv\nduration "
             << juce::String ((double) framesInParts[i] * 0.033, 3) << "\n";

    const auto listFile = makeScratchFile ("parts.ffconcat");
    const auto fd = open (listFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    auto error = fd < 0 ? errno : SystemCalls::writeAll (fd, list.toRawUTF8(), list.getNumBytesAsUTF8());

    if (fd >= 0 && close (fd) != 0 && error == 0)
        error = errno;

    if (error != 0)
        return juce::Result::fail ("cannot write " + listFile.getFullPathName() + ": " + SystemCalls::describe (error));

    auto arguments = commonArguments();
    arguments.addArray ({ "-f", "concat", "-i", listFile.getFullPathName() });

    // The AAC has no container to say that it starts with the encoder's delay: it is given as
    // an offset, which rounds to the sample in the film's time base.
    if (soundIsAac())
        arguments.addArray ({ "-itsoffset", juce::String (-(double) aacDelay / format.sampleRate, 6), "-f", "aac", "-i",
                              scratch.getChildFile ("sound.aac").getFullPathName() });
    else
        arguments.addArray ({ "-i", scratch.getChildFile ("sound.mka").getFullPathName() });

    arguments.addTokens ("-map 0:v:0 -map 1:a:0 -c copy", false);

    // An MP4's index goes first, so that a browser can start playing it before it has all of
    // it, and a server without ranges need not send it all first.
    if (format.container == "mp4")
        arguments.addTokens ("-video_track_timescale 1000 -movflags +faststart -f mp4", false);
    else
        arguments.addTokens (keepNegativeTimes + juce::String (format.container == "webm" ? " -f webm" : " -f matroska"), false);

    arguments.addArray ({ "-y", film.getFullPathName() });
    return run (arguments, "film", nullptr);
}

//==============================================================================
juce::File VideoEncoder::makeScratchFile (const juce::String& name)
{
    const auto made = scratch.getChildFile (name);
    const std::lock_guard<std::mutex> lock (scratchLock);
    madeInScratch.insert (made.getFullPathName().toStdString());
    return made;
}

void VideoEncoder::removeScratchFile (const juce::File& made)
{
    const auto path = made.getFullPathName().toStdString();
    unlink (path.c_str());
    const std::lock_guard<std::mutex> lock (scratchLock);
    madeInScratch.erase (path);
}

void VideoEncoder::removeScratch()
{
    const std::lock_guard<std::mutex> lock (scratchLock);

    for (const auto& path : madeInScratch)
        unlink (path.c_str());

    madeInScratch.clear();

    if (scratch != juce::File())
        rmdir (scratch.getFullPathName().toRawUTF8());

    scratch = juce::File();
}
