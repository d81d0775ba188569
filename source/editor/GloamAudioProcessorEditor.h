#pragma once

#include "editor/ADSREditor.h"
#include "editor/ControlGroup.h"
#include "editor/DelayDisplay.h"
#include "editor/GloamKeyboardComponent.h"
#include "editor/GloamLookAndFeel.h"
#include "editor/KeyboardToggleButton.h"
#include "editor/OscDisplay.h"
#include "editor/PresetBox.h"
#include "editor/PresetBrowser.h"
#include "editor/ValueFollower.h"
#include "editor/WaveformDisplay.h"
#include "voice/OscillatorChoice.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class GloamAudioProcessor;

/** The plug-in window, 1000 x 625 (width 800 to 1000; 700 high with the keyboard).

    It holds no audio state: dials talk to the parameter store through attachments,
    the displays read the store or the scope buffer themselves, and what a preset holds
    is handed to the processor. Nothing of it is called from the audio thread: dials and
    pictures learn of changes by reading values on the message thread (ValueFollower).
    Every new editor starts with the keyboard hidden; the preset box shows the preset the
    processor last loaded (PresetBrowser), with two small buttons beside it for the
    previous and the next preset.

    A right click on the window's background or on the "Oscillator" group (its frame,
    title and picture) opens a menu of the two oscillator choices with the current one
    ticked; while smooth oscillators play, the group's title says so. The title follows
    the processor's choice, so it also shows a choice a host restored with a state. */
class GloamAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  public juce::Button::Listener
{
public:
    explicit GloamAudioProcessorEditor (GloamAudioProcessor&);
    ~GloamAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void mouseDown (const juce::MouseEvent&) override;

    static constexpr int panelHeight = 625;

    /** The items of the oscillator menu: their IDs are 1 + the OscillatorKind. */
    static constexpr int plainOscillatorsItem = 1 + (int) OscillatorKind::plain;
    static constexpr int smoothOscillatorsItem = 1 + (int) OscillatorKind::smooth;

    /** The oscillator menu as it opens now: both choices, the current one ticked. */
    juce::PopupMenu createOscillatorMenu() const;

    /** What choosing an item of the oscillator menu does (0, nothing chosen, does nothing). */
    void oscillatorMenuItemChosen (int itemID);

    /** The "Oscillator" group's title for a choice: the mark of smooth oscillators. */
    static juce::String oscillatorGroupTitle (OscillatorKind kind);

    /** The preset box's menu, steps and dialogs. */
    PresetBrowser& getPresetBrowser() noexcept { return presetBrowser; }

private:
    // Declared first so that it is destroyed after every component that uses it.
    GloamLookAndFeel lookAndFeel;
    GloamAudioProcessor& audioProcessor;

    WaveformDisplay waveformDisplay;
    GloamKeyboardComponent keyboard;
    // The displays come before the groups that borrow them, so they outlive them.
    OscDisplay oscDisplay;
    DelayDisplay delayDisplay;
    ADSREditor ampEnvEditor;
    ADSREditor filterEnvEditor;
    ControlGroup oscillatorGroup;
    ControlGroup filterGroup;
    ControlGroup phaserGroup;
    ControlGroup delayGroup;
    // "Dirt" and "Space", under the title "Void" that the window has had since 2.0.0
    // (fixed, as are the other groups' titles).
    ControlGroup dirtAndSpaceGroup;
    ControlGroup globalsGroup;
    juce::Label titleLabel;
    PresetBox presetBox;
    // Beside the box, in the header: the previous and the next preset.
    juce::ArrowButton previousPresetButton { "Previous preset", 0.5f, juce::Colours::white.withAlpha (0.75f) };
    juce::ArrowButton nextPresetButton { "Next preset", 0.0f, juce::Colours::white.withAlpha (0.75f) };
    juce::HyperlinkButton artistLink;
    juce::HyperlinkButton makerLink;
    juce::HyperlinkButton contributeLink;
    juce::TooltipWindow tooltipWindow;
    KeyboardToggleButton keyboardToggle;
    bool keyboardShown = false;
    int keyboardHeight = 75;

    void showOscillatorChoice();

    // After the box and the window's other children: its dialogs open above them.
    PresetBrowser presetBrowser;

    // Last, so that it stops following before the group it retitles goes.
    FollowedValues followedOscillatorChoice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamAudioProcessorEditor)
};
