// What a DAW sees of the built Gloam2.vst3, loaded through the framework's VST3 hosting.

#include "AliasingMeasure.h"
#include "HostedPlugin.h"
#include "SingleOscillator.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    using HostedPlugin::getPlain;
    using HostedPlugin::setPlain;

    // The state in the form the hosted instance saves and takes back through setStateInformation.
    // The plug-in's own bytes within it come from HostedPlugin::componentState, and the two forms
    // are not interchangeable.
    juce::MemoryBlock stateOf (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        return state;
    }
}

// The count is asserted first because the description is then read from the first entry. The
// version is compared with the build's own macro, so it needs no edit here when the version
// changes.
TEST (Host, ScanFindsOneInstrumentByTheMaker)
{
    const auto found = HostedPlugin::scan();
    ASSERT_EQ (found.size(), 1);

    const auto& description = *found[0];
    EXPECT_EQ (description.name, "Gloam2");
    EXPECT_EQ (description.manufacturerName, "Brennow");
    EXPECT_EQ (description.version, GLOAM_VERSION_STRING);
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.category, "Instrument|Instrument Synth Stereo");
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);
    EXPECT_EQ (description.pluginFormatName, "VST3");
}

// In the bus calls true means input and false means output. The single output bus is asserted
// before its name is read, as the bus pointer is dereferenced.
TEST (Host, InstanceAnswersLikeTheProduct)
{
    const auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 5.0);
    EXPECT_TRUE (instance->hasEditor());
}

// Both instances exist before either is changed, and both render afterwards, so a value held in
// common by the two would show up in the second.
TEST (Host, TwoInstancesAreIndependent)
{
    const auto first = HostedPlugin::load();
    const auto second = HostedPlugin::load();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    setPlain (*first, "Cutoff", 500.0f);
    HostedPlugin::render (*first, {}, 512);
    HostedPlugin::render (*second, {}, 512);

    // A VST3 parameter travels as a number from 0 to 1, so 500 comes back only approximately. The
    // untouched instance is at 20000, the very top of the range, and can be compared more
    // strictly.
    EXPECT_NEAR (getPlain (*first, "Cutoff"), 500.0f, 0.5f);
    EXPECT_FLOAT_EQ (getPlain (*second, "Cutoff"), 20000.0f);
}

// Parameters are matched by position because names repeat: Mix occurs twice, and so do the four
// envelope names. Moving a parameter in the layout fails this test even when its name and default
// stay the same.
TEST (Host, ParametersInLayoutOrderWithNamesDefaultsAndTexts)
{
    struct Expected
    {
        const char* name;
        const char* defaultText;
    };

    // clang-format off
    const Expected expected[] {
        { "Unison Voices", "32" },     { "Unison Spread", "0.030" },    { "Osc Shape", "0.00" },
        { "Dirt", "0.00" },            { "Filter Cutoff", "20000" },    { "Filter Resonance", "1.00" },
        { "Filter Env Amount", "0.000" }, { "Pitchbend Range", "2" },   { "Depth", "0.50" },
        { "Rate", "0.20" },            { "Mix", "0.30" },               { "Time", "375.0" },
        { "Mix", "0.30" },             { "Feedback", "0.50" },          { "Space", "0.20" },
        { "Attack", "0.020" },         { "Decay", "0.200" },            { "Sustain", "0.60" },
        { "Release", "0.500" },        { "Attack", "0.020" },           { "Decay", "0.200" },
        { "Sustain", "0.60" },         { "Release", "0.500" },          { "Master Gain", "0.00" },
    };
    // clang-format on

    const auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);
    const auto& parameters = instance->getParameters();
    // At least 24, not exactly, since the wrapper appends parameters of its own. The assertion
    // also keeps the indexing below within the array.
    ASSERT_GE (parameters.size(), 24);

    for (int i = 0; i < 24; ++i)
    {
        auto* parameter = parameters[i];
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (parameter->getName (100), expected[i].name);
        EXPECT_EQ (parameter->getText (parameter->getValue(), 100), expected[i].defaultText);
        // Nothing has been set on this instance, so its current value must be the default. That is
        // also what makes the text compared above the default's text.
        EXPECT_FLOAT_EQ (parameter->getDefaultValue(), parameter->getValue());
        EXPECT_TRUE (parameter->isAutomatable());
    }

    // What follows the plug-in's own 24 belongs to the host wrapper (bypass, MIDI CCs).
    for (int i = 24; i < parameters.size(); ++i)
        EXPECT_FALSE (parameters[i]->getName (100).startsWith ("Unison")) << i;
}

// getText takes the normalised value, so 0 and 1 are the ends of each range whatever its unit or
// curve. The texts also fix the number of decimals: none for Cutoff, one for DelayTime, two for
// Master and DelayFeedback.
TEST (Host, ParameterTextsAtTheEndsOfTheirRanges)
{
    const auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (HostedPlugin::findParameter (*instance, "Cutoff")->getText (1.0f, 100), "20000");
    EXPECT_EQ (HostedPlugin::findParameter (*instance, "Cutoff")->getText (0.0f, 100), "50");
    EXPECT_EQ (HostedPlugin::findParameter (*instance, "DelayTime")->getText (0.0f, 100), "2.0");
    EXPECT_EQ (HostedPlugin::findParameter (*instance, "Master")->getText (1.0f, 100), "3.00");
    EXPECT_EQ (HostedPlugin::findParameter (*instance, "DelayFeedback")->getText (1.0f, 100), "0.99");
}

TEST (Host, NoteRendersFiniteStereoAtItsPitch)
{
    constexpr double sampleRate = 48000.0;
    const auto instance = HostedPlugin::load (sampleRate, 256);
    ASSERT_NE (instance, nullptr);

    // Few oscillators and no detune: the note is a clean periodic tone.
    const auto output = HostedPlugin::renderPlainA4 (*instance, sampleRate);

    ASSERT_TRUE (TestHelpers::allFiniteAndNormal (output));
    EXPECT_GT (TestHelpers::rms (output, 0), 1e-3);
    EXPECT_GT (TestHelpers::rms (output, 1), 1e-3);

    // Compares the level at 440 Hz with its neighbours a semitone away, about 415.3 and 466.2 Hz,
    // and with the octave below. A tone at the wrong pitch would fail the first two, and one that
    // repeats only every second period would fail the last. Pitch is measured in channel 0 alone;
    // channel 1 is checked for level.
    const auto level = [&] (double hz) { return TestHelpers::toneLevel (output, 0, 16384, 16384, hz, sampleRate); };
    const auto atPitch = level (440.0);
    EXPECT_GT (atPitch, 100.0 * level (440.0 * std::pow (2.0, -1.0 / 12.0)));
    EXPECT_GT (atPitch, 100.0 * level (440.0 * std::pow (2.0, 1.0 / 12.0)));
    EXPECT_GT (atPitch, 100.0 * level (220.0));
}

TEST (Host, StateRoundTripsIntoAFreshInstance)
{
    const auto source = HostedPlugin::load();
    ASSERT_NE (source, nullptr);

    // The sustain of 0 matters: its default is 0.60, so a restore that took zero for a missing
    // value would be noticed.
    const std::pair<const char*, float> changes[] {
        { "Unison", 13.0f }, { "Cutoff", 1234.0f }, { "DelayTime", 500.9f }, { "Amplitude.Sustain", 0.0f }, { "Master", -3.5f },
    };

    for (const auto& [id, value] : changes)
        setPlain (*source, id, value);

    // Changes made from the host's side reach a VST3 processor with a processed block, so one is
    // rendered before the state is taken.
    HostedPlugin::render (*source, {}, 512);
    const auto saved = stateOf (*source);

    const auto restored = HostedPlugin::load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    HostedPlugin::render (*restored, {}, 512);

    // Only the plug-in's own 24 parameters are compared, by the same index in both instances. The
    // id is printed on failure because the index alone says little.
    for (int i = 0; i < 24; ++i)
        EXPECT_FLOAT_EQ (restored->getParameters()[i]->getValue(), source->getParameters()[i]->getValue())
            << HostedPlugin::layoutOrder()[i];

    // Saving again must give the same bytes, so a save and restore cycle does not drift through
    // rounding or reordering.
    EXPECT_EQ (stateOf (*restored), saved);

    // What the DAW keeps is the plug-in's own state, behind the wrapper's private trailer.
    const auto bytes = HostedPlugin::componentState (*restored);
    // Eight header bytes and a final zero make 9, so anything longer has some XML text in it. The
    // assertion also covers the four bytes read next.
    ASSERT_GT (bytes.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), 4), "VC2!");
}

TEST (Host, StateLackingParametersKeepsTheirCurrentValues)
{
    const auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);

    // Both values are moved away from their defaults first. Otherwise a parameter that kept its
    // value could not be told from one that was reset: Cutoff must stay at 700, where a reset
    // would give 20000.
    setPlain (*instance, "Cutoff", 700.0f);
    setPlain (*instance, "Space", 0.9f);
    HostedPlugin::render (*instance, {}, 512);

    juce::XmlElement partial ("state");
    auto* param = partial.createNewChildElement ("PARAM");
    param->setAttribute ("id", "Space");
    param->setAttribute ("value", 0.1);

    // copyXmlToBinary gives the plug-in's own form of state, so it goes in through
    // setComponentState and not through the instance's setStateInformation.
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (partial, blob);
    HostedPlugin::setComponentState (*instance, blob);
    HostedPlugin::render (*instance, {}, 512);

    EXPECT_NEAR (getPlain (*instance, "Cutoff"), 700.0f, 0.5f);
    EXPECT_NEAR (getPlain (*instance, "Space"), 0.1f, 1e-4f);
    EXPECT_FLOAT_EQ (getPlain (*instance, "Unison"), 32.0f);
}

// The oscillator choice reaches a hosted instance in the state a DAW restores, comes back
// in the state it saves, and is heard: one C7 of four unison saws without detune, the
// filter open and the effects off (the note that the plain oscillators fold most of),
// rendered from a plain and from a smooth state.
TEST (Host, OscillatorChoiceTravelsInTheStateAndIsHeard)
{
    constexpr double sampleRate = 44100.0;
    constexpr int note = 96;
    // Keyed by whether the state was smooth, so that the two renders can be compared after the
    // loop.
    std::map<bool, AliasingMeasure::Result> measured;

    for (const auto smooth : { false, true })
    {
        SCOPED_TRACE (smooth ? "smooth" : "plain");
        const auto instance = HostedPlugin::load (sampleRate, 512);
        ASSERT_NE (instance, nullptr);

        juce::XmlElement state ("state");

        // The plain state leaves the attribute out altogether, and the check on the saved state
        // expects it to be absent again, which reads as an empty string.
        if (smooth)
            state.setAttribute ("oscillators", "smooth");

        // The first entry spells out its type so that the list's type can be deduced; the other
        // braces convert to it.
        for (const auto& [id, value] : { std::pair<const char*, double> { "Unison", 4.0 }, { "Spread", 0.0 }, { "Dirt", 0.0 },
                                         { "Cutoff", 20000.0 }, { "FilterEnv", 0.0 }, { "PhaserMix", 0.0 },
                                         { "DelayMix", 0.0 }, { "Space", 0.0 }, { "Amplitude.Attack", 0.0 },
                                         { "Amplitude.Sustain", 1.0 } })
        {
            auto* param = state.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", value);
        }

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (state, blob);
        HostedPlugin::setComponentState (*instance, blob);
        // Renders a block without notes after the restore, before the state is read back and the
        // note is played.
        HostedPlugin::render (*instance, {}, 512);

        const auto resaved = juce::AudioProcessor::getXmlFromBinary (HostedPlugin::componentState (*instance).getData(),
                                                                      (int) HostedPlugin::componentState (*instance).getSize());
        ASSERT_NE (resaved, nullptr);
        EXPECT_EQ (resaved->getStringAttribute ("oscillators"), smooth ? "smooth" : "");

        juce::MidiBuffer midi;
        // No note-off follows, and with the sustain at 1 the note holds its level to the end of
        // the render.
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        // The first 4410 samples, a tenth of a second, are left out of the measurement; the 44100
        // after them, one second, are measured.
        const auto output = HostedPlugin::render (*instance, midi, 4410 + 44100);
        ASSERT_TRUE (TestHelpers::allFiniteAndNormal (output));

        // The measurement needs the fundamental to tell harmonics from folded partials. C7 is
        // about 2093 Hz, so its twelfth harmonic, near 25116 Hz, folds at this rate to about 18984
        // Hz, which is no multiple of 2093 and counts as inharmonic.
        const auto fundamentalHz = SingleOscillator::fundamentalHz (SingleOscillator::incrementForNote (note, sampleRate), sampleRate);
        measured[smooth] = AliasingMeasure::measure (output.getReadPointer (0, 4410), 44100, sampleRate, fundamentalHz);
        std::printf ("C7, Unison 4, %s: inharmonic %.1f dB below 10 kHz, %.1f dB below 20 kHz\n", smooth ? "smooth" : "plain",
                     measured[smooth].inharmonicDb[0], measured[smooth].inharmonicDb[1]);
    }

    // Lower is better, and the smooth render must win by more than 20 dB below 10 kHz and 10 dB
    // below 20 kHz: were the plain one at -30 dB in the lower band, the smooth one would have to
    // be under -50. A failed assertion in the loop leaves the test, so both entries are filled
    // here.
    EXPECT_LT (measured[true].inharmonicDb[0], measured[false].inharmonicDb[0] - 20.0);
    EXPECT_LT (measured[true].inharmonicDb[1], measured[false].inharmonicDb[1] - 10.0);
}
