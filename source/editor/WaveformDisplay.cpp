/*
 * Animates the scope trace. Each timer tick clears the image, drains the scope buffer into its
 * readout, turns the readout into a path and strokes it, then asks for a repaint. The drawable
 * shares the image's pixels, so drawing into the image is enough to change what it shows.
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

    // The peak is taken before the fade-in, so a loudest sample in the upper half is drawn smaller
    // than the full swing.
    const auto gain = 0.7f / peak;
    const auto n = (float) numSamples;

    for (int j = 0; (float) j < n; ++j)
    {
        const auto f = (float) j / n;
        // The fade is 0 at the top, 0.5 a quarter of the way down and 1 from the middle on.
        const auto window = f < 0.5f ? 0.5f + 0.5f * std::cos (juce::MathConstants<float>::twoPi * (f - 0.5f)) : 1.0f;
        const auto v = gain * readout[j] * window;
        // In a 200 wide area, v = 0.7 gives x = 200 - 200 * 1.7 * 0.5 = 30, which is 70 left of
        // the centre.
        path.lineTo (right + (x - right) * (v + 1.0f) * 0.5f, h * (float) j / n);
    }

    return path;
}

void WaveformDisplay::timerCallback()
{
    image.clear (image.getBounds(), juce::Colours::transparentBlack);

    {
        juce::Graphics g (image);
        scope.drainIntoReadout();

        const auto path = tracePath (scope.readout.data(), (int) scope.readout.size(), g.getClipBounds());

        g.setColour (accentColour.withAlpha (0.5f));
        g.strokePath (path, juce::PathStrokeType (6.0f));
        g.setColour (juce::Colours::white);
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    const juce::MessageManagerLock lock;

    if (lock.lockWasGained())
        repaint();
}
