/*
 * Turns the samples waiting in a scope buffer into a picture of a glowing line, one frame per
 * timer tick. A tick first brings the picture to the resolution the last paint noted, then clears
 * it, drains the buffer, strokes the new trace and asks for a repaint; that paint notes the scale
 * for the next tick. The picture and the canvas share one set of pixels, so drawing into the first
 * changes what the second shows.
 */
#include "editor/WaveformDisplay.h"

#include "editor/GloamLookAndFeel.h"

#include <cmath>

WaveformDisplay::WaveformDisplay (ScopeBuffer& scopeBuffer)
    : image (juce::Image::ARGB, imageWidth, imageHeight, true),
      scope (scopeBuffer)
{
    canvas.setImage (image);
    addAndMakeVisible (canvas);
    startTimerHz (30);
}

WaveformDisplay::~WaveformDisplay()
{
    stopTimer();
}

void WaveformDisplay::resized()
{
    canvas.setBounds (getLocalBounds());
    canvas.setTransformToFit (getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void WaveformDisplay::paint (juce::Graphics& g)
{
    shownScale = g.getInternalContext().getPhysicalPixelScaleFactor();
}

void WaveformDisplay::matchResolution()
{
    // Beyond 4 (a 200 % zoom on a screen of twice the density) the picture would grow to
    // megabytes for a line; it is stretched a little from there instead.
    const auto wanted = std::isfinite (shownScale) ? juce::jlimit (0.25f, 4.0f, shownScale) : 1.0f;

    // Allocating a new picture waits for a difference of at least 0.01, so tiny variations in the
    // reported scale don't cost one per frame.
    if (std::abs (wanted - pixelScale) < 0.01f)
        return;

    pixelScale = wanted;
    image = juce::Image (juce::Image::ARGB, juce::roundToInt ((float) imageWidth * pixelScale),
                         juce::roundToInt ((float) imageHeight * pixelScale), true);
    canvas.setImage (image);
    // Setting the image gives the canvas the new picture's own size, so it must be fitted to the
    // component again.
    resized();
}

juce::Path WaveformDisplay::tracePath (const float* readout, int numSamples, juce::Rectangle<int> bounds)
{
    const auto x = (float) bounds.getX();
    const auto w = (float) bounds.getWidth();
    const auto h = (float) bounds.getHeight();
    const auto right = x + w;

    juce::Path path;
    path.startNewSubPath ((float) (bounds.getX() + bounds.getWidth() / 2), 0.0f);

    float peak = 0.01f; // quiet signals are enlarged at most 70 times
    for (int i = 0; i < numSamples; ++i)
        peak = juce::jmax (peak, std::abs (readout[i]));

    const auto gain = 0.7f / peak;
    const auto n = (float) numSamples;

    for (int j = 0; (float) j < n; ++j)
    {
        const auto f = (float) j / n;
        // A raised cosine: 0 at the top, 0.5 a quarter of the way down, 1 from the middle on.
        const auto window = f < 0.5f ? 0.5f + 0.5f * std::cos (juce::MathConstants<float>::twoPi * (f - 0.5f)) : 1.0f;
        const auto v = gain * readout[j] * window;
        // Mirrored: across a width of 200 from x = 0, a v of 0.7 lands at 200 - 200 * 0.85 = 30,
        // silence at 100 and -0.7 at 170.
        path.lineTo (right + (x - right) * (v + 1.0f) * 0.5f, h * (float) j / n);
    }

    return path;
}

void WaveformDisplay::timerCallback()
{
    matchResolution();
    image.clear (image.getBounds(), juce::Colours::transparentBlack);

    {
        juce::Graphics g (image);
        // The trace is the same at every resolution: drawn in the picture's coordinates.
        g.addTransform (juce::AffineTransform::scale ((float) image.getWidth() / (float) imageWidth,
                                                      (float) image.getHeight() / (float) imageHeight));
        scope.drainIntoReadout();

        const auto path = tracePath (scope.readout.data(), (int) scope.readout.size(), { 0, 0, imageWidth, imageHeight });

        g.setColour (accentColour.withAlpha (0.5f));
        g.strokePath (path, juce::PathStrokeType (6.0f));
        g.setColour (juce::Colours::white);
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    const juce::MessageManagerLock lock;

    if (lock.lockWasGained())
        repaint();
}
