#include "ScratchConfigHome.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#if GLOAM_TESTS_SHOW_WINDOWS
 #include "HostWindowSupport.h"
#endif

int main (int argc, char** argv)
{
   #if GLOAM_TESTS_SHOW_WINDOWS
    // Some tests show editors in windows, as hosts do: Xlib is prepared as hosts do, first.
    prepareXlibAsHostsDo();
   #endif

    // Plug-in instances start from the user's settings (the default MIDI controller
    // bindings): the tests, and the programs and modules they start, see none of the
    // user's own.
    const ScratchConfigHome configHome;

    // The parameter store uses timers and async updates, which need the message thread set up.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
