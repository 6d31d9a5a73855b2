#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** What the command line asked for. */
struct RenderOptions
{
    enum class Output
    {
        contactSheet,
        oneTick,
        everyTick,
        video
    };

    /** Reads the arguments after the program name; fails with a message for the user. */
    static juce::Result parse (const juce::StringArray& arguments, RenderOptions& options);

    static juce::String getHelpText();

    /** "quarvelstrom-render 1.0.0": the release it belongs to. */
    static juce::String getVersionText();

    /** The number of painting threads when --jobs is not given: one per core. */
    static int getDefaultJobs();

    bool showHelp = false, showVersion = false;
    juce::File input; // none: the built-in test signal
    juce::File destination { juce::File::getCurrentWorkingDirectory().getChildFile ("scope.png") };
    int blockSize = 512;
    int numChannels = 0; // 0: as many as the input has, mono or stereo
    Output output = Output::contactSheet;
    int sheetTicks = 12;
    double atSeconds = 0.0;
    int jobs = getDefaultJobs();
    int scale = 1;            // pictures of scale times the editor's size
    juce::Point<int> size {}; // a canvas for them, or none
    bool lossless = false;    // a video that holds every pixel and sample exactly

    static constexpr int maxBlockSize = 8192;
    static constexpr int maxSheetTicks = 100;
    static constexpr int maxJobs = 256;
    static constexpr int maxScale = 4;
    static constexpr int editorWidth = 400, editorHeight = 300;
    static constexpr juce::Point<int> maxSize { 7680, 4320 };
};
