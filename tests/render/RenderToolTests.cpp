#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/ViewRendering.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace
{
    struct ToolRun
    {
        int exitCode = -1;
        juce::String output;
    };

    /** Runs the tool to completion in the given folder, with its output and errors together. */
    ToolRun runTool (const juce::File& folder, juce::StringArray arguments)
    {
        const juce::File tool (QUARVELSTROM_RENDER_PATH);
        arguments.insert (0, tool.getFullPathName());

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

    /** A fresh folder with a short file of one constant level, a frame of which shows as a flat line. */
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
            if (folder.isDirectory())
                folder.deleteRecursively();
        }

        juce::File writeWav (const juce::String& name, float level, double seconds, int numChannels = 1)
        {
            const auto file = folder.getChildFile (name);
            juce::AudioBuffer<float> buffer (numChannels, juce::roundToInt (seconds * sampleRate));

            for (int channel = 0; channel < numChannels; ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), level, buffer.getNumSamples());

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                                  (unsigned int) numChannels, 32, {}, 0));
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
}

TEST_F (RenderFixture, PlaysAFileBitExactAndDrawsItsLevel)
{
    writeWav ("level.wav", 0.25f, 0.5);
    const auto run = runTool (folder, { "level.wav", "--at", "0.2", "--block-size", "100", "-o", "tick.png" });

    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Pass-through: bit-exact")) << run.output;
    EXPECT_TRUE (run.output.contains ("; 15 ticks.")) << run.output; // 500 ms in ticks of 33 ms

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
    const auto run = runTool (folder, { "quiet.wav", "--at", "0.25", "--channels", "mono" });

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

    const auto sheet = runTool (folder, { "--sheet", "4", "-o", "sheet.png", "--block-size", "8192" });
    ASSERT_EQ (sheet.exitCode, 0) << sheet.output;
    EXPECT_TRUE (sheet.output.contains ("the built-in test signal"));
    EXPECT_GT (loadPng (folder.getChildFile ("sheet.png")).getWidth(), 4 * 400);
}

TEST_F (RenderFixture, RefusesBadInputAndLeavesNothingBehind)
{
    folder.getChildFile ("notes.wav").replaceWithText ("not audio");
    writeWav ("level.wav", 0.3f, 0.2);

    struct ErrorCase
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };

    const ErrorCase cases[] = {
        { { "missing.wav" }, 1, "no such file" },
        { { "notes.wav" }, 1, "not a WAV or AIFF file" },
        { { "--colour", "red" }, 2, "unknown option" },
        { { "--block-size", "0" }, 2, "--block-size needs" },
        { { "--block-size", "8193" }, 2, "--block-size needs" },
        { { "--channels", "5.1" }, 2, "--channels needs" },
        { { "--at", "soon" }, 2, "--at needs" },
        { { "level.wav", "other.wav" }, 2, "only one input file" },
        { { "level.wav", "-o", "no/such/folder/scope.png" }, 1, "no such folder" },
        { { "level.wav", "--all", "-o", "no/such/folder" }, 1, "no such folder" },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        const auto run = runTool (folder, testCase.arguments);
        EXPECT_EQ (run.exitCode, testCase.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (testCase.message)) << run.output;
    }

    juce::StringArray leftOver;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        leftOver.add (entry.getFile().getFileName());

    leftOver.sort (false);
    EXPECT_EQ (leftOver.joinIntoString (" "), "level.wav notes.wav");
}

TEST_F (RenderFixture, HelpDescribesTheOptionsAndErrors)
{
    const auto run = runTool (folder, { "--help" });
    ASSERT_EQ (run.exitCode, 0);

    for (auto* text : { "--at SECONDS", "--all", "--sheet N", "--block-size", "--channels", "Exit status", "WAV or AIFF" })
        EXPECT_TRUE (run.output.contains (text)) << text;
}
