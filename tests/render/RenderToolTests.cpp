#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "QuarvelstromAudioProcessor.h"
#include "ViewRendering.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
    struct ToolRun
    {
        int exitCode = -1;
        juce::String output;
    };

    /** Runs a program to completion in the given folder, with its output and errors together. */
    ToolRun runProgram (const juce::File& folder, const juce::StringArray& arguments)
    {
        const auto previous = juce::File::getCurrentWorkingDirectory();
        folder.setAsCurrentWorkingDirectory();

        juce::ChildProcess process;
        ToolRun run;

        if (process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            run.output = process.readAllProcessOutput();
            process.waitForProcessToFinish (60000);
            run.exitCode = (int) process.getExitCode();
        }

        previous.setAsCurrentWorkingDirectory();
        return run;
    }

    const juce::String toolPath { QUARVELSTROM_RENDER_PATH };

    /** Removes a folder and everything in it, whatever its kind: the framework takes a socket for a
        folder (its mode shares the folder's bit) and so cannot delete one. */
    bool removeAll (const juce::File& folder)
    {
        std::error_code error;
        std::filesystem::remove_all (folder.getFullPathName().toStdString(), error);
        return ! error && ! folder.exists();
    }

    ToolRun runTool (const juce::File& folder, juce::StringArray arguments)
    {
        arguments.insert (0, toolPath);
        return runProgram (folder, arguments);
    }

    /** A file's permission bits, through a link to its target. */
    mode_t permissionsOf (const juce::File& file)
    {
        struct stat info;
        return stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : (mode_t) -1;
    }

    /** What a folder holds, entry by entry: its kind and its bytes or link target. */
    std::map<std::string, std::string> snapshot (const juce::File& folder)
    {
        std::map<std::string, std::string> entries;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();
            const auto path = file.getRelativePathFrom (folder).toStdString();
            struct stat info;
            lstat (file.getFullPathName().toRawUTF8(), &info);

            if (S_ISLNK (info.st_mode))
                entries[path] = "link to " + file.getLinkedTarget().getFullPathName().toStdString();
            else if (S_ISREG (info.st_mode))
            {
                juce::MemoryBlock bytes;
                file.loadFileAsData (bytes);
                entries[path] = "file " + std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
            }
            else
                entries[path] = "kind " + std::to_string (info.st_mode & S_IFMT);
        }

        return entries;
    }

    /** A fresh folder, with helpers to make the audio files the tests feed the tool. */
    struct RenderFixture : public testing::Test
    {
        RenderFixture()
        {
            // CTest runs each test in its own process, in parallel; only mkdtemp picks a name
            // and creates the folder in one step, so no two fixtures can share one.
            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("render-test-XXXXXX")
                               .getFullPathName()
                               .toStdString();
            if (mkdtemp (pattern.data()) != nullptr)
                folder = juce::File (pattern);

            EXPECT_TRUE (folder.isDirectory()) << "no temporary folder";
        }

        ~RenderFixture() override
        {
            if (folder != juce::File())
            {
                EXPECT_TRUE (removeAll (folder)) << folder.getFullPathName() << " is left behind";
            }
        }

        /** A file of one constant level, a frame of which shows as a flat line. */
        juce::File writeWav (const juce::String& name, float level, double seconds, int numChannels = 1, int bits = 32)
        {
            return writeWav (
                name, seconds, [level] (int) { return level; }, numChannels, bits);
        }

        /** A file whose every channel holds the given sample at each index. */
        juce::File writeWav (const juce::String& name, double seconds, const std::function<float (int)>& sampleAt, int numChannels = 1,
                             int bits = 32)
        {
            const auto file = folder.getChildFile (name);
            juce::AudioBuffer<float> buffer (numChannels, juce::roundToInt (seconds * sampleRate));

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (channel, i, sampleAt (i));

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                                  (unsigned int) numChannels, bits, {}, 0));
            EXPECT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
            return file;
        }

        static constexpr double sampleRate = 48000.0;
        juce::File folder;
    };

    juce::Image loadPng (const juce::File& file)
    {
        return juce::ImageFileFormat::loadFrom (file);
    }

    /** Where a four-character chunk name first appears in a file's bytes. */
    size_t findChunk (const juce::MemoryBlock& bytes, const char* name)
    {
        const std::string_view contents (static_cast<const char*> (bytes.getData()), bytes.getSize());
        return contents.find (name);
    }

    bool isPng (const juce::File& file)
    {
        return loadPng (file).getWidth() > 0;
    }

    /** What a program writes to its standard output, byte for byte; empty if it fails. */
    juce::MemoryBlock outputOf (const juce::StringArray& arguments)
    {
        juce::ChildProcess process;
        juce::MemoryBlock output;

        if (! process.start (arguments, juce::ChildProcess::wantStdOut))
            return {};

        char buffer[65536];

        for (int numRead; (numRead = process.readProcessOutput (buffer, sizeof (buffer))) > 0;)
            output.append (buffer, (size_t) numRead);

        process.waitForProcessToFinish (60000);
        return process.getExitCode() == 0 ? output : juce::MemoryBlock();
    }

    /** The names of an MP4 file's top-level boxes, in order: each a 32-bit size and a name. */
    std::vector<std::string> topLevelBoxes (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        const auto* data = static_cast<const uint8_t*> (bytes.getData());
        std::vector<std::string> names;

        for (size_t offset = 0; offset + 8 <= bytes.getSize();)
        {
            const auto size = (size_t) data[offset] << 24 | (size_t) data[offset + 1] << 16 | (size_t) data[offset + 2] << 8 | data[offset + 3];
            names.emplace_back (reinterpret_cast<const char*> (data + offset + 4), 4);

            if (size < 8)
                break;

            offset += size;
        }

        return names;
    }

    /** The presentation time of each frame of a video's picture, in seconds, as ffprobe reads it. */
    std::vector<double> probeFrameTimes (const juce::File& video)
    {
        const auto text = outputOf ({ "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                                      "csv=p=0", video.getFullPathName() })
                              .toString();
        std::vector<double> times;

        for (const auto& line : juce::StringArray::fromLines (text))
            if (line.trim().isNotEmpty())
                times.push_back (line.upToFirstOccurrenceOf (",", false, false).getDoubleValue());

        return times;
    }

    /** A stream's codec, as ffprobe names it: "v:0" or "a:0". */
    juce::String probeCodec (const juce::File& video, const char* stream)
    {
        return outputOf ({ "ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                           video.getFullPathName() })
            .toString()
            .trim();
    }

    /** Every frame of a video's picture, decoded to 8-bit RGB, one after another. */
    juce::MemoryBlock decodeFrames (const juce::File& video)
    {
        return outputOf ({ "ffmpeg", "-v", "error", "-i", video.getFullPathName(), "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-" });
    }

    /** A video's sound, decoded to 32-bit floats, the channels interleaved. */
    juce::MemoryBlock decodeSound (const juce::File& video)
    {
        return outputOf ({ "ffmpeg", "-v", "error", "-i", video.getFullPathName(), "-map", "0:a", "-f", "f32le", "-" });
    }

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        juce::AudioBuffer<float> samples;

        if (reader != nullptr)
        {
            samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
        }

        return samples;
    }

    /** A 16-bit mono AIFF file's bytes, every sample at one level; empty if it cannot be made. */
    juce::MemoryBlock aiffOfLevel (float level, int numSamples, double sampleRate)
    {
        juce::AudioBuffer<float> buffer (1, numSamples);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), level, numSamples);
        juce::MemoryBlock bytes;
        juce::AiffAudioFormat format;

        if (std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (new juce::MemoryOutputStream (bytes, false), sampleRate, 1, 16, {}, 0));
            writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);

        return bytes;
    }

    /** How many samples of a film's decoded stereo sound differ from the input's: each channel
        against the input's channel of that number, or its last where it has fewer. */
    int samplesDifferingFrom (const juce::MemoryBlock& sound, const juce::AudioBuffer<float>& input)
    {
        const auto* decoded = static_cast<const float*> (sound.getData());
        int differing = 0;

        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
                differing += *decoded++ != input.getSample (juce::jmin (channel, input.getNumChannels() - 1), i) ? 1 : 0;

        return differing;
    }

    /** The RGB bytes of an image, as decodeFrames lays out one frame. */
    std::vector<uint8_t> rgbOf (const juce::Image& image)
    {
        std::vector<uint8_t> bytes;

        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto colour = image.getPixelAt (x, y);
                bytes.insert (bytes.end(), { colour.getRed(), colour.getGreen(), colour.getBlue() });
            }
        }

        return bytes;
    }

    /** The peak signal-to-noise ratio of one frame against the picture it shows, in dB. */
    double psnr (const uint8_t* frame, const std::vector<uint8_t>& picture)
    {
        double squares = 0.0;

        for (size_t i = 0; i < picture.size(); ++i)
            squares += juce::square ((double) frame[i] - (double) picture[i]);

        return squares == 0.0 ? 999.0 : 10.0 * std::log10 (255.0 * 255.0 / (squares / (double) picture.size()));
    }
}

TEST_F (RenderFixture, PlaysAFileBitExactAndDrawsItsLevel)
{
    writeWav ("level.wav", 0.25f, 0.5);
    const auto run = runTool (folder, { "level.wav", "--at", "0.2", "--block-size", "100", "-o", "tick.png" });

    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Pass-through: bit-exact")) << run.output;
    EXPECT_TRUE (run.output.contains ("; 15 ticks.")) << run.output; // 500 ms in ticks of 33 ms
    EXPECT_TRUE (run.output.contains (" mono, ")) << "a mono file plays through a mono layout: " << run.output;

    const auto image = loadPng (folder.getChildFile ("tick.png"));
    ASSERT_EQ (image.getWidth(), 400);
    ASSERT_EQ (image.getHeight(), 300);
    EXPECT_TRUE (isBlack (image.getPixelAt (200, 20)));

    for (int x : { 0, 200, 399 })
        EXPECT_EQ (traceRowsInColumn (image, x), (std::vector<int> { 74, 75 })) << "column " << x;
}

TEST_F (RenderFixture, AnInputWithoutATriggerShowsAFlatLine)
{
    writeWav ("quiet.wav", 0.04f, 0.3, 2);
    const auto run = runTool (folder, { "quiet.wav", "--at=0.25", "--channels=mono" });

    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto image = loadPng (folder.getChildFile ("scope.png"));
    EXPECT_EQ (traceRowsInColumn (image, 123), (std::vector<int> { 149, 150 }));
}

TEST_F (RenderFixture, WritesEveryTickOrAContactSheet)
{
    writeWav ("level.wav", 0.3f, 0.2);

    const auto all = runTool (folder, { "level.wav", "--all", "-o", "ticks" });
    ASSERT_EQ (all.exitCode, 0) << all.output;
    EXPECT_EQ (folder.getChildFile ("ticks").getNumberOfChildFiles (juce::File::findFiles, "tick-*.png"), 6);

    // One encoder or many, the files are the same, byte for byte.
    const auto one = runTool (folder, { "level.wav", "--all", "-o", "ticks-one-job", "--jobs", "1" });
    ASSERT_EQ (one.exitCode, 0) << one.output;
    EXPECT_EQ (snapshot (folder.getChildFile ("ticks")), snapshot (folder.getChildFile ("ticks-one-job")));

    // Each tick of a swelling sine looks different; the file of tick k is what --at shows then.
    writeWav ("swell.wav", 0.6, [] (int i) { return 0.5f * (float) i / 28800.0f * std::sin ((float) i * 0.03f); });
    const auto swell = runTool (folder, { "swell.wav", "--all", "-o", "swell" });
    ASSERT_EQ (swell.exitCode, 0) << swell.output;

    auto tickFile = [&] (int tick) { return folder.getChildFile ("swell/tick-" + juce::String (tick).paddedLeft ('0', 6) + ".png"); };

    for (int tick : { 4, 5, 10, 17 })
    {
        SCOPED_TRACE (tick);
        const auto at = runTool (folder, { "swell.wav", "--at", juce::String ((tick * 33 + 10) / 1000.0), "-o", "at.png" });
        ASSERT_EQ (at.exitCode, 0) << at.output;
        EXPECT_TRUE (tickFile (tick).hasIdenticalContentTo (folder.getChildFile ("at.png")));
        EXPECT_FALSE (tickFile (tick).hasIdenticalContentTo (tickFile (tick + 1))) << "the signal does not vary here";
    }

    const auto sheet = runTool (folder, { "--sheet", "4", "-o", "sheet.png", "--block-size", "8192" });
    ASSERT_EQ (sheet.exitCode, 0) << sheet.output;
    EXPECT_TRUE (sheet.output.contains ("the built-in test signal"));
    EXPECT_GT (loadPng (folder.getChildFile ("sheet.png")).getWidth(), 4 * 400);

    // At --scale 2 every picture of the editor is twice as large in each direction: a tick's
    // image, and each of a sheet's four in its one row (its margins and labels stay as they are).
    struct ScaleCase
    {
        juce::StringArray arguments;
        int extraWidth, extraHeight;
    };

    for (const auto& testCase : { ScaleCase { { "--at", "0.1" }, 400, 300 }, ScaleCase { { "--sheet", "4" }, 4 * 400, 300 } })
    {
        SCOPED_TRACE (testCase.arguments[0]);
        auto with = [&] (const juce::StringArray& more) {
            auto arguments = testCase.arguments;
            arguments.insert (0, "level.wav");
            arguments.addArray (more);
            return arguments;
        };
        ASSERT_EQ (runTool (folder, with ({ "-o", "once.png" })).exitCode, 0);
        const auto twice = runTool (folder, with ({ "-o", "twice.png", "--scale", "2" }));
        ASSERT_EQ (twice.exitCode, 0) << twice.output;
        const auto small = loadPng (folder.getChildFile ("once.png")), large = loadPng (folder.getChildFile ("twice.png"));
        EXPECT_EQ (large.getWidth() - small.getWidth(), testCase.extraWidth);
        EXPECT_EQ (large.getHeight() - small.getHeight(), testCase.extraHeight);
    }

    // --size: the picture at the largest whole scale that fits (1920 x 1080 holds 3x, 1200 x
    // 900), its pixels those of --scale 3, in the middle of black.
    ASSERT_EQ (runTool (folder, { "level.wav", "--at", "0.1", "-o", "thrice.png", "--scale", "3" }).exitCode, 0);
    const auto sized = runTool (folder, { "level.wav", "--at", "0.1", "-o", "sized.png", "--size", "1920x1080" });
    ASSERT_EQ (sized.exitCode, 0) << sized.output;
    const auto thrice = loadPng (folder.getChildFile ("thrice.png")), framed = loadPng (folder.getChildFile ("sized.png"));
    ASSERT_EQ (thrice.getBounds(), juce::Rectangle<int> (0, 0, 1200, 900));
    ASSERT_EQ (framed.getBounds(), juce::Rectangle<int> (0, 0, 1920, 1080));
    int differing = 0, lit = 0;

    for (int y = 0; y < framed.getHeight(); ++y)
    {
        for (int x = 0; x < framed.getWidth(); ++x)
        {
            const auto inside = juce::Rectangle<int> (360, 90, 1200, 900).contains (x, y);
            const auto expected = inside ? thrice.getPixelAt (x - 360, y - 90) : juce::Colours::black;
            differing += framed.getPixelAt (x, y).getARGB() != expected.getARGB() ? 1 : 0;
            lit += inside && isTrace (expected) ? 1 : 0;
        }
    }

    EXPECT_GT (lit, 1000) << "no trace to compare";
    EXPECT_EQ (differing, 0);

    const auto clamped = runTool (folder, { "level.wav", "--sheet", "100", "-o", "clamped.png" });
    ASSERT_EQ (clamped.exitCode, 0) << clamped.output;
    EXPECT_TRUE (clamped.output.contains ("only 6 ticks")) << clamped.output;
}

TEST_F (RenderFixture, ImagesReachTheDiskInOneSyncBeforeSuccessIsSaid)
{
    if (runProgram (folder, { "strace", "-o", "/dev/null", "true" }).exitCode != 0)
        GTEST_SKIP() << "strace cannot trace a program on this machine";

    writeWav ("level.wav", 0.3f, 0.2);
    const auto traced =
        runProgram (folder, { "strace", "-f", "-qq", "-e", "trace=syncfs,write", "-o", "trace.txt", toolPath, "level.wav", "--all", "-o", "ticks" });
    ASSERT_EQ (traced.exitCode, 0) << traced.output;

    const auto calls = juce::StringArray::fromLines (folder.getChildFile ("trace.txt").loadFileAsString());
    int syncs = 0, syncedAt = -1, wroteAt = -1;

    for (int i = 0; i < calls.size(); ++i)
    {
        if (calls[i].contains ("syncfs("))
        {
            ++syncs;
            syncedAt = calls[i].trimEnd().endsWith ("= 0") ? i : syncedAt;
        }
        else if (calls[i].contains ("write(1, \"Wrote "))
        {
            wroteAt = i;
        }
    }

    EXPECT_EQ (syncs, 1);
    EXPECT_GE (syncedAt, 0);
    EXPECT_GT (wroteAt, syncedAt) << "success was said before the images were on the disk";
}

TEST_F (RenderFixture, FilmsEveryTickInSyncWithItsSound)
{
    // A swelling sine, whose every tick looks different, in 16-bit stereo: 30 ticks.
    const auto input = writeWav (
        "swell.wav", 1.0, [] (int i) { return 0.5f * (float) i / 48000.0f * std::sin ((float) i * 0.03f); }, 2, 16);
    constexpr int numTicks = 30, frameBytes = 400 * 300 * 3;

    const auto all = runTool (folder, { "swell.wav", "--all", "-o", "ticks" });
    ASSERT_EQ (all.exitCode, 0) << all.output;
    const auto film = runTool (folder, { "swell.wav", "--video", "exact.mkv", "--lossless" });
    ASSERT_EQ (film.exitCode, 0) << film.output;
    const auto video = folder.getChildFile ("exact.mkv");

    // Frame k, the editor at tick k (frame 0 as it opens), is shown at k * 33 ms.
    const auto times = probeFrameTimes (video);
    ASSERT_EQ (times.size(), (size_t) numTicks + 1);

    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_NEAR (times[k], 0.033 * (double) k, 1.0e-9) << "frame " << k;

    // Every pixel of every frame is the tick's picture, across the joins of the film's parts.
    const auto frames = decodeFrames (video);
    ASSERT_EQ (frames.getSize(), (size_t) (numTicks + 1) * frameBytes);

    for (int tick = 1; tick <= numTicks; ++tick)
    {
        SCOPED_TRACE (tick);
        const auto picture = rgbOf (loadPng (folder.getChildFile ("ticks/tick-" + juce::String (tick).paddedLeft ('0', 6) + ".png")));
        ASSERT_EQ (picture.size(), (size_t) frameBytes);
        EXPECT_EQ (std::memcmp (static_cast<const uint8_t*> (frames.getData()) + tick * frameBytes, picture.data(), picture.size()), 0);
    }

    // Frame 0 is the editor as it opens, before anything has played.
    QuarvelstromAudioProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto opening = rgbOf (renderEditorView (*editor));
    ASSERT_EQ (opening.size(), (size_t) frameBytes);
    EXPECT_EQ (std::memcmp (frames.getData(), opening.data(), opening.size()), 0);

    // The sound decodes to the input's samples exactly, all of them.
    const auto sound = decodeSound (video);
    const auto samples = readWav (input);
    ASSERT_EQ (samples.getNumChannels(), 2);
    ASSERT_EQ (sound.getSize(), (size_t) samples.getNumSamples() * 2 * sizeof (float));
    EXPECT_EQ (samplesDifferingFrom (sound, samples), 0);

    // Float samples beyond full scale come back as they were, not rounded or clipped.
    const auto loud = readWav (writeWav (
        "loud.wav", 0.3, [] (int i) { return 1.44f * std::sin ((float) i * 0.003f) + 1.0e-7f * (float) (i % 3); }, 2, 32));
    ASSERT_GT (loud.getMagnitude (0, loud.getNumSamples()), 1.4f);
    const auto loudFilm = runTool (folder, { "loud.wav", "--video", "loud.mkv", "--lossless" });
    ASSERT_EQ (loudFilm.exitCode, 0) << loudFilm.output;
    const auto loudSound = decodeSound (folder.getChildFile ("loud.mkv"));
    ASSERT_EQ (loudSound.getSize(), (size_t) loud.getNumSamples() * 2 * sizeof (float));
    EXPECT_EQ (samplesDifferingFrom (loudSound, loud), 0);

    // A mono file played through a stereo layout: both channels are its one stream.
    const auto mono = readWav (writeWav (
        "mono.wav", 0.3, [] (int i) { return 0.4f * std::sin ((float) i * 0.01f) * (float) (i % 7); }, 1, 16));
    const auto monoFilm = runTool (folder, { "mono.wav", "--channels", "stereo", "--video", "mono.mkv", "--lossless" });
    ASSERT_EQ (monoFilm.exitCode, 0) << monoFilm.output;
    const auto monoSound = decodeSound (folder.getChildFile ("mono.mkv"));
    ASSERT_EQ (monoSound.getSize(), (size_t) mono.getNumSamples() * 2 * sizeof (float));
    EXPECT_EQ (samplesDifferingFrom (monoSound, mono), 0);

    // The films people share: each container with its codecs, and frames close to the pictures.
    struct FilmCase
    {
        juce::StringArray arguments;
        const char *videoCodec, *audioCodec;
        int width, height = 300;
    };

    const FilmCase cases[] = {
        { { "--video", "film.mp4" }, "h264", "aac", 400 },
        { { "--video", "film.mkv" }, "h264", "aac", 400 },
        { { "--video", "film.webm" }, "vp9", "opus", 400 },
        { { "--video", "FILM.MP4" }, "h264", "aac", 400 }, // the extension's container, in any case
        { { "--video", "FILM.WEBM" }, "vp9", "opus", 400 },
        { { "--video", "large.mp4", "--scale", "2" }, "h264", "aac", 800, 600 },
        { { "--video", "hd.mp4", "--size", "1920x1080" }, "h264", "aac", 1920, 1080 }, // what people post
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        auto arguments = testCase.arguments;
        arguments.insert (0, "swell.wav");
        const auto run = runTool (folder, arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto file = folder.getChildFile (testCase.arguments[1]);
        EXPECT_EQ (probeCodec (file, "v:0"), testCase.videoCodec);
        EXPECT_EQ (probeCodec (file, "a:0"), testCase.audioCodec);

        // An MP4's boxes: its index before its data, as a browser wants them.
        if (file.hasFileExtension ("mp4"))
        {
            EXPECT_EQ (topLevelBoxes (file), (std::vector<std::string> { "ftyp", "moov", "free", "mdat" }));
        }

        const auto filmTimes = probeFrameTimes (file);
        ASSERT_EQ (filmTimes.size(), (size_t) numTicks + 1);
        EXPECT_NEAR (filmTimes.back(), 0.033 * numTicks, 1.0e-9);

        // Compressed, a frame stays within 40 dB of its tick's picture (H.264 gives some 49).
        if (testCase.width == 400)
        {
            const auto compressed = decodeFrames (file);
            ASSERT_EQ (compressed.getSize(), (size_t) (numTicks + 1) * frameBytes);
            const auto picture = rgbOf (loadPng (folder.getChildFile ("ticks/tick-000017.png")));
            EXPECT_GT (psnr (static_cast<const uint8_t*> (compressed.getData()) + 17 * frameBytes, picture), 40.0);
        }
        else
        {
            EXPECT_EQ (decodeFrames (file).getSize(), (size_t) (numTicks + 1) * (size_t) (testCase.width * testCase.height * 3));
        }
    }
}

TEST_F (RenderFixture, TheFilmsSoundIsInTimeAndWholeBesideItsPictureParts)
{
    // Twelve seconds on one worker: the picture in parts, the sound beside them, given to its
    // encoder as it plays, and its encoder's delay taken off when the film is joined.
    const auto input = writeWav (
        "tones.wav", 12.0,
        [] (int i) {
            const auto t = (float) i / 48000.0f;
            return 0.4f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * t) * (0.6f + 0.4f * std::sin (4.4f * t))
                   + 0.2f * std::sin (2.0f * juce::MathConstants<float>::pi * 3000.0f * t);
        },
        2, 16);
    const auto run = runTool (folder, { "tones.wav", "--video", "film.mp4", "--jobs", "1" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto samples = readWav (input);
    const auto sound = decodeSound (folder.getChildFile ("film.mp4"));
    const auto* decoded = static_cast<const float*> (sound.getData());
    const auto numDecoded = (int) (sound.getSize() / (2 * sizeof (float)));

    // All of it, and no more than the encoder's last frame after it.
    ASSERT_GE (numDecoded, samples.getNumSamples());
    EXPECT_LE (numDecoded, samples.getNumSamples() + 1024);

    // No stretch of 1024 samples is far from the input: a packet lost, doubled or cut short
    // would sound there, and a sound a sample early or late everywhere (-12 dB).
    const auto power = juce::square ((double) samples.getRMSLevel (0, 0, samples.getNumSamples()));

    for (int start = 1024; start + 1024 <= samples.getNumSamples(); start += 1024)
    {
        double squares = 0.0;

        for (int i = start; i < start + 1024; ++i)
            squares += juce::square ((double) decoded[2 * i] - (double) samples.getSample (0, i));

        ASSERT_LT (10.0 * std::log10 (squares / 1024.0 / power), -40.0) << "the 1024 samples from " << start;
    }
}

TEST_F (RenderFixture, ProgressIsABarOnATerminalAndSilentElsewhere)
{
    writeWav ("level.wav", 0.3f, 6.0);

    // Standard error a pipe: the summary alone, no carriage returns for a log to fill with.
    const auto piped = runTool (folder, { "level.wav", "--all", "-o", "piped" });
    ASSERT_EQ (piped.exitCode, 0) << piped.output;
    EXPECT_FALSE (piped.output.containsChar ('\r')) << piped.output;
    EXPECT_FALSE (piped.output.contains ("real time")) << piped.output;

    // A terminal (script gives the tool one): a bar with the rate and the time left.
    const auto command = toolPath.quoted() + " level.wav --all -o terminal";
    const auto onTerminal = runProgram (folder, { "script", "-qfec", command, "/dev/null" });
    ASSERT_EQ (onTerminal.exitCode, 0) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("] 100%")) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("x real time")) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("s left")) << onTerminal.output;

    // The bar covers the whole run: the last step is named on it, and nothing is said to be
    // done while work remains.
    EXPECT_TRUE (onTerminal.output.contains ("99%  6.000 s played")) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("; writing the last pictures...")) << onTerminal.output;
    EXPECT_FALSE (onTerminal.output.contains (" 0 s left")) << onTerminal.output;
    EXPECT_EQ (onTerminal.output.indexOf ("] 100%"), onTerminal.output.lastIndexOf ("] 100%")) << onTerminal.output;
}

TEST_F (RenderFixture, AFilmRunsAFewEncodersHoweverManyCpusItIsGiven)
{
    // Each ffmpeg holds some 20 MB of its own: twelve CPUs are shared by four picture encoders
    // and the sound's. A stand-in on the PATH logs each run's start and end, then runs ffmpeg.
    writeWav ("level.wav", 0.3f, 40.0);
    const auto bin = folder.getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto log = folder.getChildFile ("runs.log");
    const auto standIn = bin.getChildFile ("ffmpeg");
    ASSERT_TRUE (standIn.replaceWithText ("#!/bin/sh\necho + >> " + log.getFullPathName().quoted() + "\n/usr/bin/ffmpeg \"$@\"\nstatus=$?\necho - >> "
                                              + log.getFullPathName().quoted() + "\nexit $status\n",
                                          false, false, "\n"));
    ASSERT_TRUE (standIn.setExecutePermission (true));

    const auto run = runProgram (folder, { "/usr/bin/env", "PATH=" + bin.getFullPathName() + ":/usr/bin:/bin", toolPath, "level.wav", "--video",
                                           "film.mp4", "--jobs", "12" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    int running = 0, mostAtOnce = 0, runs = 0;

    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString().trim()))
    {
        running += line == "+" ? 1 : -1;
        runs += line == "+" ? 1 : 0;
        mostAtOnce = juce::jmax (mostAtOnce, running);
    }

    EXPECT_EQ (running, 0);
    EXPECT_GE (runs, 8 + 2) << "a film of 40 s is in more parts than encoders";
    EXPECT_LE (mostAtOnce, 4 + 1);
}

TEST_F (RenderFixture, WithoutFFmpegTheVideoErrorNamesThePackage)
{
    writeWav ("level.wav", 0.3f, 0.2);
    const auto before = snapshot (folder);

    const auto run = runProgram (folder, { "/usr/bin/env", "PATH=/nonexistent", toolPath, "level.wav", "--video", "film.mp4" });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("install the package ffmpeg")) << run.output;
    EXPECT_EQ (snapshot (folder), before);
}

TEST_F (RenderFixture, RefusesBadCommandLinesAndInputsAndLeavesNothingBehind)
{
    folder.getChildFile ("notes.wav").replaceWithText ("not audio");
    folder.getChildFile ("noise.wav").replaceWithData (juce::MemoryBlock (100000, true).getData(), 100000);
    folder.getChildFile ("a folder.wav").createDirectory();
    writeWav ("level.wav", 0.3f, 0.2);

    // A Sun AU file, which libsndfile reads and the tool does not play: 16-bit mono at 48 kHz.
    {
        juce::MemoryOutputStream au;
        au.write (".snd", 4);

        for (const auto word : { 24, 2000, 3, 48000, 1 }) // data offset, size, 16-bit linear, rate, channels
            au.writeIntBigEndian (word);

        for (int i = 0; i < 1000; ++i)
            au.writeShortBigEndian (8000);

        folder.getChildFile ("sun.au").replaceWithData (au.getData(), au.getDataSize());
    }

    const auto before = snapshot (folder);

    struct ErrorCase
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };

    const ErrorCase cases[] = {
        { { "missing.wav" }, 1, "no such file" },
        { { "notes.wav" }, 1, "not a WAV, AIFF, FLAC, Ogg or MP3 file" },
        { { "sun.au" }, 1, "not a WAV, AIFF, FLAC, Ogg or MP3 file" },
        { { "noise.wav" }, 1, "not a WAV" },
        { { "a folder.wav" }, 1, "is a folder" },
        { { "--colour", "red" }, 2, "unknown option" },
        { { "--block-size", "0" }, 2, "--block-size needs" },
        { { "--block-size=8193" }, 2, "--block-size needs" },
        { { "--channels", "5.1" }, 2, "--channels needs" },
        { { "--at", "soon" }, 2, "--at needs" },
        { { "--sheet", "101" }, 2, "from 1 to 100" },
        { { "--jobs", "0" }, 2, "--jobs needs" },
        { { "--all=yes" }, 2, "--all takes no value" },
        { { "--at", "1", "--all" }, 2, "give one of them" },
        { { "--sheet", "3", "--at", "1" }, 2, "give one of them" },
        { { "level.wav", "--at", "0.25" }, 2, "past the end of the input, which lasts 0.200 s" },
        { { "level.wav", "other.wav" }, 2, "only one input file" },
        { { "level.wav", "-o", "no/such/folder/scope.png" }, 1, "no such folder" },
        { { "level.wav", "--all", "-o", "no/such/folder" }, 1, "no such folder" },
        { { "--video", "film.avi" }, 2, "writes .mp4, .mkv or .webm files" },
        { { "--video", "film.mp4", "--all" }, 2, "give one of them" },
        { { "--video", "a.mp4", "-o", "b.mkv" }, 2, "a run writes one file or folder: give one of --video a.mp4 and --output b.mkv" },
        { { "-o", "b.png", "--video", "a.mp4" }, 2, "give one of --output b.png and --video a.mp4" },
        { { "-o", "a.png", "-o", "b.png" }, 2, "give one of --output a.png and --output b.png" },
        { { "--lossless" }, 2, "--lossless is for --video" },
        { { "--video", "film.mp4", "--lossless" }, 2, "name the video .mkv" },
        { { "missing.wav", "--video", "film.webm", "--lossless" }, 2, "name the video .mkv" }, // before anything is read
        { { "--scale", "5" }, 2, "--scale needs a whole number from 1 to 4" },
        { { "--size", "1920" }, 2, "--size needs a width and a height in pixels" },
        { { "--size", "399x300", "--at", "1" }, 2, "--size 399x300 is outside the sizes made, 400x300 to 7680x4320" },
        { { "--size", "7681x4320", "--at", "1" }, 2, "is outside the sizes made" },
        { { "--size", "1920x1080", "--scale", "2", "--at", "1" }, 2, "give --size or --scale, not both" },
        { { "--size", "1920x1080" }, 2, "--size is for --at, --all and --video" },
        { { "--size", "1921x1080", "--video", "odd.mp4" }, 2, "H.264 and VP9 films need an even width and height" },
        { { "level.wav", "--video", "no/such/folder/film.mp4" }, 1, "no such folder" },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        const auto run = runTool (folder, testCase.arguments);
        EXPECT_EQ (run.exitCode, testCase.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (testCase.message)) << run.output;
    }

    EXPECT_EQ (snapshot (folder), before);
}

TEST_F (RenderFixture, NeverDestroysWhatItDidNotCreate)
{
    // Each case starts from this folder: the input, a regular file, a folder of the user's
    // with a subfolder, an empty folder, links, a FIFO and a socket.
    auto makeUserFiles = [] (const juce::File& base) {
        base.createDirectory();
        base.getChildFile ("notes.txt").replaceWithText ("the user's notes");
        base.getChildFile ("work/sub/deep.txt").create();
        base.getChildFile ("work/sub/deep.txt").replaceWithText ("deep");
        base.getChildFile ("work/top.txt").replaceWithText ("top");
        base.getChildFile ("empty").createDirectory();
        base.getChildFile ("picture.png").replaceWithText ("an old picture");
        base.getChildFile ("film.mp4").replaceWithText ("an old film");
        base.getChildFile ("folder.mp4").createDirectory();

        // Permissions of the user's own, which a replaced file keeps.
        chmod (base.getChildFile ("notes.txt").getFullPathName().toRawUTF8(), 0600);
        chmod (base.getChildFile ("picture.png").getFullPathName().toRawUTF8(), 0640);
        chmod (base.getChildFile ("film.mp4").getFullPathName().toRawUTF8(), 0600);
        mkfifo (base.getChildFile ("fifo.mkv").getFullPathName().toRawUTF8(), 0644);
        base.getChildFile ("picture.png").createSymbolicLink (base.getChildFile ("link.png"), false);
        base.getChildFile ("missing.png").createSymbolicLink (base.getChildFile ("dangling.png"), false);
        mkfifo (base.getChildFile ("fifo").getFullPathName().toRawUTF8(), 0644);

        // A null device of the test's own, so that a faulty tool cannot harm the system's; a
        // user who may not make one cannot replace the system's either, so that stands in.
        const auto device = base.getChildFile ("device").getFullPathName();

        if (mknod (device.toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) != 0)
            juce::File ("/dev/null").createSymbolicLink (juce::File (device), false);

        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        base.getChildFile ("socket").getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
        const auto fd = socket (AF_UNIX, SOCK_STREAM, 0);
        bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        close (fd);
    };

    struct OutputCase
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message; // in the output
        const char* changed; // the one entry that may change, or none
    };

    const OutputCase cases[] = {
        { { "--all", "-o", "work" }, 1, "/work\": it exists and is not empty", nullptr },
        { { "--all", "-o", "." }, 1, "it exists and is not empty", nullptr },
        { { "--all", "-o", "notes.txt" }, 1, "it exists and is not a folder", nullptr },
        { { "--all", "-o", "fifo" }, 1, "it exists and is not a folder", nullptr },
        { { "-o", "empty" }, 1, "/empty\": it is a folder", nullptr },
        { { "-o", "fifo" }, 1, "it is a FIFO", nullptr },
        { { "-o", "socket" }, 1, "it is a socket", nullptr },
        { { "-o", "device" }, 1, "it is a device", nullptr },
        { { "-o", "take.wav" }, 1, "it is the input file", nullptr },
        { { "-o", "dangling.png" }, 1, "symbolic link to a file that does not exist", nullptr },
        { { "-o", "link.png" }, 0, "Wrote", "picture.png" }, // through the link, which stays
        { { "-o", "notes.txt" }, 0, "Wrote", "notes.txt" },  // a regular file is replaced
        { { "--all", "-o", "empty" }, 0, "Wrote", "empty" }, // an empty folder is filled
        { { "--video", "folder.mp4" }, 1, "/folder.mp4\": it is a folder", nullptr },
        { { "--video", "fifo.mkv" }, 1, "it is a FIFO", nullptr },
        { { "--video", "film.mp4" }, 0, "Wrote", "film.mp4" }, // a regular file is replaced
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        const auto base = folder.getChildFile ("case");
        ASSERT_TRUE (removeAll (base));
        makeUserFiles (base);
        writeWav ("case/take.wav", 0.3f, 0.2);
        const auto before = snapshot (base);
        const auto permissionsBefore = testCase.changed != nullptr ? permissionsOf (base.getChildFile (testCase.changed)) : 0;

        auto arguments = testCase.arguments;
        arguments.insert (0, "take.wav");
        const auto run = runTool (base, arguments);

        EXPECT_EQ (run.exitCode, testCase.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (testCase.message)) << run.output;

        auto after = snapshot (base);

        if (testCase.changed != nullptr)
        {
            const auto changed = base.getChildFile (testCase.changed);
            EXPECT_TRUE (changed.isDirectory()              ? changed.getNumberOfChildFiles (juce::File::findFiles, "tick-*.png") == 6
                         : changed.hasFileExtension ("mp4") ? probeFrameTimes (changed).size() == 7
                                                            : isPng (changed));
            EXPECT_EQ (permissionsOf (changed), permissionsBefore) << "the replaced file's permissions";

            for (auto it = after.begin(); it != after.end();)
                it = juce::String (it->first).startsWith (testCase.changed) ? after.erase (it) : std::next (it);

            for (const auto& [path, contents] : before)
            {
                if (! juce::String (path).startsWith (testCase.changed))
                {
                    EXPECT_EQ (after[path], contents) << path;
                }
            }
        }
        else
        {
            EXPECT_EQ (after, before);
        }
    }
}

TEST_F (RenderFixture, WriteFailuresNameTheSystemsReasonAndLeaveNothing)
{
    // A file system of its own, in a mount namespace of the tool's own: full, or read-only.
    if (runProgram (folder, { "unshare", "--user", "--map-root-user", "--mount", "true" }).exitCode != 0)
        GTEST_SKIP() << "this machine does not let a process mount a file system of its own";

    writeWav ("take.wav", 0.3f, 2.0);
    folder.getChildFile ("mount").createDirectory();

    struct FailureCase
    {
        const char* mountOptions;
        const char* toolArguments;
        const char* reason;
        bool holdsUsersImage; // the file system holds mount/picture.png of the user's first
    };

    // The user's image leaves too little room for a new one beside it, but its own space would
    // hold one: only a tool that wrote over it in place could succeed, and the bytes would be lost.
    const FailureCase cases[] = {
        { "size=64k", "--all -o mount/ticks", "no space left on device", false },
        { "size=64k", "--all -o mount", "no space left on device", false },
        { "size=4k", "--sheet 8 -o mount/sheet.png", "no space left on device", false },
        { "size=48k", "-o mount/picture.png", "no space left on device", true },
        { "ro", "-o mount/scope.png", "read-only file system", false },
        { "ro", "--all -o mount/ticks", "read-only file system", false },
        { "size=4k", "--video mount/film.mkv --lossless", "No space left on device", false }, // in ffmpeg's words
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.toolArguments);
        const juce::String usersImage = "yes 'the user picture' | head -c 30000";
        const auto script = juce::String ("mount -t tmpfs -o ") + testCase.mountOptions + " tmpfs mount && "
                            + (testCase.holdsUsersImage ? usersImage + " > mount/picture.png && " : "") + toolPath.quoted()
                            + " take.wav " + testCase.toolArguments + "; status=$?; " + "echo; echo left: $(ls -A mount) $(" + usersImage
                            + " | cmp -s - mount/picture.png && echo as it was); exit $status";
        const auto run = runProgram (folder, { "unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script });

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (testCase.reason)) << run.output;
        EXPECT_TRUE (run.output.trimEnd().endsWith (testCase.holdsUsersImage ? "left: picture.png as it was" : "left:")) << run.output;
    }
}

TEST_F (RenderFixture, AnImageNameTakenWhileItRendersKeepsTheOthersFile)
{
    // Another program writes a file of the last tick's name into the folder while the tool
    // fills it (the tool stopped meanwhile, so that it cannot get there first): the tool fails
    // there and removes what it wrote, and that file stays.
    writeWav ("long.wav", 0.3f, 30.0, 1, 16); // 909 ticks
    const auto script = toolPath.quoted() + " long.wav --all --jobs 2 -o ticks & tool=$!; "
                        + "while [ ! -e ticks/tick-000001.png ] && kill -0 $tool 2> /dev/null; do sleep 0.01; done; "
                        + "kill -STOP $tool; echo theirs > ticks/tick-000909.png; kill -CONT $tool; wait $tool";
    const auto run = runProgram (folder, { "sh", "-c", script });

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("tick-000909.png\": a file of that name appeared while rendering")) << run.output;
    const auto left = snapshot (folder.getChildFile ("ticks"));
    EXPECT_EQ (left, (std::map<std::string, std::string> { { "tick-000909.png", "file theirs\n" } }));
}

TEST_F (RenderFixture, AnInterruptedRunRemovesExactlyWhatItWrote)
{
    writeWav ("long.wav", 0.3f, 120.0, 1, 16);
    folder.getChildFile ("empty").createDirectory();
    folder.getChildFile ("notes.txt").replaceWithText ("the user's notes");
    const auto before = snapshot (folder);

    struct InterruptCase
    {
        int signal;
        const char* destination;
    };

    for (const auto& testCase : { InterruptCase { SIGINT, "new" }, InterruptCase { SIGTERM, "empty" }, InterruptCase { SIGHUP, "new" } })
    {
        SCOPED_TRACE (testCase.signal);
        const auto destination = folder.getChildFile (testCase.destination);
        const std::string program = toolPath.toStdString(), input = folder.getChildFile ("long.wav").getFullPathName().toStdString(),
                          output = destination.getFullPathName().toStdString();
        const char* arguments[] = { program.c_str(), input.c_str(), "--all", "--jobs", "2", "-o", output.c_str(), nullptr };

        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, program.c_str(), nullptr, nullptr, const_cast<char**> (arguments), environ), 0);

        // Interrupted in the middle: some images are written, most are still to come.
        EXPECT_TRUE (waitUntil ([&] { return destination.getNumberOfChildFiles (juce::File::findFiles, "tick-*.png") >= 20; }, patientWait,
                                std::chrono::milliseconds (5)))
            << "the tool wrote no twenty images";
        kill (pid, testCase.signal);

        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 128 + testCase.signal);
        EXPECT_EQ (snapshot (folder), before);
    }

    // A film in the making: its parts and its temporary file beside the target go, and every
    // ffmpeg with them.
    for (const auto signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal);
        const std::string program = toolPath.toStdString(), input = folder.getChildFile ("long.wav").getFullPathName().toStdString(),
                          output = folder.getChildFile ("film.mkv").getFullPathName().toStdString();
        const char* arguments[] = { program.c_str(), input.c_str(), "--video", output.c_str(), "--lossless", nullptr };

        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, program.c_str(), nullptr, nullptr, const_cast<char**> (arguments), environ), 0);

        auto filmBytes = [this] {
            juce::int64 size = 0;

            // The film's temporary file, and the parts in their folder beside it.
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
                if (entry.getFile().getFullPathName().contains ("/.film.mkv."))
                    size += entry.getFileSize();

            return size;
        };

        EXPECT_TRUE (waitUntil ([&] { return filmBytes() >= 100000; }, patientWait, std::chrono::milliseconds (5)))
            << "the tool wrote no 100 kB of film";
        kill (pid, signal);

        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 128 + signal);
        EXPECT_EQ (snapshot (folder), before);
    }

    // A decoder busy without end (the test build's spins once it has sent a block): the tool
    // waits for it in its own time, and answers at once; the decoder goes with it.
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signal);
        const std::string program = QUARVELSTROM_FAULTY_RENDER_PATH, input = folder.getChildFile ("long.wav").getFullPathName().toStdString(),
                          output = folder.getChildFile ("new").getFullPathName().toStdString();
        const char* arguments[] = { program.c_str(), input.c_str(), "--all", "-o", output.c_str(), nullptr };
        std::vector<char*> environment { const_cast<char*> ("QUARVELSTROM_DECODER_FAULT=spin") };

        for (auto** variable = environ; *variable != nullptr; ++variable)
            environment.push_back (*variable);

        environment.push_back (nullptr);
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, program.c_str(), nullptr, nullptr, const_cast<char**> (arguments), environment.data()), 0);

        // The decoder is the tool's one child; interrupted once the tool has painted what it got.
        const auto children = "/proc/" + std::to_string (pid) + "/task/" + std::to_string (pid) + "/children";
        pid_t decoder = 0;
        EXPECT_TRUE (waitUntil ([&] { return (std::ifstream (children) >> decoder) && decoder > 0; })) << "no decoder started";
        EXPECT_TRUE (waitUntil ([&] { return folder.getChildFile ("new").getNumberOfChildFiles (juce::File::findFiles, "tick-*.png") > 0; }));
        kill (pid, signal);

        int status = 0;
        EXPECT_TRUE (waitUntil ([&] { return waitpid (pid, &status, WNOHANG) == pid; })) << "the tool did not answer";
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 128 + signal) << status;
        EXPECT_TRUE (waitUntil ([&] { return kill (decoder, 0) != 0; })) << "the decoder outlived the tool";
        EXPECT_EQ (snapshot (folder), before);
    }
}

TEST_F (RenderFixture, AFileCutShorterWhileItPlaysPlaysWhatItHeld)
{
    // Two minutes of stereo, cut to a quarter while the tool plays it, as a recorder or a sync
    // tool rewriting the file would: what plays is what was read, and the summary says so.
    constexpr int numSamples = 120 * 48000;
    const auto file = writeWav (
        "long.wav", 120.0, [] (int i) { return (float) (i % 4800) / 9600.0f; }, 2, 16);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto quarter = (juce::int64) findChunk (bytes, "data") + 8 + (juce::int64) numSamples / 4 * 4;

    // The test build's decoder stops itself once it has sent its first block; the file is cut
    // then, and the decoder goes on.
    const std::string program = QUARVELSTROM_FAULTY_RENDER_PATH, input = file.getFullPathName().toStdString();
    const char* arguments[] = { program.c_str(), input.c_str(), "--sheet", "4", "-o", "sheet.png", nullptr };
    std::vector<char*> environment { const_cast<char*> ("QUARVELSTROM_DECODER_FAULT=stop") };

    for (auto** variable = environ; *variable != nullptr; ++variable)
        environment.push_back (*variable);

    environment.push_back (nullptr);
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    int outputs[2];
    ASSERT_EQ (pipe (outputs), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outputs[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, outputs[1], STDERR_FILENO);
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, program.c_str(), &actions, nullptr, const_cast<char**> (arguments), environment.data()), 0);
    posix_spawn_file_actions_destroy (&actions);
    close (outputs[1]);
    previous.setAsCurrentWorkingDirectory();

    const auto children = "/proc/" + std::to_string (pid) + "/task/" + std::to_string (pid) + "/children";
    pid_t decoder = 0;
    EXPECT_TRUE (waitUntil ([&] { return (std::ifstream (children) >> decoder) && decoder > 0; })) << "no decoder started";
    const auto stat = "/proc/" + std::to_string (decoder) + "/stat";
    EXPECT_TRUE (waitUntil ([&] {
        std::ifstream status (stat);
        std::string number, name, state;
        return (status >> number >> name >> state) && state == "T";
    })) << "the decoder did not stop after its first block";
    ASSERT_EQ (truncate (input.c_str(), quarter), 0);
    kill (decoder, SIGCONT);

    juce::String output;
    char buffer[4096];

    for (ssize_t numRead; (numRead = read (outputs[0], buffer, sizeof (buffer))) > 0;)
        output += juce::String::fromUTF8 (buffer, (int) numRead);

    close (outputs[0]);
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << output;

    // Played: at least the quarter that stayed, never the whole, and never more than was decoded.
    const auto played = output.fromFirstOccurrenceOf ("Played long.wav: ", false, false).getLargeIntValue();
    EXPECT_GE (played, numSamples / 4) << output;
    EXPECT_LT (played, numSamples) << output;
    EXPECT_TRUE (output.contains ("claims")) << output;
    EXPECT_TRUE (output.contains (juce::String (played) + " samples present are played")
                 || output.contains ("the file holds " + juce::String (played) + "; only those are played"))
        << output;
}

TEST_F (RenderFixture, NeverTouchesADisplay)
{
    writeWav ("level.wav", 20.0, [] (int i) { return 0.3f * std::sin ((float) i * 0.01f); });

    // A live X server named by DISPLAY, which goes away while the tool runs: the tool never
    // connects to it (strace sees every connect of the tool and its children) and ends well.
    int displayNumber[2];
    ASSERT_EQ (pipe (displayNumber), 0);
    const auto fd = std::to_string (displayNumber[1]);
    const char* server[] = { "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t xvfb = 0;
    ASSERT_EQ (posix_spawnp (&xvfb, "Xvfb", &actions, nullptr, const_cast<char**> (server), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    close (displayNumber[1]);

    char number[16] {};
    const auto numRead = read (displayNumber[0], number, sizeof (number) - 1);
    close (displayNumber[0]);
    ASSERT_GT (numRead, 0) << "Xvfb gave no display number";
    const auto display = ":" + juce::String (number).trim();

    const auto trace = folder.getChildFile ("connects.txt").getFullPathName();
    const auto command = "DISPLAY=" + display + " exec strace -f -qq -e trace=connect -o " + trace.quoted() + " " + toolPath.quoted()
                         + " level.wav --all -o ticks --jobs 2";
    std::thread killer ([&] {
        waitUntil ([&] { return folder.getChildFile ("ticks").getNumberOfChildFiles (juce::File::findFiles, "tick-*.png") >= 10; });
        kill (xvfb, SIGTERM);
    });
    const auto run = runProgram (folder, { "sh", "-c", command });
    killer.join();
    waitpid (xvfb, nullptr, 0);

    EXPECT_EQ (run.exitCode, 0) << run.output;
    juce::String connects = juce::File (trace).loadFileAsString();
    EXPECT_TRUE (juce::File (trace).existsAsFile()) << "strace traced nothing";
    EXPECT_FALSE (connects.contains ("X11")) << connects;
    EXPECT_FALSE (connects.contains ("connect(")) << connects;
}

TEST_F (RenderFixture, ReadsWhatAFileReallyHolds)
{
    writeWav ("level.wav", 0.25f, 0.5, 1, 16);
    writeWav ("three.wav", 0.25f, 0.5, 3);

    // Half the audio cut off, as when a copy is interrupted.
    const auto whole = folder.getChildFile ("level.wav");
    juce::MemoryBlock bytes;
    whole.loadFileAsData (bytes);
    const auto truncatedSize = bytes.getSize() - 12000 * 2;
    folder.getChildFile ("truncated.wav").replaceWithData (bytes.getData(), truncatedSize);

    // An AIFF cut short in the same way.
    const auto aiff = aiffOfLevel (0.25f, 24000, sampleRate);
    ASSERT_GT (aiff.getSize(), 12000u * 2);
    folder.getChildFile ("truncated.aiff").replaceWithData (aiff.getData(), aiff.getSize() - 12000 * 2);

    // A data size left at its largest, as a recorder writes while it streams.
    auto streaming = bytes;
    const auto dataChunk = findChunk (streaming, "data");
    ASSERT_NE (dataChunk, std::string_view::npos);
    streaming.copyFrom ("\xff\xff\xff\xff", (int) dataChunk + 4, 4);
    folder.getChildFile ("streaming.wav").replaceWithData (streaming.getData(), streaming.getSize());

    // 64-bit float: the 16-bit file's header, said to hold doubles, and 24000 doubles of 0.25.
    auto float64 = bytes;
    const auto format = findChunk (float64, "fmt ");
    ASSERT_NE (format, std::string_view::npos);
    auto* formatChunk = static_cast<char*> (float64.getData()) + format + 8;
    formatChunk[0] = 3; // format tag: IEEE float
    const juce::uint32 byteRate = 48000 * 8;
    std::memcpy (formatChunk + 8, &byteRate, 4);
    formatChunk[12] = 8;  // block align
    formatChunk[14] = 64; // bits per sample
    const juce::uint32 dataSize = 24000 * 8;
    float64.setSize (dataChunk + 8);
    float64.copyFrom (&dataSize, (int) dataChunk + 4, 4);

    for (int i = 0; i < 24000; ++i)
    {
        const double level = 0.25;
        float64.append (&level, sizeof (level));
    }

    const juce::uint32 riffSize = (juce::uint32) float64.getSize() - 8;
    float64.copyFrom (&riffSize, 4, 4);
    folder.getChildFile ("float64.wav").replaceWithData (float64.getData(), float64.getSize());

    // The compressed formats, made with Debian's encoders.
    for (const auto* encode : { "flac -s -o level.flac level.wav", "oggenc -Q -o level.ogg level.wav",
                                "lame --silent level.wav level.mp3" })
        ASSERT_EQ (runProgram (folder, juce::StringArray::fromTokens (encode, false)).exitCode, 0) << encode;

    struct InputCase
    {
        const char* input;
        int exitCode;
        const char* message;
    };

    const InputCase cases[] = {
        { "truncated.wav", 0, "claims more audio than the file holds (\"data : 48000 (should be 24000)\"); only the 12000 samples present" },
        { "truncated.wav", 0, "Played truncated.wav: 12000 samples at 48000 Hz, mono" },
        { "truncated.aiff", 0, "claims more audio than the file holds (\"SSND : 48008 (should be 24008)\"); only the 12000 samples present" },
        { "streaming.wav", 0, "(\"data : 4294967295 (should be 48000)\"); only the 24000 samples present are played" },
        { "float64.wav", 0, "Played float64.wav: 24000 samples at 48000 Hz, mono" },
        { "three.wav", 0, "has 3 channels; its first two are played, and the scope watches the first" },
        { "three.wav", 0, "Hz, stereo," },
        { "level.flac", 0, "Played level.flac: 24000 samples at 48000 Hz, mono" },
        { "level.ogg", 0, "Played level.ogg: 24000 samples at 48000 Hz, mono" },
        { "level.mp3", 0, "Played level.mp3: " },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.input);
        const auto run = runTool (folder, { testCase.input, "--at", "0.2", "-o", "tick.png" });
        EXPECT_EQ (run.exitCode, testCase.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (testCase.message)) << run.output;

        // Every format shows the level as the flat line of a constant signal.
        if (testCase.exitCode == 0)
        {
            EXPECT_EQ (traceRowsInColumn (loadPng (folder.getChildFile ("tick.png")), 200).size(), 2u) << run.output;
        }
    }
}

TEST_F (RenderFixture, DamagedFilesEndInAResultOrAClearErrorWithinBoundedTimeAndMemory)
{
    // A valid file of each kind, a few of whose bytes each case changes: 16-bit mono WAV and
    // AIFF at 48 kHz, 24000 samples, and an MP3 of them.
    writeWav ("level.wav", 0.25f, 0.5, 1, 16);
    writeWav (
        "ramp.wav", 0.5, [] (int i) { return (float) (i % 1000) / 1000.0f; }, 1, 16);

    // RF64, Wave64 and a WAV of 32-bit integers, of the same samples, as libsndfile writes them.
    auto writtenBySoundFile = [&] (int format, const char* name) {
        SF_INFO info {};
        info.samplerate = (int) sampleRate;
        info.channels = 1;
        info.format = format;
        const auto path = folder.getChildFile (name).getFullPathName();
        auto* file = sf_open (path.toRawUTF8(), SFM_WRITE, &info);
        std::vector<short> samples (24000, 8192);
        EXPECT_EQ (sf_writef_short (file, samples.data(), (sf_count_t) samples.size()), (sf_count_t) samples.size());
        sf_close (file);
        juce::MemoryBlock block;
        juce::File (path).loadFileAsData (block);
        return block;
    };
    const auto rf64 = writtenBySoundFile (SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "level.rf64");
    const auto w64 = writtenBySoundFile (SF_FORMAT_W64 | SF_FORMAT_PCM_16, "level.w64");
    writtenBySoundFile (SF_FORMAT_WAV | SF_FORMAT_PCM_32, "wide.wav");

    // Debian's encoders: an MP3 with an ID3v2 tag too, a chain of two Ogg streams (of other
    // serial numbers, as two recordings have), and a FLAC of 32-bit samples.
    for (const auto* encode : { "lame --silent level.wav level.mp3", "lame --silent --id3v2-only --tc comment level.wav tagged.mp3",
                                "oggenc -Q -s 1 -o first.ogg level.wav", "oggenc -Q -s 2 -o second.ogg ramp.wav",
                                "flac -s -o wide.flac wide.wav" })
        ASSERT_EQ (runProgram (folder, juce::StringArray::fromTokens (encode, false)).exitCode, 0) << encode;

    juce::MemoryBlock wav, mp3, tagged, first, second, wide;
    folder.getChildFile ("level.wav").loadFileAsData (wav);
    folder.getChildFile ("level.mp3").loadFileAsData (mp3);
    folder.getChildFile ("tagged.mp3").loadFileAsData (tagged);
    folder.getChildFile ("first.ogg").loadFileAsData (first);
    folder.getChildFile ("second.ogg").loadFileAsData (second);
    folder.getChildFile ("wide.flac").loadFileAsData (wide);

    const auto aiff = aiffOfLevel (0.25f, 24000, sampleRate);

    const auto fmt = findChunk (wav, "fmt "), data = findChunk (wav, "data");
    const auto comm = findChunk (aiff, "COMM"), ssnd = findChunk (aiff, "SSND");
    ASSERT_NE (fmt, std::string_view::npos);
    ASSERT_NE (data, std::string_view::npos);
    ASSERT_NE (comm, std::string_view::npos);
    ASSERT_NE (ssnd, std::string_view::npos);

    auto bytes = [] (std::initializer_list<int> values) {
        std::string result;

        for (auto value : values)
            result += (char) value;

        return result;
    };
    auto patched = [] (juce::MemoryBlock block, size_t offset, const std::string& replacement) {
        block.copyFrom (replacement.data(), (int) offset, replacement.size());
        return block;
    };
    auto withChunkBeforeData = [&] (const std::string& chunk) {
        juce::MemoryBlock block (wav.getData(), data);
        block.append (chunk.data(), chunk.size());
        block.append (static_cast<const char*> (wav.getData()) + data, wav.getSize() - data);
        return block;
    };
    auto slice = [] (const juce::MemoryBlock& block, size_t start, size_t end) {
        return juce::MemoryBlock (static_cast<const char*> (block.getData()) + start, end - start);
    };
    auto joined = [] (std::initializer_list<juce::MemoryBlock> parts) {
        juce::MemoryBlock block;

        for (const auto& part : parts)
            block.append (part.getData(), part.getSize());

        return block;
    };

    // The MP3's frame count, in its Xing or Info header: two bytes of tag flags before it.
    auto xing = findChunk (mp3, "Info");
    xing = xing != std::string_view::npos ? xing : findChunk (mp3, "Xing");
    ASSERT_NE (xing, std::string_view::npos);

    const auto huge = bytes ({ 0xf0, 0xff, 0xff, 0xff }); // 0xfffffff0, little-endian
    struct DamageCase
    {
        const char* name;
        juce::MemoryBlock file;
        const char* extension;
        int exitCode;
        const char* message;
        const char* decoderFault = nullptr; // what the test build's decoder is made to do
    };

    const DamageCase cases[] = {
        { "a WAV channel count with its top bit set", patched (wav, fmt + 10, bytes ({ 0x01, 0x80 })), "wav", 1, "its header gives a number of channels that cannot be" },
        { "a 44-byte WAV whose bext chunk declares 4 GiB", joined ({ slice (wav, 0, data), juce::MemoryBlock ("bext", 4), juce::MemoryBlock (huge.data(), 4) }),
          "wav", 1, "its header is damaged: its 'bext' chunk claims 4294967280 bytes, past the end of the file" },
        { "a LIST chunk of 4 GiB right after the RIFF header, and nothing else", // a fuzzer's find
          juce::MemoryBlock ((std::string ("RIFF") + bytes ({ 0xe4, 0x12, 0, 0 }) + "WAVELIST" + bytes ({ 0x10 }) + std::string (130, '\xff')).data(), 143),
          "wav", 1, "its 'LIST' chunk claims" },
        { "a smpl chunk of 2^31 loops",
          withChunkBeforeData ("smpl" + bytes ({ 36, 0, 0, 0 }) + std::string (28, '\0') + bytes ({ 0, 0, 0, 0x80 }) + std::string (4, '\0')),
          "wav", 0, "Played damaged.wav: 24000 samples" },
        { "a cue chunk of 2^31 points", withChunkBeforeData ("cue " + bytes ({ 4, 0, 0, 0, 0, 0, 0, 0x80 })), "wav", 0,
          "Played damaged.wav: 24000 samples" },
        { "a LIST/adtl chunk that runs past the end", withChunkBeforeData ("LIST" + huge + "adtllabl" + huge), "wav", 1,
          "its 'LIST' chunk claims 4294967280 bytes" }, // which libsndfile walks for minutes
        { "a LIST/INFO chunk of a title, as editors write one", withChunkBeforeData ("LIST" + bytes ({ 20, 0, 0, 0 }) + "INFOINAM" + bytes ({ 8, 0, 0, 0 }) + std::string ("a title\0", 8)),
          "wav", 0, "Played damaged.wav: 24000 samples" },
        { "a LIST chunk whose first chunk's size, as libsndfile reads it, wraps its count", // a fuzzer's find
          withChunkBeforeData ("LIST" + bytes ({ 16, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xf7, 0xff, 0xff, 0xff, 3, 0, 0, 0 }) + std::string (4, '\0')),
          "wav", 1, "its 'LIST' chunk holds a chunk larger than itself" }, // which libsndfile reads again for ever
        { "a depth of 12 bits", patched (wav, fmt + 22, bytes ({ 12, 0 })), "wav", 0, "Played damaged.wav: 24000 samples" },
        { "a sample rate of 1 Hz and a data size of 4 GiB", patched (patched (wav, fmt + 12, bytes ({ 1, 0, 0, 0 })), data + 4, huge),
          "wav", 1, "a sample rate of 1 Hz is not supported" },
        { "a sample rate of 1000 Hz, the lowest played", patched (wav, fmt + 12, bytes ({ 0xe8, 0x03, 0, 0 })), "wav", 0,
          "Played damaged.wav: 24000 samples at 1000 Hz" },
        { "a sample rate of 999 Hz", patched (wav, fmt + 12, bytes ({ 0xe7, 0x03, 0, 0 })), "wav", 1,
          "a sample rate of 999 Hz is not supported" },
        { "an AIFF of 1 bit", patched (aiff, comm + 14, bytes ({ 0, 1 })), "aiff", 1, "its samples are in an encoding that libsndfile does not read" },
        { "an AIFF of 5000 channels", patched (aiff, comm + 8, bytes ({ 0x13, 0x88 })), "aiff", 1, "a number of channels that cannot be" },
        { "an AIFF channel count with its top bit set", patched (aiff, comm + 8, bytes ({ 0x80, 0x01 })), "aiff", 1, "a number of channels that cannot be" },
        { "an AIFF with COMM but no SSND", slice (aiff, 0, ssnd), "aiff", 1, "cannot decode" },
        { "an AIFF with SSND before COMM", joined ({ slice (aiff, 0, comm), slice (aiff, ssnd, aiff.getSize()), slice (aiff, comm, ssnd) }),
          "aiff", 0, "Played damaged.aiff: 24000 samples" },
        { "an MP3 whose header claims 2^31 frames", patched (mp3, xing + 8, bytes ({ 0x7f, 0xff, 0xff, 0xff })), "mp3", 0,
          "Played damaged.mp3: " },
        { "an MP3 with an ID3v2 tag", tagged, "mp3", 0, "Played damaged.mp3: " },
        { "an empty file", {}, "mp3", 1, "damaged.mp3\": it is empty" },
        { "text named .mp3", juce::MemoryBlock ("these are not frames", 20), "mp3", 1, "not a WAV, AIFF, FLAC, Ogg or MP3 file" },
        { "an ID3v2 tag before a WAV", joined ({ slice (tagged, 0, 10 + (size_t) tagged[9]), wav }), "mp3", 1,
          "not a WAV, AIFF, FLAC, Ogg or MP3 file" },
        { "two Ogg streams chained", joined ({ first, second }), "ogg", 0, "Played damaged.ogg: 48000 samples" },
        { "a chain of Ogg streams cut short", slice (joined ({ first, second }), 0, first.getSize() + second.getSize() - 100), "ogg", 0,
          "Played damaged.ogg: " },
        { "a FLAC of 32-bit samples", wide, "flac", 1, "its samples are of 32 bits; libsndfile reads FLAC of up to 24" },
        { "an RF64 cut short", slice (rf64, 0, rf64.getSize() - 24000), "wav", 0, "only the 12000 samples present are played" },
        { "an RF64 list whose size is left to a ds64 chunk that does not give it",
          joined ({ slice (rf64, 0, 12), juce::MemoryBlock ("LIST\xff\xff\xff\xffINFO", 12), slice (rf64, 12, rf64.getSize()) }), "wav", 1,
          "its 'LIST' chunk leaves its size to a 'ds64' chunk, which does not give it" },
        { "a Wave64 cut short", slice (w64, 0, w64.getSize() - 24000), "wav", 0, "only the 12000 samples present are played" },

        // A decoder that misbehaves once it has sent its first block is stopped, and nothing is written.
        { "a decoder that crashes", wav, "wav", 1, "the decoder stopped (signal 11) after 4096 samples", "crash" },
        { "a decoder that opens a file", wav, "wav", 1, "the decoder stopped (signal 31) after 4096 samples", "open" },
        { "a decoder that makes a socket", wav, "wav", 1, "the decoder stopped (signal 31) after 4096 samples", "socket" },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        const auto name = juce::String ("damaged.") + testCase.extension;
        const auto file = folder.getChildFile (name);
        ASSERT_TRUE (testCase.file.getSize() > 0 ? file.replaceWithData (testCase.file.getData(), testCase.file.getSize())
                                                 : file.deleteFile() && file.create().wasOk());

        // On a release build, under 1 GB of address space and within 20 s of CPU time (beyond
        // which the kernel stops the tool with SIGXCPU), however busy the machine is.
        const auto tool = testCase.decoderFault != nullptr ? "env QUARVELSTROM_DECODER_FAULT=" + juce::String (testCase.decoderFault) + " "
                                                                 + juce::String (QUARVELSTROM_FAULTY_RENDER_PATH).quoted()
                                                           : toolPath.quoted();
        const auto run = runProgram (folder, { "sh", "-c", "ulimit -v 1048576 && ulimit -t 20 && exec " + tool + " " + name + " --at 0.1 -o tick.png" });
        EXPECT_EQ (run.exitCode, testCase.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (testCase.message)) << run.output;
        EXPECT_TRUE (run.output.contains (name)) << "the file is not named: " << run.output;
        const auto written = folder.getChildFile ("tick.png");
        EXPECT_EQ (written.existsAsFile(), testCase.exitCode == 0) << "an image is written exactly when the run succeeds";
        written.deleteFile();

        // Every line is the tool's own: no library speaks for it.
        for (const auto& line : juce::StringArray::fromLines (run.output.trim()))
            EXPECT_TRUE (line.startsWith ("quarvelstrom-render: ") || line.startsWith ("Played ") || line.startsWith ("Pass-through: ")
                         || line.startsWith ("Wrote "))
                << line;
    }
}

TEST_F (RenderFixture, HelpDescribesTheOptionsTheRulesAndErrors)
{
    const auto run = runTool (folder, { "--help" });
    ASSERT_EQ (run.exitCode, 0);

    for (auto* text : { "--at SECONDS", "--all", "--sheet N", "1\n                     to 100", "--block-size", "--channels",
                        "--jobs N", "affinity and its container", "never deletes, replaces or empties", "Exit status", "FLAC" })
        EXPECT_TRUE (run.output.contains (text)) << text;

    // The default number of workers is that of the CPUs the run may use, not the machine's.
    for (const auto* cpus : { "0", "0,1" })
    {
        const auto pinned = runProgram (folder, { "taskset", "-c", cpus, toolPath, "--help" });
        const auto expected = juce::String (juce::StringArray::fromTokens (cpus, ",", "").size()) + " here";
        EXPECT_TRUE (pinned.output.contains ("CPU limit; " + expected + ")")) << cpus << ": " << pinned.output;
    }
}
