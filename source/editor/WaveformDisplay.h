#pragma once

#include "processor/ScopeBuffer.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The live output scope: thirty times a second it drains the samples waiting in the
    processor's scope buffer, normalises them to their peak and draws them top to bottom
    as a glowing line into a fixed 200 x 500 image, which a child drawable stretches
    over the whole component. */
class WaveformDisplay : public juce::Component,
                        private juce::Timer
{
public:
    explicit WaveformDisplay (ScopeBuffer& scope);
    ~WaveformDisplay() override;

    void resized() override;

    /** One frame: drain the buffer and redraw the image. Called by the timer. */
    void timerCallback() override;

    /** The trace for a readout of numSamples samples inside bounds: the first sample at
        the top centre, positive samples swinging left, the loudest reaching 70 % of the
        half width, the upper half faded in. */
    static juce::Path tracePath (const float* readout, int numSamples, juce::Rectangle<int> bounds);

    static constexpr int imageWidth = 200, imageHeight = 500;

    const juce::Image& getImage() const noexcept { return image; }

private:
    juce::DrawableImage canvas;
    juce::Image image;
    ScopeBuffer& scope;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformDisplay)
};
