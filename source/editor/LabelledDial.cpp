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
    addMouseListener (&clickWatcher, true);
}

LabelledDial::~LabelledDial()
{
    removeMouseListener (&clickWatcher);
}

void LabelledDial::resized()
{
    // The caption takes its strip first and the slider gets what is left, including its own value
    // box: a height of 120 splits into 20 for the caption, 80 for the knob and 20 for the box.
    auto area = getLocalBounds();
    label.setBounds (area.removeFromTop (20));
    slider.setBounds (area);
}

void LabelledDial::paintOverChildren (juce::Graphics& g)
{
    if (! marked)
        return;

    g.setColour (accentColour);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 4.0f, 2.0f);
}

bool LabelledDial::keyPressed (const juce::KeyPress& key)
{
    if (marked && key == juce::KeyPress::escapeKey)
    {
        if (onCancel != nullptr)
            onCancel();

        return true;
    }

    return false;
}

void LabelledDial::setMarked (bool shouldBeMarked)
{
    if (marked == shouldBeMarked)
        return;

    marked = shouldBeMarked;
    setWantsKeyboardFocus (marked);

    if (marked && isShowing())
        grabKeyboardFocus();

    repaint();
}

void LabelledDial::setTooltip (const juce::String& text)
{
    slider.setTooltip (text);
    label.setTooltip (text);

    // The value box is the slider's own label; a new look and feel makes a new one, which
    // takes the slider's tooltip.
    for (auto* child : slider.getChildren())
        if (auto* valueBox = dynamic_cast<juce::Label*> (child))
            valueBox->setTooltip (text);
}

//==============================================================================
void LabelledDial::Knob::mouseDown (const juce::MouseEvent& event)
{
    // The dial's click watcher handles both.
    ignoringClick = event.mods.isPopupMenu() || dial.isMarked();

    if (! ignoringClick)
        juce::Slider::mouseDown (event);
}

void LabelledDial::Knob::mouseDrag (const juce::MouseEvent& event)
{
    if (! ignoringClick)
        juce::Slider::mouseDrag (event);
}

void LabelledDial::Knob::mouseUp (const juce::MouseEvent& event)
{
    if (! ignoringClick)
        juce::Slider::mouseUp (event);
}

void LabelledDial::Knob::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (! ignoringClick)
        juce::Slider::mouseDoubleClick (event);
}

void LabelledDial::ClickWatcher::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        if (dial.onContextMenu != nullptr)
            dial.onContextMenu (event.getScreenPosition());
    }
    else if (dial.isMarked())
    {
        if (dial.onCancel != nullptr)
            dial.onCancel();
    }
}
