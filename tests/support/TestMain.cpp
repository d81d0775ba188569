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
    /** What Gloam2 remembers for a user (the window's zoom) is read from and written to a
        directory of this run's own, never the user's: a zoom chosen by whoever runs the
        tests must not change what they see, and the tests must not change the user's. */
    class ScratchConfigHome
    {
    public:
        ScratchConfigHome()
        {
            auto name = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("gloam2-tests-config-XXXXXX").getFullPathName().toStdString();

            if (mkdtemp (name.data()) != nullptr && setenv ("XDG_CONFIG_HOME", name.c_str(), 1) == 0)
                directory = juce::File (name);
        }

        bool isReady() const { return directory != juce::File(); }

        ~ScratchConfigHome() { directory.deleteRecursively(); }

    private:
        juce::File directory;
    };
}

int main (int argc, char** argv)
{
    const ScratchConfigHome configHome;

    if (! configHome.isReady())
    {
        std::fprintf (stderr, "cannot make a scratch directory for XDG_CONFIG_HOME\n");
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
