#pragma once

#include "standalone/GloamStandaloneWindow.h"
#include "standalone/JackMidiInput.h"

/** The Standalone app: the framework's Standalone application (its settings file, its
    window's state and quit handling), with the audio system chosen before the window
    opens, and the window of GloamStandaloneWindow.

    The audio system: the one asked for on the command line (--audio-system), else the
    one the user chose in the settings dialog before, else JACK when a JACK server runs,
    else the framework's own choice (the setup saved last time, else the first system
    with a device). */
class StandaloneApp : public juce::JUCEApplication
{
public:
    /** requestedSystem: "JACK", "ALSA" or empty, from the command line. */
    explicit StandaloneApp (juce::String requestedSystem);

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** The system to start with (see the class description). */
    static AudioSystemChoice chooseAudioSystem (const juce::String& requestedSystem, juce::PropertySet& settings,
                                                bool jackServerRuns);

    /** Makes the saved setup, which the framework's window opens, name the chosen system.
        Its device names stay when it named that system already (and, for JACK, a server
        runs); otherwise they go, and the window opens the system's default output. The
        MIDI inputs chosen in it stay. */
    static void writeChoiceIntoSavedSetup (const AudioSystemChoice& choice, juce::PropertySet& settings,
                                           bool jackServerRuns);

private:
    juce::String requestedSystem;
    juce::ApplicationProperties appProperties;
    JackMidiInput jackMidi; // outlives the window and its processor
    std::unique_ptr<GloamStandaloneWindow> mainWindow;
};
