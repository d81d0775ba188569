#pragma once

#include "editor/PollingSliderAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** One parameter's control: a caption above a rotary knob with an editable value box
    below it, bound to the parameter so that knob, host automation and presets agree
    (the knob follows changes made elsewhere within a tick of the editor's clock).
    The component ID is the parameter ID. */
class LabelledDial : public juce::Component
{
public:
    /** An empty caption looks the caption up by parameter ID; an empty suffix adds none.
        An ID the store does not hold gives a knob bound to nothing. */
    LabelledDial (juce::AudioProcessorValueTreeState& valueTreeState,
                  const juce::String& parameterID,
                  const juce::String& caption,
                  const juce::String& suffix);
    ~LabelledDial() override;

    void resized() override;

    juce::Slider& getSlider() noexcept { return slider; }
    juce::Label& getLabel() noexcept { return label; }

private:
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Slider slider;
    juce::Label label;
    // Declared last so that it unbinds before the slider goes.
    std::unique_ptr<PollingSliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabelledDial)
};
