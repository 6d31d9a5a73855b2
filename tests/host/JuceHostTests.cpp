// The built module, scanned, loaded and played by the framework's own VST3 hosting.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/WaitUntil.h"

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

TEST (JuceHost, TheEditorOpensInARealWindowAt400By300AndScaledAt800By600)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (the test command runs this under Xvfb)";

    const auto description = scanBundle();
    ASSERT_NE (description, nullptr);

    // At 2, the host asks for it through the view's content scale support, as on a HiDPI
    // screen: the same picture, twice as large in each direction.
    for (const auto scale : { 1, 2 })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        juce::String error;
        auto instance = formats().createPluginInstance (*description, 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        ASSERT_TRUE (instance->hasEditor());

        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setScaleFactor ((float) scale);

        // The X window is made only once the window has the editor's size. Made with the window,
        // it starts at the window's smallest size (128 x 128) and is resized before it maps; on
        // a busy machine it now and then kept that first size (seen about one run in thirty with
        // sixteen busy loops on two cores), and the editor's pixels lay outside it.
        juce::DocumentWindow window ("Quarvelstrom", juce::Colours::darkgrey, 0, false);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (100, 100);
        window.addToDesktop();
        window.setVisible (true);
        window.toFront (true);

        EXPECT_NE (window.getPeer(), nullptr);
        EXPECT_EQ (editor->getWidth(), 400 * scale);
        EXPECT_EQ (editor->getHeight(), 300 * scale);

        // Photograph the whole screen from outside the process, as often as it takes the
        // window to map and the plug-in's view to paint on a busy machine.
        auto takeScreenshot = [] {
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

        // A point of the 400 x 300 geometry, in screen pixels.
        auto pixel = [&] (int x, int y) { return image.getPixelAt (origin.x + x * scale, origin.y + y * scale); };
        auto isTrace = [] (juce::Colour colour) {
            return colour.getRed() > 60 && colour.getRed() == colour.getGreen() && colour.getBlue() < colour.getRed();
        };

        // The flat trace of a new view, one unit wide about the middle: rows 149 and 150 of the
        // geometry, and the screen rows that they become when scaled.
        auto flatTraceCrosses = [&] (int x) {
            for (int row = 150 * scale - scale; row < 150 * scale + scale; ++row)
                if (isTrace (image.getPixelAt (origin.x + x * scale, origin.y + row)))
                    return true;

            return false;
        };

        // Where the X server has the window, asked from outside: on a busy machine the framework
        // can keep a stale screen position for a window that the window manager has placed.
        auto windowOnScreen = [&window] {
            const auto id = (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
            juce::ChildProcess query;
            juce::Point<int> position;

            if (query.start (juce::StringArray { "xwininfo", "-id", juce::String (id) }))
                for (auto line : juce::StringArray::fromLines (query.readAllProcessOutput()))
                {
                    if (line.contains ("Absolute upper-left X:"))
                        position.x = line.fromLastOccurrenceOf (":", false, false).getIntValue();
                    else if (line.contains ("Absolute upper-left Y:"))
                        position.y = line.fromLastOccurrenceOf (":", false, false).getIntValue();
                }

            return position;
        };

        // As long as it takes, up to a limit only a fault reaches.
        for (const auto deadline = std::chrono::steady_clock::now() + patientWait; std::chrono::steady_clock::now() < deadline;)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
            image = takeScreenshot();
            origin = windowOnScreen() + (editor->getScreenPosition() - window.getScreenPosition());

            if (image.isValid() && flatTraceCrosses (100))
                break;
        }

        ASSERT_TRUE (image.isValid());

        // A new editor shows a black field, to its scaled corner, with the flat trace across the middle.
        for (int x : { 10, 100, 250, 399 })
        {
            EXPECT_EQ (pixel (x, 40).getARGB(), juce::Colours::black.getARGB()) << x;
            EXPECT_EQ (pixel (x, 140).getARGB(), juce::Colours::black.getARGB()) << x;
            EXPECT_EQ (pixel (x, 160).getARGB(), juce::Colours::black.getARGB()) << x;
            EXPECT_TRUE (flatTraceCrosses (x)) << x;
        }

        window.clearContentComponent();
        instance->editorBeingDeleted (editor.get());
        editor.reset();
    }
}
