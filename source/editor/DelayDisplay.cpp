/*
 * Draws the delay as a row of bars over a fixed time axis. paint() reads the three parameters from
 * the store, draws the dry bar itself and gets the echo bars from echoBars, which depends only on
 * its arguments. Both take their margins from innerArea, so dry bar and echoes line up.
 */
#include "editor/DelayDisplay.h"

#include "editor/GloamLookAndFeel.h"
#include "processor/Parameters.h"

namespace
{
    // The horizontal axis of the picture, in milliseconds.
    constexpr float axisMs = 4000.0f;

    struct InnerArea
    {
        int left, top, width, height;
    };

    InnerArea innerArea (juce::Rectangle<int> bounds)
    {
        return { bounds.getX() + 10, bounds.getY() + 10,
                 juce::jmax (0, bounds.getWidth() - 20), juce::jmax (0, bounds.getHeight() - 20) };
    }

    // Relaxed order is enough because each value is used on its own and guards no other data.
    float rawValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float fallback)
    {
        const auto* raw = state.getRawParameterValue (id);
        return raw != nullptr ? raw->load (std::memory_order_relaxed) : fallback;
    }

    // What the picture shows for a store that lacks a parameter.
    constexpr float fallbackTimeMs = 100.0f, fallbackMix = 0.3f, fallbackFeedback = 0.5f;
}

DelayDisplay::DelayDisplay (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (&state),
      followedParameters ({ FollowedValues::parameter (state, ParameterIDs::delayTime),
                            FollowedValues::parameter (state, ParameterIDs::delayFeedback),
                            FollowedValues::parameter (state, ParameterIDs::delayMix) },
                          [this] { repaint(); })
{
}

DelayDisplay::~DelayDisplay() = default;

// With 1000 ms, feedback 0.5 and an inner area 400 wide starting at x = 10, bars stand at x = 110,
// 210, 310 and 410, with heights of 1, 1/2, 1/4 and 1/8 of the area.
std::vector<juce::Rectangle<float>> DelayDisplay::echoBars (float timeMs, float feedback,
                                                            juce::Rectangle<int> bounds)
{
    const auto inner = innerArea (bounds);
    const auto middle = (float) (inner.top + inner.height / 2);

    // The parameter range already stops below 1; the clamp keeps the loop finite for any input.
    feedback = juce::jlimit (0.0f, 0.99f, feedback);

    std::vector<juce::Rectangle<float>> bars;
    float sum = 0.0f;
    float level = 1.0f;

    for (;;)
    {
        // Tested before the step is added, so the last bar can land on or beyond the axis end.
        if (sum >= axisMs)
            break;

        sum += timeMs;
        const auto barHeight = (float) inner.height * level;
        bars.emplace_back (sum / axisMs * (float) inner.width + (float) inner.left,
                           middle - barHeight * 0.5f,
                           5.0f, barHeight);

        level *= feedback;

        // Ends the loop even when a delay time of 0 never advances the sum. At feedback 0.5 that
        // is after seven bars. The negated test also stops on a NaN level.
        if (! ((double) level > 0.01))
            break;
    }

    return bars;
}

void DelayDisplay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto inner = innerArea (bounds);

    g.setColour (accentColour);
    // The dry signal stands at time zero, at full height and full opacity whatever the mix.
    g.fillRect (inner.left, inner.top, 5, inner.height);

    auto& state = *valueTreeState;
    const auto delayTimeMs = rawValue (state, ParameterIDs::delayTime, fallbackTimeMs);
    const auto delayFeedback = rawValue (state, ParameterIDs::delayFeedback, fallbackFeedback);
    const auto delayMix = rawValue (state, ParameterIDs::delayMix, fallbackMix);

    // Echoes stay faintly visible at mix 0 (opacity 0.3) and reach full opacity at mix 1.
    g.setColour (accentColour.withAlpha (0.3f + 0.7f * delayMix));

    for (const auto& bar : echoBars (delayTimeMs, delayFeedback, bounds))
        g.fillRect (bar);
}
