#pragma once

#include "editor/ADSREditor.h"
#include "editor/ControlGroup.h"
#include "editor/DelayDisplay.h"
#include "editor/GloamKeyboardComponent.h"
#include "editor/GloamLookAndFeel.h"
#include "editor/KeyboardToggleButton.h"
#include "editor/OscDisplay.h"
#include "editor/WaveformDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class GloamAudioProcessor;

/** The plug-in window, 1000 x 625 (width 800 to 1000; 700 high with the keyboard).

    It holds no audio state: dials talk to the parameter store through attachments,
    the displays read the store or the scope buffer themselves, and preset choice is
    handed to the processor. Nothing of it is called from the audio thread: dials and
    pictures learn of changes by reading values on the message thread (ValueFollower).
    Every new editor starts with the keyboard hidden and no preset selected. */
class GloamAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  public juce::Button::Listener,
                                  public juce::ComboBox::Listener
{
public:
    explicit GloamAudioProcessorEditor (GloamAudioProcessor&);
    ~GloamAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    static constexpr int panelHeight = 625;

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
    ControlGroup voidGroup;
    ControlGroup globalsGroup;
    juce::Label titleLabel;
    juce::ComboBox presetBox;
    juce::HyperlinkButton artistLink;
    juce::HyperlinkButton makerLink;
    juce::HyperlinkButton contributeLink;
    juce::TooltipWindow tooltipWindow;
    KeyboardToggleButton keyboardToggle;
    bool keyboardShown = false;
    int keyboardHeight = 75;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamAudioProcessorEditor)
};
