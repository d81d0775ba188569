/*
 * Edits one envelope through four dials and draws its shape beneath them. Dials and viewer share
 * no data directly: both are bound to the same prefixed parameter IDs in the store, so a dial's
 * change reaches the picture when the followed values trigger a repaint. Each paint reads the
 * store afresh and passes the values through computeShape, which does the geometry without
 * touching any component.
 */
#include "editor/ADSREditor.h"

#include "editor/GloamLookAndFeel.h"
#include "processor/Parameters.h"

// The prefix is joined to each ID as it stands, so it must bring its own separator, and the viewer
// must get the same prefix as the dials.
ADSREditor::ADSREditor (juce::AudioProcessorValueTreeState& state,
                        const juce::String& prefix,
                        const juce::String& title)
    : juce::GroupComponent ({}, {}),
      attack (state, prefix + ParameterIDs::attack, "A", unitSuffix (ParameterIDs::attack)),
      decay (state, prefix + ParameterIDs::decay, "D", unitSuffix (ParameterIDs::decay)),
      sustain (state, prefix + ParameterIDs::sustain, "S", unitSuffix (ParameterIDs::sustain)),
      release (state, prefix + ParameterIDs::release, "R", unitSuffix (ParameterIDs::release)),
      viewer (prefix, state)
{
    addAndMakeVisible (attack);
    addAndMakeVisible (decay);
    addAndMakeVisible (sustain);
    addAndMakeVisible (release);
    addAndMakeVisible (viewer);
    setText (title);
}

ADSREditor::~ADSREditor() = default;

void ADSREditor::resized()
{
    auto area = getLocalBounds().reduced (15);
    auto row = area.removeFromTop (80);
    // Whole-pixel division: up to three pixels stay unused at the right of the row.
    const auto dialWidth = row.getWidth() / 4;

    for (auto* dial : { &attack, &decay, &sustain, &release })
        dial->setBounds (row.removeFromLeft (dialWidth));

    viewer.setBounds (area);
}

//==============================================================================
ADSREditor::Viewer::Viewer (const juce::String& idPrefix, juce::AudioProcessorValueTreeState& state)
    : valueTreeState (&state),
      prefix (idPrefix),
      parameterIDs { idPrefix + ParameterIDs::attack, idPrefix + ParameterIDs::decay,
                     idPrefix + ParameterIDs::sustain, idPrefix + ParameterIDs::release },
      followedParameters ({ FollowedValues::parameter (state, parameterIDs[0]), FollowedValues::parameter (state, parameterIDs[1]),
                            FollowedValues::parameter (state, parameterIDs[2]), FollowedValues::parameter (state, parameterIDs[3]) },
                          [this] { repaint(); })
{
}

ADSREditor::Viewer::~Viewer() = default;

// Fits the whole envelope to the width. With a = 0.5, d = 0.5, s = 0.5, r = 1 in 300 x 110 pixels,
// the total is 3 s and the scale 100 pixels per second; the corners are (0, 105), (50, 5), (100,
// 55), (200, 55) and (300, 105), and grid lines fall at x = 0, 50 and 250.
ADSREditor::Viewer::Shape ADSREditor::Viewer::computeShape (float a, float d, float s, float r,
                                                          int width, int height)
{
    Shape shape;

    // One fixed second stands for the sustain stage, which has no length of its own.
    const auto totalSeconds = (double) (a + d + r) + 1.0;
    const auto scale = (float) ((double) width / totalSeconds);
    shape.pixelsPerSecond = scale;
    // Longer envelopes get a coarser grid; a total of exactly 2 s already uses 0.5 and exactly 8 s
    // uses 1.
    shape.gridStepSeconds = totalSeconds < 2.0 ? 0.1 : (totalSeconds < 8.0 ? 0.5 : 1.0);

    const auto holdStart = (double) (a + d);
    const auto holdEnd = holdStart + 1.0;

    for (int k = 0;; ++k)
    {
        // Multiplied out from k instead of summed, so rounding errors don't build up along the
        // axis.
        const auto t = k * shape.gridStepSeconds;

        if (t >= totalSeconds)
            break;

        // The hold's length is not real time, so it gets no grid lines, not even on its two ends.
        if (t >= holdStart && t <= holdEnd)
            continue;

        shape.gridX.push_back ((int) (scale * (float) t));
    }

    const auto w = (float) width;
    const auto h = (float) height;
    // Keeps five pixels free above and below: s = 1 gives y = 5 and s = 0 gives h - 5.
    const auto sustainY = (1.0f - s) * (h - 10.0f) + 5.0f;

    shape.corners = { juce::Point<float> { 0.0f, h - 5.0f },
                      { a * scale, 5.0f },
                      { (a + d) * scale, sustainY },
                      { (float) (holdEnd * (double) scale), sustainY },
                      { w, h - 5.0f } };
    return shape;
}

void ADSREditor::Viewer::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    const auto value = [this] (int index)
    {
        // The store returns null for an unknown ID; such a value counts as 0, and the fixed hold
        // second still keeps the scale finite.
        const auto* raw = valueTreeState->getRawParameterValue (parameterIDs[index]);
        return raw != nullptr ? raw->load() : 0.0f;
    };
    const auto shape = computeShape (value (0), value (1), value (2), value (3), getWidth(), getHeight());

    g.setColour (juce::Colours::darkgrey.withAlpha (0.7f));

    for (const auto x : shape.gridX)
        g.fillRect (x, 0, 1, getHeight());

    juce::Path curve;
    curve.startNewSubPath (shape.corners[0]);

    for (size_t i = 1; i < shape.corners.size(); ++i)
        curve.lineTo (shape.corners[i]);

    g.setColour (accentColour);
    g.strokePath (curve, juce::PathStrokeType (2.0f));
}
