/*
 * Draws the wave picture from the raw values of three parameters. A FollowedValues member watches
 * those parameters and asks for a repaint; paint then reads them again, builds the wave once and
 * strokes it through a different transform for each unison oscillator. A parameter that paint
 * starts to use must also be added to the followed list, or its changes will not trigger a redraw.
 */
#include "editor/OscDisplay.h"

#include "editor/GloamLookAndFeel.h"
#include "processor/Parameters.h"

#include <cmath>

OscDisplay::OscDisplay (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (&state),
      followedParameters ({ FollowedValues::parameter (state, ParameterIDs::shape), FollowedValues::parameter (state, ParameterIDs::unison),
                            FollowedValues::parameter (state, ParameterIDs::spread) },
                          [this] { repaint(); })
{
}

OscDisplay::~OscDisplay() = default;

juce::Path OscDisplay::wavePath (float shape, int width, int height)
{
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;
    constexpr auto pi = juce::MathConstants<float>::pi;

    const auto lo = (float) (height * 0.2);
    const auto hi = (float) (height * 0.8);

    juce::Path path;
    path.startNewSubPath (0.0f, (float) (height / 2));

    for (int i = 0; i < width; ++i)
    {
        auto phase = (float) i / (float) width * 16.0f * pi;
        // Drops the whole turns so that phase restarts at each period, between 0 and two pi.
        phase -= twoPi * std::trunc (phase / twoPi);

        const auto square = phase < pi ? 1.0f : -1.0f;
        const auto saw = 1.0f - phase / pi;
        const auto v = shape * square + (1.0f - shape) * saw;
        // With width 160, height 100 and shape 0.5, pixel 5 has phase pi/2: square 1, saw 0.5, v
        // 0.75, so y is 20 + 60 * 1.75 / 2 = 72.5.
        path.lineTo ((float) i, lo + (hi - lo) * (1.0f + v) / 2.0f);
    }

    return path;
}

juce::AffineTransform OscDisplay::unisonTransform (int k, int unisonCount, float spread, int width)
{
    const auto quotient = (float) k / (float) unisonCount;
    // For 4 strokes and spread 0.1, d is -1, -0.5, 0 and 0.5. Stroke 0 is thus squeezed to 0.75
    // and raised by 30 pixels, and stroke 2 is left unchanged. The count must not be 0; paint's
    // loop ensures that.
    const auto d = (float) ((2.0 * (double) quotient - 1.0) * (double) spread * 10.0);
    const auto halfWidth = (float) (width / 2.0);

    return juce::AffineTransform::translation (-halfWidth, 0.0f)
        .scaled ((float) (((double) d + 4.0) * 0.25), 1.0f)
        .translated (halfWidth, d * 30.0f);
}

void OscDisplay::paint (juce::Graphics& g)
{
    const auto raw = [this] (const juce::String& id)
    {
        const auto* value = valueTreeState->getRawParameterValue (id);
        return value != nullptr ? value->load() : 0.0f;
    };

    const auto shape = raw (ParameterIDs::shape);
    const auto unisonCount = (int) raw (ParameterIDs::unison);
    const auto spread = raw (ParameterIDs::spread);

    const auto path = wavePath (shape, getWidth(), getHeight());

    g.setColour (accentColour.withAlpha (0.5f));

    for (int k = 0; k < unisonCount; ++k)
        g.strokePath (path, juce::PathStrokeType (1.0f), unisonTransform (k, unisonCount, spread, getWidth()));
}
