// Test entry point: JUCE's message manager lives on the main thread, as in the app.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Component tests run without a display. With DISPLAY unset JUCE falls back to
    // ":0", which may be an end-to-end test's Xvfb that vanishes mid-test; a
    // display that cannot exist keeps every test here off the X server. Tests that
    // need a screen start their own and hand it to their children explicitly.
    setenv ("DISPLAY", ":65535", 1);

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
