#pragma once

#include "editor/ADSREditor.h"
#include "editor/ControlGroup.h"
#include "editor/DelayDisplay.h"
#include "editor/GloamKeyboardComponent.h"
#include "editor/GloamLookAndFeel.h"
#include "editor/KeyboardToggleButton.h"
#include "editor/MidiLearnControls.h"
#include "editor/OscDisplay.h"
#include "editor/PresetBox.h"
#include "editor/PresetBrowser.h"
#include "editor/ValueFollower.h"
#include "editor/WaveformDisplay.h"
#include "editor/WindowZoom.h"
#include "voice/OscillatorChoice.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class GloamAudioProcessor;

/** The plug-in window, 1000 x 625 at 100 % (width 800 to 1000; 700 high with the keyboard).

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
    the processor's choice, so it also shows a choice a host restored with a state.

    Zoom: every widget sits on one panel, laid out at 100 % (the sizes above) and drawn
    through a scaling transform at 75 to 200 %, chosen from the same menu's "Zoom"
    submenu and remembered for the user (WindowZoom). Text, dials, curves and pictures
    are drawn at the scale, not stretched from a 100 % picture; the window and its size
    limits are the panel's times the zoom. The host's display scale (VST3 content scale,
    CLAP GUI scale) comes through setScaleFactor, which the framework applies as the
    window's own transform, on top of the zoom.

    MIDI learn: the same menu has a "MIDI controllers" submenu, and a right click on a
    dial opens the dial's own menu (MidiLearnControls). */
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

    /** The host's display scale (1 = 100 %); one no display has (not above 0, not a
        number) counts as 1, and others are kept within 0.5 to 4. */
    void setScaleFactor (float newScale) override;

    static constexpr int panelHeight = 625;
    static constexpr int minimumWidth = 800, maximumWidth = 1000;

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

    /** The window's right-click menu: the oscillator choices, then the "Zoom" and the
        "MIDI controllers" submenus. */
    juce::PopupMenu createWindowMenu() const;

    /** What choosing an item of the window's menu does (0, nothing chosen, does nothing). */
    void windowMenuItemChosen (int itemID);

    //==============================================================================
    /** The item of the zoom menu for a zoom in percent. */
    static constexpr int zoomItem (int percent) noexcept { return 1000 + percent; }

    /** The zoom menu as it opens now: every step of WindowZoom, the current one ticked. */
    juce::PopupMenu createZoomMenu() const;

    /** What choosing an item of the zoom menu does: zooms, and remembers the zoom for
        the windows opened from now on. Other items do nothing. */
    void zoomMenuItemChosen (int itemID);

    /** Draws the window at percent (a step of WindowZoom; others are ignored), keeping
        the panel's width and the keyboard as they are. Remembers nothing. */
    void setZoomPercent (int percent);

    int getZoomPercent() const noexcept { return zoomPercent; }

    /** The host's display scale as applied (see setScaleFactor). */
    float getHostScale() const noexcept { return hostScale; }

    /** The component that holds every widget, at 100 % coordinates. */
    const juce::Component& getPanel() const noexcept { return panel; }

    /** Adds the "MIDI controllers" submenu (bindings, forgetting, saving the defaults)
        to the window's menu. */
    void addMidiControllerMenu (juce::PopupMenu& menu) const;

    /** What choosing an item of the "MIDI controllers" submenu does; false when itemID
        is not one of its items. */
    bool midiControllerMenuItemChosen (int itemID);

    /** MIDI learn: the dials' menus and tooltips. */
    MidiLearnControls& getMidiLearn() noexcept { return midiLearn; }

private:
    // Declared first so that it is destroyed after every component that uses it.
    GloamLookAndFeel lookAndFeel;
    GloamAudioProcessor& audioProcessor;
    // Before the widgets it holds, so that they leave it before it goes.
    juce::Component panel;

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

    int zoomPercent = WindowZoom::defaultPercent;
    float hostScale = 1.0f;

    void showOscillatorChoice();
    void layOutPanel();
    float zoom() const noexcept { return (float) zoomPercent / 100.0f; }
    int zoomed (int panelPixels) const noexcept;
    int panelHeightNow() const noexcept { return panelHeight + (keyboardShown ? keyboardHeight : 0); }
    void applySizeLimits();

    // After the box and the panel's other children: its dialogs open above them, on the
    // panel, so that they are drawn at the zoom too.
    PresetBrowser presetBrowser;

    // Last, so that it stops following before the group it retitles goes.
    FollowedValues followedOscillatorChoice;
    // After every dial, which it takes over and so must outlive.
    MidiLearnControls midiLearn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamAudioProcessorEditor)
};
