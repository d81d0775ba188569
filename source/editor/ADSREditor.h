#pragma once

#include "editor/LabelledDial.h"
#include "editor/ValueFollower.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

/** The titled panel that edits one envelope: four dials for attack, decay, sustain and
    release above a live drawing of the envelope's shape. */
class ADSREditor : public juce::GroupComponent
{
public:
    /** Draws the envelope from the store's current values; redraws within a tick of the
        editor's clock when any of its four parameters has changed, on whatever thread. */
    class Viewer : public juce::Component
    {
    public:
        /** The prefix includes its trailing dot, e.g. "Amplitude.". */
        Viewer (const juce::String& prefix, juce::AudioProcessorValueTreeState& valueTreeState);
        ~Viewer() override;

        void paint (juce::Graphics&) override;

        /** The picture of an envelope with attack, decay and release in seconds and
            sustain as a level (0 to 1), for a viewer of width x height pixels. */
        struct Shape
        {
            /** Start, end of attack, end of decay, end of the one-second sustain hold, end of release. */
            std::array<juce::Point<float>, 5> corners;
            /** x of every 1-pixel grid line, left to right. */
            std::vector<int> gridX;
            /** Seconds between grid lines. */
            double gridStepSeconds = 0.0;
            /** Pixels per second. */
            float pixelsPerSecond = 0.0f;
        };

        static Shape computeShape (float attackSeconds, float decaySeconds, float sustainLevel,
                                   float releaseSeconds, int width, int height);

    private:
        juce::AudioProcessorValueTreeState* valueTreeState;
        juce::String prefix;
        juce::StringArray parameterIDs;
        FollowedValues followedParameters;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Viewer)
    };

    /** The prefix includes its trailing dot ("Amplitude." or "Filter."). */
    ADSREditor (juce::AudioProcessorValueTreeState& valueTreeState,
                const juce::String& prefix,
                const juce::String& title);
    ~ADSREditor() override;

    void resized() override;

private:
    LabelledDial attack, decay, sustain, release;
    Viewer viewer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSREditor)
};
