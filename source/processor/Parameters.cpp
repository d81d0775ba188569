#include "processor/Parameters.h"

#include <atomic>
#include <cmath>
#include <map>

namespace ParameterIDs
{
    // Saved states and presets name parameters by these ids. After a rename, older states no
    // longer match, and restoring one leaves the renamed parameter at its current value.
    const juce::String unison { "Unison" }, spread { "Spread" }, shape { "Shape" }, dirt { "Dirt" },
                       cutoff { "Cutoff" }, resonance { "Resonance" }, filterEnv { "FilterEnv" },
                       pitchBendRange { "PitchBendRange" };
    const juce::String phaserDepth { "PhaserDepth" }, phaserRate { "PhaserRate" }, phaserMix { "PhaserMix" };
    const juce::String delayTime { "DelayTime" }, delayMix { "DelayMix" }, delayFeedback { "DelayFeedback" };
    const juce::String space { "Space" }, master { "Master" };
    // Prefixes rather than whole ids: envelopeParameters joins them to the four stage names below,
    // giving "Amplitude.Attack" or "Filter.Release".
    const juce::String amplitude { "Amplitude" }, filter { "Filter" };
    const juce::String attack { "Attack" }, decay { "Decay" }, sustain { "Sustain" }, release { "Release" };
}

namespace
{
    // A skew below 1 gives low values more of the dial's travel: the middle lies at start + (end -
    // start) * 0.5^(1/skew).
    juce::NormalisableRange<float> range (float start, float end, float interval, float skew)
    {
        return { start, end, interval, skew };
    }

    const std::map<juce::String, juce::String> dialCaptions {
        { "DelayTime", "Time" },         { "DelayMix", "Mix" },
        { "DelayFeedback", "Feedback" }, { "PhaserDepth", "Depth" },
        { "PhaserRate", "Rate" },        { "PhaserMix", "Mix" },
        { "FilterEnv", "Env Amount" },   { "PitchBendRange", "PB Range" },
    };

    // The envelope times are keyed by stage name alone: "Attack" finds "s", the full id
    // "Amplitude.Attack" finds nothing.
    const std::map<juce::String, juce::String> unitSuffixes {
        { "Cutoff", "Hz" }, { "DelayTime", "ms" }, { "PhaserRate", "Hz" }, { "Attack", "s" },
        { "Decay", "s" },   { "Release", "s" },    { "Master", "dB" },     { "PitchBendRange", " st" },
    };

    /** A float parameter that ignores a NaN. The framework's clamp to the range lets a NaN
        through, so a host's NaN (automation of any format: the VST3 client, the LV2 client
        and the CLAP wrapper all pass the host's value on) would reach the store, the voices
        and the master gain. The framework stores the value and then calls valueChanged,
        before the store or any listener reads it: a NaN is put back there. */
    class FiniteFloatParameter : public juce::AudioParameterFloat
    {
    public:
        using AudioParameterFloat::AudioParameterFloat;

    protected:
        void valueChanged (float newValue) override
        {
            if (std::isnan (newValue))
                static_cast<juce::AudioProcessorParameter&> (*this).setValue (convertTo0to1 (lastValue.load()));
            else
                lastValue.store (newValue);
        }

    private:
        std::atomic<float> lastValue { get() };
    };

    std::unique_ptr<juce::AudioParameterFloat> makeParameter (const ParameterSpec& spec)
    {
        // Typed text is read as a plain decimal number, as the framework does by default,
        // except that text reading as NaN ("nan") gives the default: the framework's range
        // clamp would let a NaN through to the voices and effects.
        const auto fallback = spec.defaultValue;
        const auto valueFromText = [fallback] (const juce::String& text)
        {
            const auto value = text.getFloatValue();
            return std::isnan (value) ? fallback : value;
        };

        return std::make_unique<FiniteFloatParameter> (juce::ParameterID { spec.id, 1 },
                                                       spec.name,
                                                       spec.range,
                                                       spec.defaultValue,
                                                       juce::AudioParameterFloatAttributes()
                                                           .withValueFromStringFunction (valueFromText));
    }

    std::unique_ptr<juce::AudioProcessorParameterGroup> makeGroup (const juce::String& groupID,
                                                                   const juce::String& groupName,
                                                                   const ParameterSpecList& specs)
    {
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> (groupID, groupName, "|");

        for (const auto& spec : specs)
            group->addChild (makeParameter (spec));

        return group;
    }
}

ParameterSpecList oscillatorParameters()
{
    using namespace ParameterIDs;
    // With skew 0.2 the cutoff dial's middle is 50 + 19950 * 0.5^5, about 673 Hz; with skew 0.5
    // the unison dial's middle is 4 + 60 * 0.25 = 19 voices.
    return {
        { unison,         "Unison Voices",     range (4.0f, 64.0f, 1.0f, 0.5f),        32.0f },
        { spread,         "Unison Spread",     range (0.0f, 0.1f, 0.001f, 1.0f),       0.03f },
        { shape,          "Osc Shape",         range (0.0f, 1.0f, 0.01f, 1.0f),        0.0f },
        { dirt,           "Dirt",              range (0.0f, 1.0f, 0.01f, 1.0f),        0.0f },
        { cutoff,         "Filter Cutoff",     range (50.0f, 20000.0f, 1.0f, 0.2f),    20000.0f },
        { resonance,      "Filter Resonance",  range (0.1f, 6.0f, 0.01f, 1.0f),        1.0f },
        { filterEnv,      "Filter Env Amount", range (0.0f, 1.0f, 0.001f, 1.0f),       0.0f },
        { pitchBendRange, "Pitchbend Range",   range (0.0f, 12.0f, 1.0f, 1.0f),        2.0f },
    };
}

ParameterSpecList phaserParameters()
{
    using namespace ParameterIDs;
    return {
        { phaserDepth, "Depth", range (0.0f, 1.0f, 0.01f, 1.0f),  0.5f },
        { phaserRate,  "Rate",  range (0.02f, 1.0f, 0.01f, 0.5f), 0.2f },
        { phaserMix,   "Mix",   range (0.0f, 1.0f, 0.01f, 1.0f),  0.3f },
    };
}

ParameterSpecList delayParameters()
{
    using namespace ParameterIDs;
    // Feedback ends at 0.99, so the parameter never reaches 1.
    return {
        { delayTime,     "Time",     range (2.0f, 2000.0f, 0.1f, 0.5f), 375.0f },
        { delayMix,      "Mix",      range (0.0f, 1.0f, 0.01f, 1.0f),   0.3f },
        { delayFeedback, "Feedback", range (0.0f, 0.99f, 0.01f, 1.0f),  0.5f },
    };
}

ParameterSpecList reverbParameters()
{
    // A list of one, so that the reverb goes through the same group building and listener
    // registration as the other effects.
    return { { ParameterIDs::space, "Space", range (0.0f, 1.0f, 0.01f, 1.0f), 0.2f } };
}

ParameterSpecList envelopeParameters (const juce::String& prefix)
{
    using namespace ParameterIDs;
    // Shared by attack, decay and release; the dial's middle is 8 * 0.5^(1/0.3), about 0.79 s.
    const auto time = range (0.0f, 8.0f, 0.001f, 0.3f);
    return {
        { prefix + "." + attack,  "Attack",  time,                              0.02f },
        { prefix + "." + decay,   "Decay",   time,                              0.2f },
        { prefix + "." + sustain, "Sustain", range (0.0f, 1.0f, 0.01f, 1.0f),   0.6f },
        { prefix + "." + release, "Release", time,                              0.5f },
    };
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The group IDs are fixed by 2.0.0: hosts know the groups by them (the VST3 units
    // are numbered by a hash of the ID, the LV2 port groups are named after it). So the
    // oscillator group stays "Ssc", unlike its name; only names are free to change.
    layout.add (makeGroup ("Ssc", "Oscillator", oscillatorParameters()),
                makeGroup ("Phaser", "Phaser", phaserParameters()),
                makeGroup ("Delay", "Delay", delayParameters()),
                makeGroup ("Reverb", "Reverb", reverbParameters()),
                makeGroup ("Amplitude", "Amp Env", envelopeParameters (ParameterIDs::amplitude)),
                makeGroup ("Filter", "Filter Env", envelopeParameters (ParameterIDs::filter)),
                makeParameter ({ ParameterIDs::master, "Master Gain", range (-12.0f, 3.0f, 0.01f, 1.0f), 0.0f }));

    return layout;
}

juce::String dialCaption (const juce::String& key)
{
    // Uses find because the map is const and operator[] would insert; a key without an entry, such
    // as "Cutoff", is its own caption.
    const auto found = dialCaptions.find (key);
    return found != dialCaptions.end() ? found->second : key;
}

juce::String unitSuffix (const juce::String& key)
{
    const auto found = unitSuffixes.find (key);
    // Parameters without a unit, such as "Unison", get an empty suffix, not the key.
    return found != unitSuffixes.end() ? found->second : juce::String();
}
