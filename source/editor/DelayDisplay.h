#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <vector>

/** A picture of the delay's echo pattern: a bar for the dry signal, then one bar per
    echo, spaced by "DelayTime" over a 4-second axis, shrinking by "DelayFeedback",
    with an opacity following "DelayMix". */
class DelayDisplay : public juce::Component,
                     public juce::AudioProcessorValueTreeState::Listener,
                     public juce::AsyncUpdater
{
public:
    explicit DelayDisplay (juce::AudioProcessorValueTreeState& valueTreeState);
    ~DelayDisplay() override;

    void paint (juce::Graphics&) override;
    /** May run on the audio thread (host automation): stores the value and never blocks. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    /** The echo bars (not the dry bar) for a delay time in ms and a feedback gain,
        inside a component with the given local bounds. */
    static std::vector<juce::Rectangle<float>> echoBars (float delayTimeMs, float feedback,
                                                         juce::Rectangle<int> bounds);

private:
    // Written on the notifying thread, read by paint on the message thread.
    std::atomic<float> delayTimeMs { 100.0f };
    std::atomic<float> delayMix { 0.3f };
    std::atomic<float> delayFeedback { 0.5f };
    juce::AudioProcessorValueTreeState* valueTreeState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayDisplay)
};
