/*
 * Keeps a slider and a parameter in step from the message thread. The constructor copies the
 * parameter's range and texts to the slider, shows the current value and only then starts
 * listening. Afterwards the clock's ticks bring outside changes in through followValues, and
 * sliderValueChanged sends the user's changes out. Both paths record the last displayed value in
 * shownValue and end in show.
 */
#include "editor/PollingSliderAttachment.h"

PollingSliderAttachment::PollingSliderAttachment (juce::RangedAudioParameter& parameterToControl, juce::Slider& sliderToControl)
    : parameter (parameterToControl),
      slider (sliderToControl)
{
    // The text functions stay on the slider after this attachment is gone, so they capture the
    // parameter and not this object. The parameter must outlive their use.
    auto& p = parameter;
    slider.valueFromTextFunction = [&p] (const juce::String& text) { return (double) p.convertFrom0to1 (p.getValueForText (text)); };
    slider.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
    slider.setDoubleClickReturnValue (true, parameter.convertFrom0to1 (parameter.getDefaultValue()));

    // The slider maps, skews and snaps exactly as the parameter does, for whatever range
    // the slider is given.
    const auto range = parameter.getNormalisableRange();
    // The slider's range passes its own start and end with each call, so each lambda writes them
    // into its private copy of the parameter's range before converting.
    juce::NormalisableRange<double> sliderRange {
        (double) range.start, (double) range.end,
        [r = range] (double start, double end, double normalised) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.convertFrom0to1 ((float) normalised);
        },
        [r = range] (double start, double end, double mapped) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.convertTo0to1 ((float) mapped);
        },
        [r = range] (double start, double end, double mapped) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.snapToLegalValue ((float) mapped);
        }
    };
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    shownValue = parameter.getValue();
    show (shownValue);
    slider.valueChanged();
    slider.addListener (this);
}

PollingSliderAttachment::~PollingSliderAttachment()
{
    slider.removeListener (this);
}

void PollingSliderAttachment::followValues()
{
    // The parameter keeps its value in an atomic: reading it here never waits.
    const auto value = parameter.getValue();

    if (value != shownValue)
    {
        shownValue = value;
        show (value);
    }
}

void PollingSliderAttachment::show (float normalisedValue)
{
    // The flag works because the notification is synchronous: sliderValueChanged runs before the
    // setter restores the flag. An asynchronous one would arrive later and be taken for a user's
    // change.
    const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
    slider.setValue (parameter.convertFrom0to1 (normalisedValue), juce::sendNotificationSync);
}

void PollingSliderAttachment::sliderValueChanged (juce::Slider*)
{
    if (ignoreCallbacks)
        return;

    const auto newValue = parameter.convertTo0to1 ((float) slider.getValue());

    if (parameter.getValue() == newValue)
        return;

    parameter.setValueNotifyingHost (newValue);

    // The parameter may have snapped the value: show what it holds, as the framework's
    // attachment does when the change comes back to it.
    shownValue = parameter.getValue();
    // With shownValue already updated, the next tick finds no difference and does not set the
    // slider again.
    show (shownValue);
}

void PollingSliderAttachment::sliderDragStarted (juce::Slider*)
{
    parameter.beginChangeGesture();
}

void PollingSliderAttachment::sliderDragEnded (juce::Slider*)
{
    parameter.endChangeGesture();
}
