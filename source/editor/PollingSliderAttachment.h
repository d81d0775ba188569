#pragma once

#include "editor/ValueFollower.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** Binds a slider to a parameter as the framework's slider attachment does: the slider
    takes the parameter's range (with its skew and snapping), its value texts both ways
    and its default for a double-click; a drag is one gesture for the host (begin, every
    value set notifying the host, end), and a change outside a drag sets the value alone.

    What differs is how the slider learns of the parameter's changes: it reads the
    parameter on the message thread at every tick of the editor's clock (ValueFollower),
    instead of being called by the parameter on whatever thread changed it, which for
    host automation is the audio thread. Changes the slider makes itself show at once. */
class PollingSliderAttachment : private juce::Slider::Listener,
                                private ValueFollower
{
public:
    PollingSliderAttachment (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~PollingSliderAttachment() override;

private:
    void followValues() override;

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    /** Moves the slider to the parameter's normalised value without sending it back. */
    void show (float normalisedValue);

    juce::RangedAudioParameter& parameter;
    juce::Slider& slider;
    float shownValue = 0.0f; // normalised
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PollingSliderAttachment)
};
