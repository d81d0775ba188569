/*
 * Checks the plugin's parameters from the host's side and the store's side against values written
 * out by hand. The layout test walks a table in step with a new processor's parameter list, then
 * looks up each parameter's group in the tree. The value tests send normalised values through the
 * call that notifies the host and read the result back in real units from the store. The last
 * tests need no processor: they compare the caption, unit and envelope lookups with fixed answers.
 */
#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    // One expected parameter. Rows are matched by position, not looked up by id, so their order is
    // part of what is tested.
    struct Row
    {
        const char* id;
        const char* group; // "" for the top level
        // The four range numbers are compared exactly, so a row needs the same float as the
        // layout; only defaultValue gets a rounding tolerance.
        float min, max, interval, skew, defaultValue;
    };

    // clang-format off
    const Row layoutTable[] {
        { "Unison", "Ssc", 4, 64, 1, 0.5f, 32 },
        { "Spread", "Ssc", 0, 0.1f, 0.001f, 1, 0.03f },
        { "Shape", "Ssc", 0, 1, 0.01f, 1, 0 },
        { "Dirt", "Ssc", 0, 1, 0.01f, 1, 0 },
        { "Cutoff", "Ssc", 50, 20000, 1, 0.2f, 20000 },
        { "Resonance", "Ssc", 0.1f, 6, 0.01f, 1, 1 },
        { "FilterEnv", "Ssc", 0, 1, 0.001f, 1, 0 },
        { "PitchBendRange", "Ssc", 0, 12, 1, 1, 2 },
        { "PhaserDepth", "Phaser", 0, 1, 0.01f, 1, 0.5f },
        { "PhaserRate", "Phaser", 0.02f, 1, 0.01f, 0.5f, 0.2f },
        { "PhaserMix", "Phaser", 0, 1, 0.01f, 1, 0.3f },
        { "DelayTime", "Delay", 2, 2000, 0.1f, 0.5f, 375 },
        { "DelayMix", "Delay", 0, 1, 0.01f, 1, 0.3f },
        { "DelayFeedback", "Delay", 0, 0.99f, 0.01f, 1, 0.5f },
        { "Space", "Reverb", 0, 1, 0.01f, 1, 0.2f },
        { "Amplitude.Attack", "Amplitude", 0, 8, 0.001f, 0.3f, 0.02f },
        { "Amplitude.Decay", "Amplitude", 0, 8, 0.001f, 0.3f, 0.2f },
        { "Amplitude.Sustain", "Amplitude", 0, 1, 0.01f, 1, 0.6f },
        { "Amplitude.Release", "Amplitude", 0, 8, 0.001f, 0.3f, 0.5f },
        { "Filter.Attack", "Filter", 0, 8, 0.001f, 0.3f, 0.02f },
        { "Filter.Decay", "Filter", 0, 8, 0.001f, 0.3f, 0.2f },
        { "Filter.Sustain", "Filter", 0, 1, 0.01f, 1, 0.6f },
        { "Filter.Release", "Filter", 0, 8, 0.001f, 0.3f, 0.5f },
        { "Master", "", -12, 3, 0.01f, 1, 0 },
    };
    // clang-format on
}

TEST (Parameters, LayoutHoldsTheTableInOrderWithGroupsRangesAndDefaults)
{
    GloamAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // Stops here on a wrong count, as the loop pairs exactly 24 rows with 24 parameters. Adding a
    // parameter means a new row and both numbers changed.
    ASSERT_EQ (parameters.size(), 24);

    for (int i = 0; i < 24; ++i)
    {
        const auto& row = layoutTable[i];
        SCOPED_TRACE (row.id);

        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (parameter, nullptr) << "every parameter is a float parameter";
        EXPECT_EQ (parameter->paramID, row.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        // The unit is not in the label; unitSuffix, tested below, gives it by key.
        EXPECT_EQ (parameter->getLabel(), "");

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, row.min);
        EXPECT_EQ (range.end, row.max);
        EXPECT_EQ (range.interval, row.interval);
        EXPECT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);
        // The store keeps values on the interval grid, computed in single precision.
        EXPECT_FLOAT_EQ (parameter->get(), row.defaultValue);
        // The raw value is in real units, not 0 to 1: Cutoff reads 20000 here.
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (row.id)->load(), row.defaultValue);

        // The groups come outermost first, so the last is the one directly around the parameter.
        // With no group the list is empty and getLast gives null, which becomes "" to match the
        // row for Master.
        const auto* group = processor.getParameterTree().getGroupsForParameter (parameter).getLast();
        EXPECT_EQ (group != nullptr ? group->getID() : juce::String(), row.group);
    }
}

TEST (Parameters, GroupsCarryTheirNamesAndSeparator)
{
    GloamAudioProcessor processor;
    const std::pair<const char*, const char*> expected[] {
        { "Ssc", "Oscillator" }, { "Phaser", "Phaser" },   { "Delay", "Delay" },
        { "Reverb", "Reverb" },  { "Amplitude", "Amp Env" }, { "Filter", "Filter Env" },
    };

    // False means not recursive: only the top level's own groups, in layout order. Master is a
    // parameter there, not a group, so it does not add to the six.
    const auto groups = processor.getParameterTree().getSubgroups (false);
    ASSERT_EQ (groups.size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (groups[i]->getID(), expected[i].first);
        EXPECT_EQ (groups[i]->getName(), expected[i].second);
        EXPECT_EQ (groups[i]->getSeparator(), "|");
    }
}

TEST (Parameters, ValuesAreClampedAndSnappedToTheirRanges)
{
    GloamAudioProcessor processor;
    auto* delayTime = processor.parameters.getParameter ("DelayTime");
    auto* feedback = processor.parameters.getParameter ("DelayFeedback");
    auto* rate = processor.parameters.getParameter ("PhaserRate");

    // Each request lies outside its range and must end at the nearer limit: 0 is below DelayTime's
    // minimum and gives 2, 1.5 is above DelayFeedback's maximum and gives 0.99.
    delayTime->setValueNotifyingHost (delayTime->convertTo0to1 (0.0f));
    feedback->setValueNotifyingHost (feedback->convertTo0to1 (1.5f));
    rate->setValueNotifyingHost (rate->convertTo0to1 (0.0f));

    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("DelayTime")->load(), 2.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("DelayFeedback")->load(), 0.99f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("PhaserRate")->load(), 0.02f);

    auto* unison = processor.parameters.getParameter ("Unison");
    // Text goes through the same grid. Unison starts at 4 in steps of 1, so 12.7 is 8.7 steps up,
    // rounds to 9 and gives 13.
    unison->setValueNotifyingHost (unison->getValueForText ("12.7"));
    EXPECT_EQ (processor.parameters.getRawParameterValue ("Unison")->load(), 13.0f);
}

// A host's NaN (automation in any format reaches setValue as the host sent it) changes
// nothing: not the value, not the store's raw value the voices and the master gain read,
// and no listener hears of it. The framework's range clamp alone lets a NaN through.
TEST (Parameters, ANaNFromTheHostChangesNothing)
{
    GloamAudioProcessor processor;
    int heard = 0;

    // Counts into the test's own variable by reference, so heard can be read directly between
    // calls.
    struct Counter : juce::AudioProcessorValueTreeState::Listener
    {
        int& count;
        explicit Counter (int& c) : count (c) {}
        void parameterChanged (const juce::String&, float) override { ++count; }
    } counter { heard };

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (ranged->paramID.toStdString());
        // Nothing between here and the removal below leaves the loop early, so the processor never
        // keeps a pointer to a counter that is gone.
        processor.parameters.addParameterListener (ranged->paramID, &counter);

        ranged->setValueNotifyingHost (0.25f);
        // Read back rather than taken as 0.25, since snapping moves it: Unison gets 7.75, snaps to
        // 8 and reports about 0.258.
        const auto before = ranged->getValue();
        // The move to 0.25 may already have been heard, so only calls after this point count
        // against the NaN.
        const auto heardBefore = heard;
        ranged->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

        EXPECT_EQ (ranged->getValue(), before);
        EXPECT_TRUE (std::isfinite (processor.parameters.getRawParameterValue (ranged->paramID)->load()));
        EXPECT_EQ (heard, heardBefore);

        ranged->setValueNotifyingHost (0.75f);
        // The tolerance covers snapping: Unison at 0.75 gets 37.75, snaps to 38 and reports about
        // 0.753.
        EXPECT_NEAR (ranged->getValue(), 0.75f, 0.01f) << "a value after it is taken as usual";
        processor.parameters.removeParameterListener (ranged->paramID, &counter);
    }
}

TEST (Parameters, CaptionAndUnitTables)
{
    // Captions are not unique: DelayMix and PhaserMix both read "Mix", so a caption cannot
    // identify a parameter.
    const std::pair<const char*, const char*> captions[] {
        { "DelayTime", "Time" },     { "DelayMix", "Mix" },      { "DelayFeedback", "Feedback" },
        { "PhaserDepth", "Depth" },  { "PhaserRate", "Rate" },   { "PhaserMix", "Mix" },
        { "FilterEnv", "Env Amount" }, { "PitchBendRange", "PB Range" },
        { "Unison", "Unison" },      { "Cutoff", "Cutoff" },     { "", "" },
    };

    for (const auto& [key, caption] : captions)
        EXPECT_EQ (dialCaption (key), caption) << key;

    // Envelope stages are looked up by bare name: "Attack" gives "s" but the full
    // "Amplitude.Attack" gives nothing. The space in " st" is part of the suffix.
    const std::pair<const char*, const char*> suffixes[] {
        { "Cutoff", "Hz" }, { "DelayTime", "ms" }, { "PhaserRate", "Hz" }, { "Attack", "s" },
        { "Decay", "s" },   { "Release", "s" },    { "Master", "dB" },     { "PitchBendRange", " st" },
        { "Sustain", "" },  { "Amplitude.Attack", "" }, { "Unison", "" },
    };

    for (const auto& [key, suffix] : suffixes)
        EXPECT_EQ (unitSuffix (key), suffix) << key;
}

TEST (Parameters, EnvelopeListsComposeTheirIDsFromThePrefix)
{
    const auto specs = envelopeParameters ("Filter");
    // Checked before the indexing below. The order is fixed too, and the IDs must equal those in
    // the layout table.
    ASSERT_EQ (specs.size(), 4u);
    EXPECT_EQ (specs[0].id, "Filter.Attack");
    EXPECT_EQ (specs[1].id, "Filter.Decay");
    EXPECT_EQ (specs[2].id, "Filter.Sustain");
    EXPECT_EQ (specs[3].id, "Filter.Release");
}
