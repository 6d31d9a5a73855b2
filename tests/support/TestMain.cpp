#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// One framework initialisation for the whole binary, so that tests can use timers,
// graphics and components on this, the message thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI initialiser;
    return RUN_ALL_TESTS();
}
