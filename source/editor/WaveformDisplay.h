#pragma once

#include "processor/ScopeBuffer.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The live output scope: thirty times a second it drains the samples waiting in the
    processor's scope buffer, normalises them to their peak and draws them top to bottom
    as a glowing line into a 200 x 500 picture, which a child drawable stretches over the
    whole component.

    The picture is drawn at the resolution the window shows it at: 200 x 500 pixels at
    100 %, 400 x 1000 at 200 % (the window's zoom, the host's display scale, the
    screen's), so a zoomed window shows a sharp line, not a stretched one. The component
    learns that scale whenever it is painted and draws the next frame at it. */
class WaveformDisplay : public juce::Component,
                        private juce::Timer
{
public:
    explicit WaveformDisplay (ScopeBuffer& scope);
    ~WaveformDisplay() override;

    void resized() override;

    /** Draws nothing (the canvas shows the picture): notes the scale it is shown at. */
    void paint (juce::Graphics&) override;

    /** One frame: drain the buffer and redraw the image. Called by the timer. */
    void timerCallback() override;

    /** The trace for a readout of numSamples samples inside bounds: the first sample at
        the top centre, positive samples swinging left, the loudest reaching 70 % of the
        half width, the upper half faded in. */
    static juce::Path tracePath (const float* readout, int numSamples, juce::Rectangle<int> bounds);

    /** The picture's size at 100 %: its coordinates, whatever its resolution. */
    static constexpr int imageWidth = 200, imageHeight = 500;

    /** The picture, imageWidth x imageHeight times getPixelScale() pixels. */
    const juce::Image& getImage() const noexcept { return image; }

    /** Device pixels per pixel of the picture's coordinates (1 at 100 %), from 0.25 to 4. */
    float getPixelScale() const noexcept { return pixelScale; }

private:
    juce::DrawableImage canvas;
    juce::Image image;
    ScopeBuffer& scope;
    float pixelScale = 1.0f;
    // Written by paint, taken by the next frame.
    float shownScale = 1.0f;

    void matchResolution();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformDisplay)
};
