#pragma once

#include "editor/ValueFollower.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** A picture of the oscillator: one stroke per unison oscillator of a wave that
    morphs from sawtooth to square with "Shape", fanned out by "Spread". Drawn from
    formulas of its own, not from the voice's audio code. Redraws within a tick of the
    editor's clock when one of the three has changed. */
class OscDisplay : public juce::Component
{
public:
    explicit OscDisplay (juce::AudioProcessorValueTreeState& valueTreeState);
    ~OscDisplay() override;

    void paint (juce::Graphics&) override;

    /** Eight periods of the wave across width pixels: shape 0 is a sawtooth, 1 a square;
        +1 is drawn 80 % down the height, -1 20 % down. */
    static juce::Path wavePath (float shape, int width, int height);

    /** The transform of unison stroke k of unisonCount for a spread (0 to 0.1): a
        horizontal stretch about the vertical centre line and a vertical shift. */
    static juce::AffineTransform unisonTransform (int k, int unisonCount, float spread, int width);

private:
    juce::AudioProcessorValueTreeState* valueTreeState;
    FollowedValues followedParameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscDisplay)
};
