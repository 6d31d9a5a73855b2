#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** What the command line asked for. */
struct RenderOptions
{
    enum class Output
    {
        contactSheet,
        oneTick,
        everyTick
    };

    /** Reads the arguments after the program name; fails with a message for the user. */
    static juce::Result parse (const juce::StringArray& arguments, RenderOptions& options);

    static juce::String getHelpText();

    bool showHelp = false;
    juce::File input;                    // none: the built-in test signal
    juce::File destination { juce::File::getCurrentWorkingDirectory().getChildFile ("scope.png") };
    bool destinationGiven = false;
    int blockSize = 512;
    int numChannels = 2;
    Output output = Output::contactSheet;
    int sheetTicks = 12;
    double atSeconds = 0.0;

    static constexpr int maxBlockSize = 8192;
};
