#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

#if GLOAM_TESTS_SHOW_WINDOWS
 #include "HostWindowSupport.h"
#endif

int main (int argc, char** argv)
{
   #if GLOAM_TESTS_SHOW_WINDOWS
    // Some tests show editors in windows, as hosts do: Xlib is prepared as hosts do, first.
    prepareXlibAsHostsDo();
   #endif

    // User presets live under XDG_DATA_HOME: no test, nor any program a test runs, may
    // read or write the real one. Each test process gets an empty one of its own, gone
    // at the end; a test that needs presets makes its own below it.
    const auto dataHome = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("gloam2-test-data-" + juce::Uuid().toString());
    dataHome.createDirectory();
    setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);

    int result = 0;

    {
        // The parameter store uses timers and async updates, which need the message thread set up.
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    dataHome.deleteRecursively();
    return result;
}
