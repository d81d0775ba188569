#pragma once

#include "editor/ValueFollower.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** A picture of the delay's echo pattern: a bar for the dry signal, then one bar per
    echo, spaced by "DelayTime" over a 4-second axis, shrinking by "DelayFeedback",
    with an opacity following "DelayMix". Redraws within a tick of the editor's clock
    when one of the three has changed. */
class DelayDisplay : public juce::Component
{
public:
    explicit DelayDisplay (juce::AudioProcessorValueTreeState& valueTreeState);
    ~DelayDisplay() override;

    void paint (juce::Graphics&) override;

    /** The echo bars (not the dry bar) for a delay time in ms and a feedback gain,
        inside a component with the given local bounds. */
    static std::vector<juce::Rectangle<float>> echoBars (float delayTimeMs, float feedback,
                                                         juce::Rectangle<int> bounds);

private:
    juce::AudioProcessorValueTreeState* valueTreeState;
    FollowedValues followedParameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayDisplay)
};
