/*
 * Builds one captioned knob and ties it to a parameter of the store through a
 * PollingSliderAttachment, which then carries values both ways without further help from this
 * class.
 */
#include "editor/LabelledDial.h"

#include "editor/GloamLookAndFeel.h"
#include "processor/Parameters.h"

LabelledDial::LabelledDial (juce::AudioProcessorValueTreeState& state,
                            const juce::String& parameterID,
                            const juce::String& caption,
                            const juce::String& suffix)
    : valueTreeState (state)
{
    // An unknown ID simply leaves the knob unbound.
    if (auto* parameter = valueTreeState.getParameter (parameterID))
        attachment = std::make_unique<PollingSliderAttachment> (*parameter, slider);

    setComponentID (parameterID);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);

    if (suffix.isNotEmpty())
        slider.setTextValueSuffix (suffix);

    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 20);

    label.setText (caption.isNotEmpty() ? caption : dialCaption (parameterID), juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (uiFont().withHeight (20.0f));

    addAndMakeVisible (slider);
    addAndMakeVisible (label);
}

LabelledDial::~LabelledDial() = default;

void LabelledDial::resized()
{
    // The caption takes its strip first and the slider gets what is left, including its own value
    // box: a height of 120 splits into 20 for the caption, 80 for the knob and 20 for the box.
    auto area = getLocalBounds();
    label.setBounds (area.removeFromTop (20));
    slider.setBounds (area);
}
