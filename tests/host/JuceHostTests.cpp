// The built module, scanned, loaded and played by the framework's own VST3 hosting.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    juce::AudioPluginFormatManager& formats()
    {
        static juce::AudioPluginFormatManager manager;

        if (manager.getNumFormats() == 0)
            manager.addFormat (new juce::VST3PluginFormat());

        return manager;
    }

    std::unique_ptr<juce::PluginDescription> scanBundle()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        formats().getFormat (0)->findAllTypesForFile (found, QUARVELSTROM_BUNDLE_PATH);
        return found.size() == 1 ? std::unique_ptr<juce::PluginDescription> (found.removeAndReturn (0)) : nullptr;
    }

    bool hasDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    }
}

TEST (JuceHost, ScanningDescribesTheModule)
{
    const auto description = scanBundle();
    ASSERT_NE (description, nullptr);

    EXPECT_EQ (description->name, "Quarvelstrom");
    EXPECT_EQ (description->descriptiveName, "Quarvelstrom");
    EXPECT_EQ (description->manufacturerName, "Brindlemoor");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_EQ (description->category, "Fx");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
}

TEST (JuceHost, ProcessBlockPassesMonoAndStereoThroughBitExact)
{
    const auto description = scanBundle();
    ASSERT_NE (description, nullptr);

    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        SCOPED_TRACE (set.getDescription().toStdString());
        juce::String error;
        auto instance = formats().createPluginInstance (*description, 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (instance->setBusesLayout (layout));
        EXPECT_EQ (instance->getTotalNumInputChannels(), set.size());

        instance->prepareToPlay (48000.0, 512);
        EXPECT_EQ (instance->getLatencySamples(), 0);
        EXPECT_FALSE (instance->acceptsMidi());
        EXPECT_FALSE (instance->producesMidi());

        std::mt19937 random (9);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

        for (int block = 0; block < 8; ++block)
        {
            juce::AudioBuffer<float> buffer (set.size(), 512);

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (channel, i, sample (random));

            const auto original = buffer;
            juce::MidiBuffer midi;
            instance->processBlock (buffer, midi);

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (channel), original.getReadPointer (channel), 512 * sizeof (float)), 0)
                    << "block " << block << ", channel " << channel;
        }

        instance->releaseResources();
    }
}

TEST (JuceHost, TheEditorOpensInARealWindowAt400By300)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (the test command runs this under Xvfb)";

    const auto description = scanBundle();
    ASSERT_NE (description, nullptr);
    juce::String error;
    auto instance = formats().createPluginInstance (*description, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_TRUE (instance->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    juce::DocumentWindow window ("Quarvelstrom", juce::Colours::darkgrey, 0);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (100, 100);
    window.setVisible (true);
    window.toFront (true);
    const auto shownAt = juce::Time::getMillisecondCounter();

    EXPECT_NE (window.getPeer(), nullptr);
    EXPECT_EQ (editor->getWidth(), 400);
    EXPECT_EQ (editor->getHeight(), 300);

    // Photograph the whole screen from outside the process, as often as it takes the
    // window to map and the plug-in's view to paint on a busy machine.
    auto takeScreenshot = []
    {
        const auto file = juce::File::createTempFile (".png");
        juce::ChildProcess grab;

        if (grab.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
            grab.waitForProcessToFinish (20000);

        auto image = juce::ImageFileFormat::loadFrom (file);
        file.deleteFile();
        return image;
    };

    juce::Image image;
    juce::Point<int> origin;

    auto isTraceAt = [&] (int x, int y)
    {
        const auto colour = image.getPixelAt (origin.x + x, origin.y + y);
        return colour.getRed() > 60 && colour.getRed() == colour.getGreen() && colour.getBlue() < colour.getRed();
    };

    for (int attempt = 0; attempt < 20; ++attempt)
    {
        runMessageLoopFor (500);
        image = takeScreenshot();
        origin = editor->getScreenPosition();

        if (image.isValid() && isTraceAt (100, 149))
            break;
    }

    ASSERT_TRUE (image.isValid());
    auto pixel = [&] (int x, int y) { return image.getPixelAt (origin.x + x, origin.y + y); };

    // A new editor shows a black field with the flat trace across the middle (rows 149 and 150).
    for (int x : { 10, 100, 250 })
    {
        EXPECT_EQ (pixel (x, 40).getARGB(), juce::Colours::black.getARGB()) << x;
        EXPECT_EQ (pixel (x, 260).getARGB(), juce::Colours::black.getARGB()) << x;
        EXPECT_TRUE (isTraceAt (x, 149)) << x;
    }

    // The framework's splash overlay lies in front of the view at the bottom right for the
    // first two seconds of a module's first editor: coloured pixels, which the trace and the
    // black field never are. A screenshot taken later, on a busy machine, cannot show it.
    const auto screenshotAfterMs = juce::Time::getMillisecondCounter() - shownAt;
    int colouredPixels = 0;

    for (int y = 240; y < 300; ++y)
        for (int x = 260; x < 400; ++x)
            if (const auto c = pixel (x, y); c.getRed() != c.getGreen() || c.getGreen() != c.getBlue())
                if (! isTraceAt (x, y))
                    ++colouredPixels;

    if (screenshotAfterMs < 1500)
        EXPECT_GT (colouredPixels, 100);

    window.clearContentComponent();
    instance->editorBeingDeleted (editor.get());
    editor.reset();
}
