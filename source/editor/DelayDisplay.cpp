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

    float rawValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float fallback)
    {
        const auto* raw = state.getRawParameterValue (id);
        return raw != nullptr ? raw->load() : fallback;
    }
}

DelayDisplay::DelayDisplay (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (&state)
{
    for (const auto& id : { ParameterIDs::delayTime, ParameterIDs::delayFeedback, ParameterIDs::delayMix })
        valueTreeState->addParameterListener (id, this);

    delayTimeMs = rawValue (state, ParameterIDs::delayTime, delayTimeMs);
    delayFeedback = rawValue (state, ParameterIDs::delayFeedback, delayFeedback);
    delayMix = rawValue (state, ParameterIDs::delayMix, delayMix);
}

DelayDisplay::~DelayDisplay()
{
    for (const auto& id : { ParameterIDs::delayTime, ParameterIDs::delayFeedback, ParameterIDs::delayMix })
        valueTreeState->removeParameterListener (id, this);
}

void DelayDisplay::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == ParameterIDs::delayTime)
        delayTimeMs = newValue;
    else if (parameterID == ParameterIDs::delayFeedback)
        delayFeedback = newValue;
    else if (parameterID == ParameterIDs::delayMix)
        delayMix = newValue;

    triggerAsyncUpdate();
}

void DelayDisplay::handleAsyncUpdate()
{
    repaint();
}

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
        if (sum >= axisMs)
            break;

        sum += timeMs;
        const auto barHeight = (float) inner.height * level;
        bars.emplace_back (sum / axisMs * (float) inner.width + (float) inner.left,
                           middle - barHeight * 0.5f,
                           5.0f, barHeight);

        level *= feedback;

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
    g.fillRect (inner.left, inner.top, 5, inner.height);

    g.setColour (accentColour.withAlpha (0.3f + 0.7f * delayMix.load()));

    for (const auto& bar : echoBars (delayTimeMs.load(), delayFeedback.load(), bounds))
        g.fillRect (bar);
}
