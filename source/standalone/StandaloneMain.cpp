// The Standalone app's entry point. The command line is read, and the display checked,
// before anything of the framework starts: its window system needs an X display and
// crashes without one, so --help and --version must not wait for it.

#include "standalone/StandaloneApp.h"

#include "HelpFormatter.h"

#include <CLI/CLI.hpp>

#include <dlfcn.h>
#include <iostream>

namespace
{
    juce::String requestedSystem;

    /** Why no window can open here, or an empty string when one can: an X display must be
        named and must answer (Wayland desktops name their X server in DISPLAY too). The
        X library is opened as the framework opens it, by name at run time. */
    juce::String whyNoDisplay()
    {
        const auto* name = std::getenv ("DISPLAY");

        if (name == nullptr || *name == 0)
            return "no display: DISPLAY is not set";

        void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

        if (x11 == nullptr)
            return "no display: the X library (libX11.so.6) is not installed";

        using OpenDisplay = void* (*) (const char*);
        using CloseDisplay = int (*) (void*);
        const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        const auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
        juce::String problem;

        if (openDisplay == nullptr || closeDisplay == nullptr)
            problem = "no display: the X library lacks XOpenDisplay";
        else if (auto* display = openDisplay (name))
            closeDisplay (display);
        else
            problem = juce::String ("no display: cannot open the display \"") + name + "\"";

        dlclose (x11);
        return problem;
    }

    constexpr const char* description =
        "Opens Gloam2, the polyphonic super-saw synthesizer, in a window of its own. It plays the notes of its JACK "
        "MIDI input (Gloam2-MIDI:in), of the MIDI inputs chosen in Options > Audio/MIDI Settings and of its "
        "on-screen keyboard, through JACK when a JACK server runs and ALSA otherwise, unless another audio system "
        "was chosen there or with --audio-system. When no sound can come out, a line under the title bar says why.";

    constexpr const char* footer =
        "Without a display (DISPLAY unset, or an X server that does not answer) only --help and --version work: "
        "anything else says so and exits with status 1, as does an unknown option.";
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp (requestedSystem);
}

int main (int argc, char* argv[])
{
    CLI::App app { "", "gloam2" };
    app.formatter (std::make_shared<HelpFormatter> ("[options]"));
    app.description (description);
    app.footer (footer);
    std::string audioSystem;
    bool version = false;

    app.add_option ("--audio-system", audioSystem,
                    "Plays through JACK or ALSA for this run, whatever was chosen before (a choice made in "
                    "Options > Audio/MIDI Settings lasts from run to run).")
        ->option_text ("jack|alsa")
        ->check (CLI::IsMember ({ "jack", "alsa" }, CLI::ignore_case));
    app.add_flag ("--version", version, "Prints the program's name and version and exits.")->disable_flag_override();
    app.set_help_flag ("-h,--help", "Prints this text and exits.");

    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::CallForHelp&)
    {
        std::cout << app.help();
        return 0;
    }
    catch (const CLI::ParseError& error)
    {
        std::cerr << "gloam2: " << error.what() << "\n" << "Run gloam2 --help for the options." << std::endl;
        return 1;
    }

    if (version)
    {
        std::cout << "gloam2 " << JucePlugin_VersionString << std::endl;
        return 0;
    }

    if (const auto problem = whyNoDisplay(); problem.isNotEmpty())
    {
        std::cerr << "gloam2: " << problem << ". It opens a window: start it on a desktop (gloam2 --help and "
                  << "gloam2 --version work anywhere)." << std::endl;
        return 1;
    }

    requestedSystem = audioSystem.empty() ? juce::String() : juce::String (audioSystem).toUpperCase();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
