#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** The on-screen keyboard: the framework's keyboard on the processor's keyboard state,
    with flat black keys (no highlight on keys that are up). */
class GloamKeyboardComponent : public juce::MidiKeyboardComponent
{
public:
    explicit GloamKeyboardComponent (juce::MidiKeyboardState& stateToShow);
    ~GloamKeyboardComponent() override;

    void drawBlackNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area,
                        bool isDown, bool isOver, juce::Colour noteFillColour) override;

private:
    // Kept only to unregister early; see the destructor.
    juce::MidiKeyboardState& keyboardState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamKeyboardComponent)
};
