/*
 * Builds one dial per parameter ID and lays them out in a row of equal widths, with an optional
 * display filling the space below. The constructor settles which children exist; resized() only
 * positions them.
 */
#include "editor/ControlGroup.h"

#include "processor/Parameters.h"

ControlGroup::ControlGroup (const juce::String& groupTitle,
                            juce::AudioProcessorValueTreeState& state,
                            juce::StringArray parameterIDs,
                            juce::Component* displayToShow)
    : juce::GroupComponent ({}, {}),
      title (groupTitle),
      valueTreeState (state),
      display (displayToShow)
{
    // The array owns the dials and keeps them in ID order, which is also their order from left to
    // right.
    for (const auto& id : parameterIDs)
        addAndMakeVisible (dials.add (new LabelledDial (valueTreeState, id, dialCaption (id), unitSuffix (id))));

    if (display != nullptr)
        addAndMakeVisible (display);

    setText (title);
}

ControlGroup::~ControlGroup() = default;

void ControlGroup::resized()
{
    constexpr int rowHeight = 80;
    auto inner = getLocalBounds().reduced (20);
    // reduced() can leave a negative size on a tiny group; treat it as empty.
    inner.setSize (juce::jmax (0, inner.getWidth()), juce::jmax (0, inner.getHeight()));

    if (display != nullptr)
        display->setBounds (inner.getX(), inner.getY() + rowHeight,
                            inner.getWidth(), inner.getHeight() - rowHeight);

    // Also guards the division below against a group without dials.
    if (dials.isEmpty())
        return;

    // Rounds down: three dials in 200 pixels get 66 each, leaving two pixels free at the right.
    const auto dialWidth = inner.getWidth() / dials.size();

    for (int i = 0; i < dials.size(); ++i)
        dials[i]->setBounds (inner.getX() + i * dialWidth, inner.getY(), dialWidth, rowHeight);
}
