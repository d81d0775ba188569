// Crafted saved states (HostileState::Crafted): deep nesting hidden from a scan of tags,
// entity expansion, oversized values, truncations. Each is restored as a DAW restores a
// project: without a crash or a hang it is either refused whole (every value stays as it
// was) or read, as the table says, and a note played afterwards sounds, finite. The
// hosted run is the one a host sees; the in-process run is cheaper and also runs under
// the sanitizers, which leave the plug-in module out.

#include "HostileState.h"
#include "ReliabilityHelpers.h"

#if defined(GLOAM_VST3_BUNDLE)
 #include "HostedPlugin.h"
#endif

#include <gtest/gtest.h>

#include <chrono>

namespace
{
    using HostileState::Crafted::Outcome;

    // A hang guard, not a speed requirement: the largest case is read in milliseconds.
    constexpr double hangSeconds = 10.0;

    /** The state each case is restored over: values no crafted state holds. */
    juce::MemoryBlock previousState()
    {
        GloamAudioProcessor processor;
        auto set = [&] (const char* id, float value) {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        };
        set ("Cutoff", 777.0f);
        set ("Space", 0.3f);
        set ("Unison", 9.0f);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    /** Seconds that restore takes to run. */
    template <typename Restore>
    double secondsFor (Restore&& restore)
    {
        const auto start = std::chrono::steady_clock::now();
        restore();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    juce::MidiBuffer oneNote()
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 69), 8192);
        return midi;
    }

    /** The note must sound, and nothing it gives may be NaN, infinite or subnormal. */
    void expectAudibleAndFinite (const juce::AudioBuffer<float>& output)
    {
        EXPECT_TRUE (TestHelpers::allFiniteAndNormal (output));
        EXPECT_GT (output.getMagnitude (0, 0, output.getNumSamples()), 0.01f);
    }

    class CraftedState : public ::testing::TestWithParam<size_t>
    {
    protected:
        const HostileState::Crafted::Case& crafted() const { return HostileState::Crafted::cases()[GetParam()]; }
    };

    std::string caseName (const ::testing::TestParamInfo<size_t>& info)
    {
        return HostileState::Crafted::cases()[info.param].name;
    }
}

TEST_P (CraftedState, InProcessIsRefusedOrReadAndANotePlaysAfter)
{
    const auto processor = Reliability::preparedProcessor (44100.0, 512);
    const auto previous = previousState();
    processor->setStateInformation (previous.getData(), (int) previous.getSize());

    const auto blob = crafted().blob();
    const auto seconds = secondsFor ([&] { processor->setStateInformation (blob.getData(), (int) blob.getSize()); });
    ASSERT_LT (seconds, hangSeconds);

    juce::MemoryBlock after;
    processor->getStateInformation (after);

    if (crafted().outcome == Outcome::refused)
        EXPECT_EQ (after, previous) << "a refused state must change nothing";
    else
        EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("Cutoff")->load(), HostileState::Crafted::markerCutoff);

    juce::String bad;
    EXPECT_TRUE (Reliability::allParametersFiniteAndInRange (*processor, bad)) << bad;
    expectAudibleAndFinite (Reliability::renderInProcess (*processor, oneNote(), 11025, 512));
    RecordProperty ("blobBytes", (int) blob.getSize());
    RecordProperty ("restoreMicroseconds", (int) (seconds * 1.0e6));
}

#if defined(GLOAM_VST3_BUNDLE)
TEST_P (CraftedState, ThroughTheHostedComponentIsRefusedOrReadAndANotePlaysAfter)
{
    const auto instance = HostedPlugin::load (44100.0, 512);
    ASSERT_NE (instance, nullptr);
    HostedPlugin::setComponentState (*instance, previousState());
    const auto previous = HostedPlugin::componentState (*instance);
    ASSERT_NEAR (HostedPlugin::getPlain (*instance, "Cutoff"), 777.0f, 0.5f);

    const auto blob = crafted().blob();
    const auto seconds = secondsFor ([&] { HostedPlugin::setComponentState (*instance, blob); });
    ASSERT_LT (seconds, hangSeconds);

    if (crafted().outcome == Outcome::refused)
        EXPECT_EQ (HostedPlugin::componentState (*instance), previous) << "a refused state must change nothing";
    else
        EXPECT_NEAR (HostedPlugin::getPlain (*instance, "Cutoff"), HostileState::Crafted::markerCutoff, 0.5f);

    expectAudibleAndFinite (HostedPlugin::render (*instance, oneNote(), 11025, 512));
    RecordProperty ("blobBytes", (int) blob.getSize());
    RecordProperty ("restoreMicroseconds", (int) (seconds * 1.0e6));
}
#endif

INSTANTIATE_TEST_SUITE_P (Table, CraftedState, ::testing::Range ((size_t) 0, HostileState::Crafted::cases().size()),
                          caseName);
