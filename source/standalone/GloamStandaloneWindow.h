#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "standalone/JackMidiInput.h"

/** The audio system the app starts with: "JACK", "ALSA", or empty for the framework's
    own choice (the saved setup, else the first system with a device). requested is true
    when the user asked for it (on the command line, or by choosing it in the settings
    before), false when the app chose JACK because a server runs. */
struct AudioSystemChoice
{
    juce::String type;
    bool requested = false;
};

/** The framework's Standalone window (its Options button, settings dialog, ALSA MIDI
    inputs and saved state), with what the app adds:

    - The JACK MIDI input, open while the audio plays through JACK, and handed to the
      processor, whichever processor the window holds (the Options menu's reset makes a
      new one).
    - A line under the title bar whenever no sound can come out: no output device, no
      JACK server, or the JACK server stopped while playing. It says so, names where to
      choose a device (Options > Audio/MIDI Settings, also behind its Settings button),
      and goes when a device plays. The same words go to stderr, for a terminal.
    - After the JACK server stopped, the app plays through JACK again as soon as a
      server answers (it looks every two seconds).
    - The user's own choice of audio system in the settings dialog is remembered
      ("audioSystem" in the settings), so that the app no longer picks JACK by itself. */
class GloamStandaloneWindow : public juce::StandaloneFilterWindow,
                              private juce::ChangeListener,
                              private juce::Timer
{
public:
    /** settings: the app's settings, which the window uses and does not own. The choice
        decides the audio system, which the caller has already written into the saved
        setup (see StandaloneApp); jackMidi must outlive the window. */
    GloamStandaloneWindow (juce::PropertySet* settings, const AudioSystemChoice& choice, JackMidiInput& jackMidi);
    ~GloamStandaloneWindow() override;

    /** What the line says now; empty while it is hidden. */
    juce::String getProblem() const { return problem; }

    juce::BorderSize<int> getContentComponentBorder() override;
    void resized() override;

    /** The settings key of the audio system that the user chose in the settings dialog. */
    static constexpr const char* audioSystemKey = "audioSystem";

private:
    class ProblemLine;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    /** Opens the chosen system's default output when the saved setup named none. */
    void openDefaultOutputIfNone();
    /** Opens the default output of the system typeName while it is the current one and
        has no device open. */
    void openDefaultOutputOf (const juce::String& typeName);
    /** After the JACK server stopped: when a server answers again, replaces the dead
        device with a new one on it. */
    void reopenJackWhenAServerAnswers();
    /** Follows the device: the JACK MIDI input, the line, the remembered choice. */
    void update();
    juce::String describeProblem() const;
    void showProblem (const juce::String& text);

    AudioSystemChoice choice;
    JackMidiInput& jackMidi;
    juce::String lastDeviceType;
    juce::AudioProcessor* processorGivenInput = nullptr;
    bool jackServerStopped = false;
    juce::uint32 serverStoppedAtMs = 0, lastServerLookMs = 0;
    juce::String problem;
    juce::String jackMidiError;
    std::unique_ptr<ProblemLine> problemLine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamStandaloneWindow)
};
