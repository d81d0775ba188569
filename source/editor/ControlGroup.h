#pragma once

#include "editor/LabelledDial.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** A titled frame holding a row of labelled dials, one per parameter ID, and
    optionally one display component in the space below the row. */
class ControlGroup : public juce::GroupComponent
{
public:
    /** The display, if not null, is borrowed: its owner must outlive the group. */
    ControlGroup (const juce::String& title,
                  juce::AudioProcessorValueTreeState& valueTreeState,
                  juce::StringArray parameterIDs,
                  juce::Component* display);
    ~ControlGroup() override;

    void resized() override;

    int getNumDials() const noexcept { return dials.size(); }
    LabelledDial* getDial (int index) const noexcept { return dials[index]; }

private:
    juce::String title;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::OwnedArray<LabelledDial> dials;
    juce::Component* display = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlGroup)
};
