#include "VideoEncoder.h"
#include "SystemCalls.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
    // AAC codes the sound in frames of 1024 samples, and FFmpeg's encoder starts with one frame
    // of delay: packet n of a run fed from sample s holds the sound from s + 1024 * (n - 1).
    constexpr juce::int64 aacFrame = 1024;

    // A part of the sound starts this early, so that its encoder's choices have settled when the
    // part begins (64 frames, over a second: joined parts then decode as well as one encoder's
    // run), and ends a little late, so that its last packet's window is of the real sound.
    constexpr juce::int64 soundPreRoll = 64 * aacFrame, soundPostRoll = 2 * aacFrame;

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
    encoder->soundPerPart = partLength ((format.numSamples + aacFrame - 1) / aacFrame, numWorkers, 16, 256) * aacFrame;

    if (encoder->soundIsCut())
    {
        const auto joined = encoder->makeScratchFile ("sound.aac");
        encoder->soundOutput = open (joined.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

        if (encoder->soundOutput < 0)
            return juce::Result::fail ("cannot write " + joined.getFullPathName() + ": " + SystemCalls::describe (errno));
    }
    else
    {
        auto arguments = commonArguments();
        arguments.addTokens ("-probesize 32 -analyzeduration 0 -f f32le -ar " + juce::String (juce::roundToInt (format.sampleRate)) + " -ac "
                                 + juce::String (format.numChannels) + " -i pipe:0",
                             false);
        // Lossless sound is the float samples the plug-in got, as they were: FLAC would round
        // float input to 24 bits and clip it at full scale.
        arguments.addTokens (format.lossless ? "-c:a pcm_f32le" : "-c:a libopus -b:a 160k", false);
        arguments.addTokens (keepNegativeTimes + juce::String (" -f matroska -y"), false);
        arguments.add (encoder->makeScratchFile ("sound.mka").getFullPathName());

        if (const auto started = FFmpegProcess::start (arguments, true, encoder->soundEncoder); started.failed())
            return started;
    }

    result = std::move (encoder);
    return juce::Result::ok();
}

VideoEncoder::~VideoEncoder()
{
    cancel (juce::Result::fail ("stopped"));
    jobs.finish();
    soundEncoder.reset();

    if (soundOutput >= 0)
        close (soundOutput);

    removeScratch();
}

//==============================================================================
juce::Result VideoEncoder::addAudio (const juce::AudioBuffer<float>& block)
{
    if (auto failed = getFailure(); failed.failed())
        return failed;

    const auto numSamples = block.getNumSamples();
    const auto numChannels = format.numChannels;
    const auto first = sound.size();
    sound.resize (first + (size_t) numSamples * (size_t) numChannels);
    auto* samples = sound.data() + first;

    for (int i = 0; i < numSamples; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            *samples++ = block.getSample (juce::jmin (channel, block.getNumChannels() - 1), i);

    soundReceived += numSamples;

    if (! soundIsCut())
    {
        // One encoder takes it all, as it plays.
        const auto error = soundEncoder->write (sound.data(), sound.size() * sizeof (float));
        sound.clear();
        soundStart = soundReceived;

        if (error == 0)
            return juce::Result::ok();

        // A part that failed stops this encoder too: its reason is the one to tell.
        if (auto failed = getFailure(); failed.failed())
            return failed;

        const auto ended = soundEncoder->wait();
        return juce::Result::fail ("ffmpeg stopped taking the sound: " + (ended.failed() ? ended.getErrorMessage() : SystemCalls::describe (error)));
    }

    // A part goes when its sound, and a little after it, has been played.
    for (;;)
    {
        const auto end = (numSoundParts + 1) * soundPerPart + soundPostRoll;

        if (soundReceived < end)
            return juce::Result::ok();

        if (const auto submitted = submitSoundPart (end, false); submitted.failed())
            return submitted;
    }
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

juce::Result VideoEncoder::submitSoundPart (juce::int64 end, bool last)
{
    const auto index = numSoundParts++;
    const auto begin = index * soundPerPart;
    const auto start = juce::jmax ((juce::int64) 0, begin - soundPreRoll);
    const auto numChannels = (size_t) format.numChannels;

    std::vector<float> samples (sound.begin() + (std::ptrdiff_t) ((size_t) (start - soundStart) * numChannels),
                                sound.begin() + (std::ptrdiff_t) ((size_t) (end - soundStart) * numChannels));

    // What the next part starts with is kept; nothing before it is needed again.
    const auto nextStart = juce::jlimit (soundStart, soundReceived, begin + soundPerPart - soundPreRoll);

    if (nextStart > soundStart)
    {
        sound.erase (sound.begin(), sound.begin() + (std::ptrdiff_t) ((size_t) (nextStart - soundStart) * numChannels));
        soundStart = nextStart;
    }

    return submit ([this, index, start, last, part = std::move (samples)] { return encodeSoundPart (index, start, part, last); });
}

juce::Result VideoEncoder::finish()
{
    auto result = frames.empty() ? getFailure() : submitVideoPart();

    while (result.wasOk() && soundIsCut() && numSoundParts * soundPerPart < soundReceived)
    {
        const auto partEnd = (numSoundParts + 1) * soundPerPart;
        result = submitSoundPart (juce::jmin (soundReceived, partEnd + soundPostRoll), partEnd >= soundReceived);
    }

    if (const auto done = jobs.finish(); result.wasOk())
        result = done;

    if (result.wasOk() && soundEncoder != nullptr)
        result = soundEncoder->wait();

    if (soundOutput >= 0)
    {
        if (close (soundOutput) != 0 && result.wasOk())
            result = juce::Result::fail ("cannot write " + scratch.getChildFile ("sound.aac").getFullPathName() + ": " + SystemCalls::describe (errno));

        soundOutput = -1;
    }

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
    // Each part's ffmpeg uses one thread: the parts are what run side by side.
    auto arguments = commonArguments();
    arguments.addTokens ("-probesize 32 -analyzeduration 0 -f rawvideo -pix_fmt bgra -video_size " + juce::String (format.width) + "x"
                             + juce::String (format.height) + " -framerate 1000/33 -i pipe:0",
                         false);

    // Every frame as it comes, at its own time: no frame dropped or repeated to fit a rate.
    // No B-frames: frame k keeps its own time in every container and player, 0 for the first.
    if (format.lossless)
        arguments.addTokens ("-fps_mode passthrough -c:v ffv1 -level 3 -pix_fmt bgr0", false);
    else if (format.container == "webm")
        arguments.addTokens ("-fps_mode passthrough -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -crf 32 -b:v 0 -pix_fmt yuv420p", false);
    else
        arguments.addTokens ("-fps_mode passthrough -c:v libx264 -preset veryfast -crf 20 -bf 0 -pix_fmt yuv420p", false);

    arguments.addTokens ("-threads 1 -f matroska -y", false);
    return arguments;
}

juce::Result VideoEncoder::encodeVideoPart (int index, const std::vector<Painter>& painters)
{
    const auto name = "video-" + juce::String (index).paddedLeft ('0', 6);
    auto arguments = videoPartArguments();
    arguments.add (makeScratchFile (name + ".mkv").getFullPathName());

    return run (arguments, name, [this, &painters] (FFmpegProcess& process) {
        const auto rowBytes = (size_t) format.width * 4;
        std::vector<char> bytes (rowBytes * (size_t) format.height);

        for (const auto& paint : painters)
        {
            const auto image = paint();
            jassert (image.getWidth() == format.width && image.getHeight() == format.height);
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

            // An ARGB image lies in memory as B, G, R, A on this machine, as ffmpeg's bgra does.
            for (int y = 0; y < format.height; ++y)
                std::memcpy (bytes.data() + rowBytes * (size_t) y, pixels.getLinePointer (y), rowBytes);

            if (const auto error = process.write (bytes.data(), bytes.size()); error != 0)
                return error;
        }

        return 0;
    });
}

juce::Result VideoEncoder::encodeSoundPart (int index, juce::int64 start, const std::vector<float>& samples, bool last)
{
    const auto name = "sound-" + juce::String (index).paddedLeft ('0', 6);
    const auto part = makeScratchFile (name + ".aac");
    auto arguments = commonArguments();
    arguments.addTokens ("-f f32le -ar " + juce::String (juce::roundToInt (format.sampleRate)) + " -ac " + juce::String (format.numChannels)
                             + " -i pipe:0 -c:a aac -aac_coder fast -b:a 192k -f adts -y",
                         false);
    arguments.add (part.getFullPathName());

    auto result = run (arguments, name, [&samples] (FFmpegProcess& process) {
        return process.write (samples.data(), samples.size() * sizeof (float));
    });

    juce::MemoryBlock coded;

    if (result.wasOk() && ! part.loadFileAsData (coded))
        result = juce::Result::fail ("cannot read " + part.getFullPathName());

    removeScratchFile (part);

    if (result.failed())
        return result;

    // The part's own packets: from its first sample (the first part, from the encoder's delay
    // too), to the next part's first; the last part's, to the end.
    const auto numChannels = (juce::int64) format.numChannels;
    const auto numFed = (juce::int64) samples.size() / numChannels;
    const auto begin = index * soundPerPart, end = begin + soundPerPart;
    const auto from = index == 0 ? -aacFrame : begin;
    const auto* bytes = static_cast<const uint8_t*> (coded.getData());
    const auto size = coded.getSize();
    std::vector<char> kept;
    juce::int64 numPackets = 0;

    for (size_t offset = 0; offset < size; ++numPackets)
    {
        // An ADTS header: 12 bits of sync, then the frame's length, header included, in 13 bits.
        const auto length = offset + 7 <= size && bytes[offset] == 0xff && (bytes[offset + 1] & 0xf6) == 0xf0
                                ? (size_t) (((bytes[offset + 3] & 3) << 11) | (bytes[offset + 4] << 3) | (bytes[offset + 5] >> 5))
                                : 0;

        if (length < 7 || offset + length > size)
            return juce::Result::fail ("ffmpeg wrote a part of the sound that is not ADTS: " + part.getFullPathName());

        const auto time = start + aacFrame * (numPackets - 1);

        if (time >= from && (last || time < end))
            kept.insert (kept.end(), bytes + offset, bytes + offset + length);

        offset += length;
    }

    // The packets are chosen by their place; a different delay would shift the sound.
    const auto expected = (numFed + aacFrame - 1) / aacFrame + 1;

    if (numPackets != expected)
        return juce::Result::fail ("ffmpeg's AAC encoder gave " + juce::String (numPackets) + " packets for " + juce::String (numFed)
                                   + " samples, not the " + juce::String (expected) + " expected: the sound's parts cannot be joined");

    return joinSoundPart (index, std::move (kept));
}

juce::Result VideoEncoder::joinSoundPart (int index, std::vector<char>&& packets)
{
    const std::lock_guard<std::mutex> lock (soundLock);
    soundWaiting.emplace (index, std::move (packets));

    for (auto next = soundWaiting.find (nextSoundPart); next != soundWaiting.end(); next = soundWaiting.find (nextSoundPart))
    {
        if (const auto error = SystemCalls::writeAll (soundOutput, next->second.data(), next->second.size()); error != 0)
            return juce::Result::fail ("cannot write " + scratch.getChildFile ("sound.aac").getFullPathName() + ": " + SystemCalls::describe (error));

        soundWaiting.erase (next);
        ++nextSoundPart;
    }

    return juce::Result::ok();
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

    // The joined AAC has no container to say that it starts with the encoder's delay, 1024
    // samples: it is given as an offset, which rounds to the sample in the film's time base.
    if (soundIsCut())
        arguments.addArray ({ "-itsoffset", juce::String (-(double) aacFrame / format.sampleRate, 6), "-f", "aac", "-i",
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
