// The saved state and the factory presets.

#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    using Values = std::map<juce::String, float>;

    // Values come out in plain units, as getRawParameterValue holds them, so a cutoff reads as 700
    // and not as a position from 0 to 1. A parameter without an ID fails the cast and is left out.
    // The map orders by ID, so two snapshots compare the same whatever order the processor lists
    // its parameters in.
    Values valuesOf (GloamAudioProcessor& processor)
    {
        Values values;
        for (auto* parameter : processor.getParameters())
            if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                values[withID->paramID] = processor.parameters.getRawParameterValue (withID->paramID)->load();
        return values;
    }

    /** Values equal to within a few units in the last place: the store keeps them on the
        interval grid, computed in single precision. */
    void expectSameValues (const Values& actual, const Values& expected)
    {
        // Equal sizes, together with the lookup of every expected ID below, mean that both maps
        // hold the same IDs. A failed ASSERT returns from this helper only; the calling test
        // carries on.
        ASSERT_EQ (actual.size(), expected.size());
        for (const auto& [id, value] : expected)
        {
            // Must come before at(), which throws for an ID that is not in the map.
            ASSERT_TRUE (actual.count (id)) << id;
            EXPECT_FLOAT_EQ (actual.at (id), value) << id;
        }
    }

    // Moves a parameter the way a host or a dial would. The ID has to exist, since getParameter
    // returns null for an unknown one and the result is used at once.
    void set (GloamAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // setValueNotifyingHost takes a normalised value, so the plain one goes through the
        // parameter's own range first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    juce::MemoryBlock saved (GloamAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // Wraps the text in the binary frame that JUCE uses for XML state, so a test can write the
    // content by hand and still get a correct header. The text must be well-formed: parseXML gives
    // null otherwise, and it is dereferenced here.
    juce::MemoryBlock blobOf (const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        return block;
    }

    // The value is text rather than a float so that tests can write "nan", "1e40" or "loud".
    // Nothing is escaped, so neither argument may contain quotes or angle brackets.
    juce::String param (const juce::String& id, const juce::String& value)
    {
        return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
    }
}

TEST (SavedState, HasTheMagicLengthAndSingleLineText)
{
    GloamAudioProcessor processor;
    const auto bytes = saved (processor);
    const auto* data = static_cast<const char*> (bytes.getData());

    // Guards the reads below: the header takes 8 bytes and the closing zero one more, so anything
    // up to 9 bytes has no text in it.
    ASSERT_GT (bytes.getSize(), 9u);
    EXPECT_EQ (juce::String (data, 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (data + 4);
    // The length counts the text alone, without the 4 bytes of magic, its own 4 bytes and the
    // final zero. A text of 100 bytes makes a block of 109.
    EXPECT_EQ (length, bytes.getSize() - 9);
    EXPECT_EQ (data[bytes.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (data + 8, (int) length);
    EXPECT_TRUE (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <state>)")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // Pins both the cutoff of an untouched instance and the way a whole number is written, with
    // its ".0".
    EXPECT_TRUE (text.contains (R"(<PARAM id="Cutoff" value="20000.0"/>)"));
    EXPECT_EQ (juce::parseXML (text)->getNumChildElements(), 24);
}

TEST (SavedState, RoundTripsIntoAFreshInstance)
{
    GloamAudioProcessor source;
    set (source, "Unison", 7.0f);
    set (source, "Spread", 0.075f);
    set (source, "Amplitude.Attack", 0.075f);
    set (source, "Master", 2.5f);

    GloamAudioProcessor restored;
    const auto bytes = saved (source);
    restored.setStateInformation (bytes.getData(), (int) bytes.getSize());

    // Compared exactly, with no tolerance: a value that has been through the text once must come
    // back as the same float.
    EXPECT_EQ (valuesOf (restored), valuesOf (source));
    // Equal bytes cover what the values alone do not: the order of the elements, the attributes
    // and the number format are also stable across a restore.
    EXPECT_EQ (saved (restored), bytes);
}

TEST (SavedState, HostileBlobsLeaveValuesAsTheyWereOrClamped)
{
    // One blob and its effect. The blob is a function, so it is built inside the loop, under the
    // trace that names the case. An empty expectedChanges means that every parameter must stay as
    // it was.
    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock()> blob;
        Values expectedChanges; // parameters that end up different from before
    };

    // A header with no text behind it. With a length of 100 the block promises 100 bytes and holds
    // none, so a reader that trusted the field would run past the end.
    const auto validPrefix = [] (juce::uint32 length) {
        juce::MemoryBlock block;
        block.append ("VC2!", 4);
        block.append (&length, 4);
        return block;
    };

    // The damaged blobs all start from a good one that would set Cutoff to 500, so ignoring the
    // damage shows as 700 turning into 500. Byte 7 is the top byte of the little-endian length,
    // and 0x80 there makes it negative as a signed int. Cutting 12 bytes removes the closing tag
    // while the length still counts it. In the last cases the document is accepted and each value
    // is judged alone: "1e40" ends at 20000, "nan" leaves 700 in place, and 12.6 voices round to
    // 13.
    const Case cases[] {
        { "empty", [] { return juce::MemoryBlock(); }, {} },
        { "8 bytes", [&] { return validPrefix (100); }, {} },
        { "wrong magic", [] { auto b = blobOf ("<state>" + param ("Cutoff", "500") + "</state>"); static_cast<char*> (b.getData())[0] = 'X'; return b; }, {} },
        { "length 0", [] { auto b = blobOf ("<state>" + param ("Cutoff", "500") + "</state>"); std::memset (static_cast<char*> (b.getData()) + 4, 0, 4); return b; }, {} },
        { "length with the sign bit", [] { auto b = blobOf ("<state>" + param ("Cutoff", "500") + "</state>"); static_cast<unsigned char*> (b.getData())[7] = 0x80; return b; }, {} },
        { "truncated XML", [] { auto b = blobOf ("<state>" + param ("Cutoff", "500") + "</state>"); b.setSize (b.getSize() - 12); return b; }, {} },
        { "foreign root", [] { return blobOf ("<other>" + param ("Cutoff", "500") + "</other>"); }, {} },
        { "unknown IDs", [] { return blobOf ("<state>" + param ("Cutof", "500") + param ("Bypass", "1") + "</state>"); }, {} },
        { "out of range", [] { return blobOf ("<state>" + param ("Cutoff", "1e40") + param ("Unison", "-3") + param ("DelayFeedback", "7") + "</state>"); },
          { { "Cutoff", 20000.0f }, { "Unison", 4.0f }, { "DelayFeedback", 0.99f } } },
        { "not numbers", [] { return blobOf ("<state>" + param ("Cutoff", "nan") + param ("Spread", "inf") + param ("Dirt", "-inf") + param ("Shape", "") + param ("Space", "loud") + "</state>"); }, {} },
        { "off the step", [] { return blobOf ("<state>" + param ("Unison", "12.6") + param ("Master", "-0") + "</state>"); }, { { "Unison", 13.0f }, { "Master", 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GloamAudioProcessor processor;
        // Cutoff is moved off its default of 20000, so a refused blob that reset the parameters
        // instead of leaving them would be noticed.
        set (processor, "Cutoff", 700.0f);
        set (processor, "Shape", 0.25f);
        set (processor, "Master", -1.0f);
        const auto before = valuesOf (processor);

        const auto blob = c.blob();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        // Starting from the earlier snapshot means that parameters the case does not mention are
        // checked too.
        auto expected = before;
        for (const auto& [id, value] : c.expectedChanges)
            expected[id] = value;

        const auto after = valuesOf (processor);
        expectSameValues (after, expected);
        // The comparison above would accept two equal infinities, so finiteness is checked
        // separately.
        for (const auto& [id, value] : after)
            EXPECT_TRUE (std::isfinite (value)) << id;
    }
}

TEST (SavedState, APartialStateChangesOnlyWhatItNames)
{
    GloamAudioProcessor processor;
    set (processor, "Cutoff", 700.0f);
    set (processor, "Space", 0.9f);
    const auto before = valuesOf (processor);

    const auto blob = blobOf ("<state>" + param ("Space", "0.1") + "</state>");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    auto expected = before;
    // Space is the one entry that moves, from 0.9 to 0.1. Cutoff has to stay at 700, although a
    // restore that filled the gaps with defaults would put it at 20000.
    expected["Space"] = 0.1f;
    expectSameValues (valuesOf (processor), expected);
}

namespace
{
    // The factory presets, by parameter, in preset order.
    // clang-format off
    const std::pair<const char*, std::array<float, 8>> presetTable[] {
        { "Unison",            { 32, 13, 7, 4, 64, 23, 13, 23 } },
        { "Spread",            { 0.059f, 0.051f, 0.031f, 0.018f, 0.061f, 0.091f, 0.051f, 0.031f } },
        { "Shape",             { 0, 0.37f, 0.02f, 0.52f, 0, 0, 0.01f, 0 } },
        { "Dirt",              { 0, 0, 0, 0, 0.38f, 0, 0.7f, 0 } },
        { "Cutoff",            { 20000, 333, 272, 107, 20000, 20000, 136, 1234 } },
        { "Resonance",         { 1.63f, 1.23f, 2.87f, 3.15f, 2.48f, 2.48f, 1.23f, 1.89f } },
        { "FilterEnv",         { 0.378f, 0.43f, 0.892f, 0.927f, 0.927f, 0.927f, 1, 0.237f } },
        { "PitchBendRange",    { 2, 2, 2, 2, 2, 2, 2, 2 } },
        { "PhaserDepth",       { 0.23f, 0.23f, 0.23f, 0.09f, 0.36f, 0.36f, 0.23f, 0.46f } },
        { "PhaserRate",        { 0.21f, 0.21f, 0.21f, 0.22f, 0.18f, 0.18f, 0.21f, 0.13f } },
        { "PhaserMix",         { 0.08f, 0, 0.53f, 0.27f, 0.67f, 0.18f, 0, 0.75f } },
        { "DelayTime",         { 250.9f, 295, 295, 232.5f, 500.9f, 500.9f, 400.5f, 357.9f } },
        { "DelayMix",          { 0.41f, 0.45f, 0.24f, 0.15f, 0.74f, 0.35f, 0.45f, 0.14f } },
        { "DelayFeedback",     { 0.43f, 0.61f, 0.47f, 0.47f, 0.54f, 0.54f, 0.6f, 0.53f } },
        { "Space",             { 0.51f, 0.32f, 0.16f, 0, 0.62f, 0.33f, 0.97f, 0.15f } },
        { "Amplitude.Attack",  { 0.075f, 0.313f, 0.02f, 0.014f, 0.265f, 0.15f, 0.658f, 0.017f } },
        { "Amplitude.Decay",   { 0.424f, 0.424f, 0.254f, 0.424f, 0.424f, 0.424f, 0.424f, 0.124f } },
        { "Amplitude.Sustain", { 0.72f, 0.72f, 0.53f, 0, 0.8f, 0.63f, 0.72f, 0 } },
        { "Amplitude.Release", { 0.478f, 0.826f, 0.189f, 0.176f, 0.176f, 0.176f, 0.826f, 0.083f } },
        { "Filter.Attack",     { 0.147f, 0.229f, 0.003f, 0.002f, 0.048f, 0.048f, 0.779f, 0.108f } },
        { "Filter.Decay",      { 0.2f, 0.2f, 0.12f, 0.135f, 0.135f, 0.135f, 0.2f, 0.2f } },
        { "Filter.Sustain",    { 0.82f, 0.82f, 0.16f, 0.16f, 0.16f, 0.16f, 0.82f, 0 } },
        { "Filter.Release",    { 0.375f, 0.5f, 0.267f, 0.127f, 0.127f, 0.127f, 0.5f, 0.166f } },
        { "Master",            { 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    // clang-format on

    const char* presetNames[] { "cold winter pad", "soft melancholy pad", "trance sequence ready", "thick percussive bass",
                                "epic hypersaw",   "wasps in space",      "tunnel harmonies",      "arpeggiate me" };

    // Picks one column of the table. Numbers start at 1 as in setCurrentProgram, so 3 reads index
    // 2 and gives Unison 7 and Cutoff 272. Only 1 to 8 are valid; there is no range check here.
    // The table has a row for each of the 24 parameters, so the result can be compared with
    // valuesOf directly.
    Values presetValues (int number)
    {
        Values values;
        for (const auto& [id, row] : presetTable)
            values[id] = row[(size_t) number - 1];
        return values;
    }
}

TEST (FactoryPresets, EightPresetsWithTheirNamesInOrder)
{
    GloamAudioProcessor processor;
    // An ASSERT, because the loop indexes presets up to 7 and must not run on a shorter list.
    ASSERT_EQ (processor.presets.size(), 8u);

    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (processor.presets[i].name, presetNames[i]);
        // A preset has to name all 24 parameters: a partial state leaves the others alone, so a
        // missing entry would let the previous sound through.
        EXPECT_EQ (processor.presets[i].state->getNumChildElements(), 24);
    }
}

TEST (FactoryPresets, EachLoadsEveryOneOfItsValues)
{
    for (int number = 1; number <= 8; ++number)
    {
        SCOPED_TRACE (number);
        // A new instance for each number, so a value that a preset fails to load shows up as the
        // default and cannot be hidden by the preset before it.
        GloamAudioProcessor processor;
        processor.setCurrentProgram (number);
        expectSameValues (valuesOf (processor), presetValues (number));
        EXPECT_EQ (processor.getCurrentProgram(), 0) << "the host still sees its one program";
    }
}

TEST (FactoryPresets, LaterPresetsReplaceEarlierOnesCompletely)
{
    GloamAudioProcessor processor;
    // Presets 5 and 3 differ in most rows, for example Unison 64 against 7 and Dirt 0.38 against
    // 0, so anything left over from the first would show.
    processor.setCurrentProgram (5);
    processor.setCurrentProgram (3);
    expectSameValues (valuesOf (processor), presetValues (3));

    processor.setCurrentProgram (3);
    SCOPED_TRACE ("a preset can be loaded again");
    expectSameValues (valuesOf (processor), presetValues (3));
}

TEST (FactoryPresets, NumbersWithoutAPresetChangeNothing)
{
    // One instance serves all the numbers, so a change made by an earlier one would also fail the
    // later comparisons.
    GloamAudioProcessor processor;
    set (processor, "Cutoff", 900.0f);
    const auto before = valuesOf (processor);

    // The numbers just outside 1 to 8, and some far away. 0 is also what getCurrentProgram
    // reports, so a host handing that back must not alter the sound. For the smallest int,
    // subtracting 1 to get an index would overflow.
    for (const auto number : { 0, -1, 9, 1000, std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE (number);
        processor.setCurrentProgram (number);
        EXPECT_EQ (valuesOf (processor), before);
    }
}

TEST (FactoryPresets, ParserSkipsIncompleteEntriesAndForeignDocuments)
{
    EXPECT_TRUE (parseFactoryPresets ("").empty());
    // Elements left open make the whole text unreadable, and the result is an empty list rather
    // than an error.
    EXPECT_TRUE (parseFactoryPresets ("<presets><preset>").empty());
    // The preset inside is complete; the root's name alone rules it out.
    EXPECT_TRUE (parseFactoryPresets ("<banks><preset><name>x</name><state/></preset></banks>").empty());

    // Three entries: one complete, one without a name, one without a state. The incomplete ones
    // are dropped singly and do not spoil the good one. The parser does not insist on 24
    // parameters either, since the kept state has just one.
    const auto presets = parseFactoryPresets (
        "<presets><preset><name>kept</name><state><PARAM id=\"Dirt\" value=\"0.5\"/></state></preset>"
        "<preset><state/></preset><preset><name>no state</name></preset></presets>");
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].name, "kept");
    EXPECT_EQ (presets[0].state->getNumChildElements(), 1);
}

namespace
{
    // Takes the text out of a saved block by skipping the 8 header bytes and reading as many as
    // the length says, which leaves out the final zero. The block must hold at least the header.
    juce::String stateText (const juce::MemoryBlock& bytes)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        return juce::String::fromUTF8 (data + 8, (int) juce::ByteOrder::littleEndianInt (data + 4));
    }

    // Both kinds are saved with the same cutoff from a new instance, so two results differ by the
    // oscillator choice alone. The block owns its bytes and outlives the processor.
    juce::MemoryBlock savedWith (OscillatorKind kind)
    {
        GloamAudioProcessor processor;
        set (processor, "Cutoff", 700.0f);
        processor.oscillatorChoice.set (kind);
        return saved (processor);
    }
}

// The oscillator choice is saved only when smooth, as one attribute of the root: a
// plain state is the bytes it always was, whatever the instance chose before.
TEST (SavedOscillatorChoice, OnlySmoothAddsOneAttributeToTheRoot)
{
    GloamAudioProcessor untouched, wasSmooth;
    set (untouched, "Cutoff", 700.0f);
    set (wasSmooth, "Cutoff", 700.0f);
    wasSmooth.oscillatorChoice.set (OscillatorKind::smooth);
    wasSmooth.oscillatorChoice.set (OscillatorKind::plain);
    EXPECT_EQ (saved (wasSmooth), saved (untouched));

    const auto plainText = stateText (savedWith (OscillatorKind::plain));
    const auto smoothText = stateText (savedWith (OscillatorKind::smooth));
    EXPECT_FALSE (plainText.contains ("oscillators"));
    // Comparing the whole text, not just looking for the attribute, shows that nothing else in the
    // state depends on the choice.
    EXPECT_EQ (smoothText, plainText.replace ("<state>", "<state oscillators=\"smooth\">"));
}

// Restoring sets the choice from what the state holds: smooth when it says smooth,
// plain when it says nothing (every state of the plain sound, and every state written
// before the choice existed) or names something unknown. A refused blob changes nothing.
TEST (SavedOscillatorChoice, ARestoreSetsItFromTheStateAlone)
{
    // The argument is only the opening tag; the closing one is fixed, so it has to open a state
    // element.
    const auto withRoot = [] (const juce::String& root) { return blobOf (root + param ("Cutoff", "500") + "</state>"); };

    // Before is picked so that a wrong reading shows. The foreign root says plain and starts from
    // smooth, so smooth afterwards means it was ignored. The padded name starts from plain and
    // would end as smooth if blanks were trimmed.
    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        OscillatorKind before, after;
    };

    const Case cases[] {
        { "a smooth state", savedWith (OscillatorKind::smooth), OscillatorKind::plain, OscillatorKind::smooth },
        { "a plain state", savedWith (OscillatorKind::plain), OscillatorKind::smooth, OscillatorKind::plain },
        { "plain named", withRoot ("<state oscillators=\"plain\">"), OscillatorKind::smooth, OscillatorKind::plain },
        { "an unknown kind", withRoot ("<state oscillators=\"silky\">"), OscillatorKind::smooth, OscillatorKind::plain },
        { "the kind in other letters", withRoot ("<state oscillators=\"Smooth\">"), OscillatorKind::smooth, OscillatorKind::plain },
        { "the kind padded", withRoot ("<state oscillators=\" smooth\">"), OscillatorKind::plain, OscillatorKind::plain },
        { "an empty kind", withRoot ("<state oscillators=\"\">"), OscillatorKind::smooth, OscillatorKind::plain },
        { "the attribute on a parameter", blobOf ("<state><PARAM id=\"Cutoff\" value=\"500\" oscillators=\"smooth\"/></state>"),
          OscillatorKind::plain, OscillatorKind::plain },
        { "a foreign root", blobOf ("<other oscillators=\"plain\">" + param ("Cutoff", "500") + "</other>"),
          OscillatorKind::smooth, OscillatorKind::smooth },
        { "a damaged blob", [] { auto b = savedWith (OscillatorKind::plain); static_cast<char*> (b.getData())[0] = 'X'; return b; }(),
          OscillatorKind::smooth, OscillatorKind::smooth },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GloamAudioProcessor processor;
        processor.oscillatorChoice.set (c.before);
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (processor.oscillatorChoice.get(), c.after);

        // What is saved next says what the instance now plays, and nothing stale.
        EXPECT_EQ (stateText (saved (processor)).contains ("oscillators=\"smooth\""), c.after == OscillatorKind::smooth);
    }
}

TEST (SavedOscillatorChoice, RoundTripsWithTheValuesIntoAFreshInstance)
{
    GloamAudioProcessor source;
    set (source, "Unison", 9.0f);
    set (source, "Shape", 0.35f);
    source.oscillatorChoice.set (OscillatorKind::smooth);
    const auto bytes = saved (source);

    GloamAudioProcessor restored;
    restored.setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_EQ (restored.oscillatorChoice.get(), OscillatorKind::smooth);
    // The choice and the values travel in the same block, so restoring one must not disturb the
    // other.
    EXPECT_EQ (valuesOf (restored), valuesOf (source));
    EXPECT_EQ (saved (restored), bytes);

    // The choice is not a 25th parameter.
    EXPECT_EQ (restored.getParameters().size(), 24);
}

// A factory preset holds parameter values only: loading one leaves the oscillators as
// the user chose them, and a plain instance's preset states stay what they were.
TEST (SavedOscillatorChoice, PresetsLeaveItAsTheUserSetIt)
{
    for (const auto kind : { OscillatorKind::plain, OscillatorKind::smooth })
    {
        SCOPED_TRACE (OscillatorChoice::nameOf (kind).toStdString());
        GloamAudioProcessor processor;
        processor.oscillatorChoice.set (kind);

        for (int number = 1; number <= 8; ++number)
        {
            // All eight are loaded in turn into the same instance, so the choice has to survive
            // every load and not just the first.
            processor.setCurrentProgram (number);
            EXPECT_EQ (processor.oscillatorChoice.get(), kind) << "preset " << number;
            expectSameValues (valuesOf (processor), presetValues (number));
        }
    }
}
