#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if GLOAM_TESTS_SHOW_WINDOWS
 #include "HostWindowSupport.h"
#endif

namespace
{
    /** What Gloam2 keeps for a user (the window's zoom and the default MIDI controller
        bindings under XDG_CONFIG_HOME, presets under XDG_DATA_HOME) is read from and
        written to directories of this run's own, never the user's: what whoever runs the
        tests chose must not change what they see, and the tests must not change the
        user's. Programs the tests run inherit them. */
    class ScratchHome
    {
    public:
        explicit ScratchHome (const char* variable)
        {
            auto name = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("gloam2-tests-" + juce::String (variable).toLowerCase() + "-XXXXXX")
                            .getFullPathName().toStdString();

            if (mkdtemp (name.data()) != nullptr && setenv (variable, name.c_str(), 1) == 0)
                directory = juce::File (name);
        }

        bool isReady() const { return directory != juce::File(); }

        ~ScratchHome() { directory.deleteRecursively(); }

    private:
        juce::File directory;
    };
}

int main (int argc, char** argv)
{
    const ScratchHome configHome ("XDG_CONFIG_HOME"), dataHome ("XDG_DATA_HOME");

    if (! configHome.isReady() || ! dataHome.isReady())
    {
        std::fprintf (stderr, "cannot make scratch directories for XDG_CONFIG_HOME and XDG_DATA_HOME\n");
        return 1;
    }

   #if GLOAM_TESTS_SHOW_WINDOWS
    // Some tests show editors in windows, as hosts do: Xlib is prepared as hosts do, first.
    prepareXlibAsHostsDo();
   #endif

    // The parameter store uses timers and async updates, which need the message thread set up.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
