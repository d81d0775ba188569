// MIDI controllers bound to parameters, in-process: what a bound controller does to its
// parameter and what the host hears of it, learning, the bindings in the saved state, the
// user's defaults file, and the table crossing threads.

#include "ScratchConfigHome.h"
#include "TestHelpers.h"
#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
    using Bindings = MidiControllerBindings;

    constexpr int blockSize = 256;

    /** Counts what a host is told of one parameter's changes (the wrappers hear the same). */
    struct HostEar : juce::AudioProcessorListener
    {
        explicit HostEar (int index) : watched (index) {}

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (index == watched)
            {
                ++changes;
                lastValue = value;
            }
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        const int watched;
        std::atomic<int> changes { 0 };
        std::atomic<float> lastValue { -1.0f };
    };

    class MidiLearn : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            processor.setPlayConfigDetails (0, 2, 48000.0, blockSize);
            processor.prepareToPlay (48000.0, blockSize);
        }

        int indexOf (const juce::String& id) { return processor.midiBindings.parameterIndexOf (id); }
        juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.parameters.getParameter (id); }
        float plain (const juce::String& id) { return processor.parameters.getRawParameterValue (id)->load(); }

        void bind (int source, const juce::String& id) { processor.midiBindings.bind (source, indexOf (id)); }

        /** One block with these events, all at sample 0 unless placed. */
        void play (std::initializer_list<juce::MidiMessage> messages)
        {
            juce::MidiBuffer midi;
            int position = 0;

            for (const auto& message : messages)
                midi.addEvent (message, position++ % blockSize);

            play (midi);
        }

        void play (const juce::MidiBuffer& midi)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            auto copy = midi;
            processor.processBlock (buffer, copy);
        }

        static juce::MidiMessage cc (int number, int value, int channel = 1)
        {
            return juce::MidiMessage::controllerEvent (channel, number, value);
        }

        GloamAudioProcessor processor;
    };

    juce::MemoryBlock saved (GloamAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    juce::String stateText (const juce::MemoryBlock& state)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9);
    }

    juce::MemoryBlock blobOf (const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        return block;
    }

    /** The bindings as "source=ID" texts, in the order of the sources. */
    std::vector<juce::String> bindingsOf (const Bindings& bindings)
    {
        std::vector<juce::String> texts;

        for (const auto& [source, parameter] : bindings.all())
            texts.push_back (Bindings::sourceText (source) + "=" + bindings.parameterID (parameter));

        return texts;
    }
}

//==============================================================================
// Out of the box no controller moves anything: a song full of controllers plays and
// saves as it always has.
TEST_F (MidiLearn, NothingIsBoundOutOfTheBoxAndControllersChangeNothing)
{
    EXPECT_TRUE (processor.midiBindings.all().empty());
    const auto before = saved (processor);
    EXPECT_FALSE (stateText (before).contains (Bindings::elementTag));

    // The same seeded note with every controller but the pedals and the channel-mode
    // messages, and channel pressure, or with program changes in their places: events
    // that the voices leave alone, and at which the synthesiser splits its rendering as
    // at any event.
    const auto renderNote = [] (bool withControllers)
    {
        GloamAudioProcessor fresh;
        fresh.prepareToPlay (48000.0, blockSize);
        fresh.seedDetuneRandom (5);
        juce::AudioBuffer<float> output (2, 8 * blockSize), buffer (2, blockSize);

        for (int block = 0; block < 8; ++block)
        {
            juce::MidiBuffer midi;

            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);

            for (int number = 0; number < 120; ++number)
                if (Bindings::isBindable (number))
                    midi.addEvent (withControllers ? cc (number, (number * 37 + block * 11) % 128)
                                                   : juce::MidiMessage::programChange (1, number),
                                   (number * 2) % blockSize);

            midi.addEvent (withControllers ? juce::MidiMessage::channelPressureChange (1, 99)
                                           : juce::MidiMessage::programChange (1, 0),
                           200);

            fresh.processBlock (buffer, midi);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, block * blockSize, buffer, channel, 0, blockSize);
        }

        EXPECT_EQ (saved (fresh), [] { GloamAudioProcessor untouched; return saved (untouched); }());
        return output;
    };

    const auto plain = renderNote (false);
    const auto withControllers = renderNote (true);
    ASSERT_GT (plain.getRMSLevel (0, 0, plain.getNumSamples()), 1.0e-3f);

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (std::memcmp (plain.getReadPointer (channel), withControllers.getReadPointer (channel),
                                sizeof (float) * (size_t) plain.getNumSamples()), 0);
}

// A controller's 0 to 127 is the parameter's whole normalised range: the skew and the
// snapping of the parameter apply, and channel pressure moves its parameter the same way.
TEST_F (MidiLearn, ABoundControllerCoversTheParameterThroughItsNormalisedRange)
{
    struct Case
    {
        int source;
        const char* id;
        int value;
        float expected; // in the parameter's own units; NaN: the normalised value through the range
    };

    const auto throughRange = std::nanf ("");
    const Case cases[] {
        { 74, "Cutoff", 0, 50.0f },
        { 74, "Cutoff", 127, 20000.0f },
        { 74, "Cutoff", 64, throughRange }, // about 700 Hz through the skew
        { 7, "Master", 0, -12.0f },
        { 7, "Master", 127, 3.0f },
        { 1, "Unison", 64, throughRange },  // snapped to a whole number of voices
        { 100, "Amplitude.Release", 90, throughRange },
        { Bindings::channelPressure, "Dirt", 127, 1.0f },
        { Bindings::channelPressure, "Dirt", 51, throughRange },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " from " + Bindings::describeSource (c.source) + " at " + juce::String (c.value));
        bind (c.source, c.id);
        play ({ c.source == Bindings::channelPressure ? juce::MidiMessage::channelPressureChange (3, c.value)
                                                      : cc (c.source, c.value, 5) });

        const auto& range = parameter (c.id).getNormalisableRange();
        const auto expected = std::isnan (c.expected) ? range.snapToLegalValue (range.convertFrom0to1 ((float) c.value / 127.0f))
                                                      : c.expected;
        EXPECT_NEAR (plain (c.id), expected, 1.0e-3f * juce::jmax (1.0f, std::abs (expected)));
    }

    EXPECT_NEAR (plain ("Cutoff"), 50.0f + 19950.0f * std::pow (64.0f / 127.0f, 5.0f), 1.0f) << "the skew, not the middle";
    EXPECT_EQ (plain ("Unison"), std::round (plain ("Unison")));
}

// A 14-bit controller (CC n, then CC n + 32) moves its parameter in 16384 steps; once the
// pair is seen the coarse half alone resets the fine half to 0. Without the pairing, and
// for controllers from 32 on whose coarse half moves nothing, CC n + 32 is a controller of
// its own.
TEST_F (MidiLearn, FourteenBitPairsMoveTheirParameterInFineSteps)
{
    bind (1, "DelayTime");
    bind (40, "DelayMix");
    // Where a normalised value puts a parameter, on its own grid.
    const auto at = [&] (const char* id, float normalised) { return parameter (id).convertFrom0to1 (normalised); };

    play ({ cc (1, 64), cc (33, 1) });
    EXPECT_FLOAT_EQ (plain ("DelayTime"), at ("DelayTime", (64.0f * 128.0f + 1.0f) / 16383.0f));
    EXPECT_NE (plain ("DelayTime"), at ("DelayTime", 64.0f / 127.0f)) << "finer than the coarse half alone";

    play ({ cc (33, 100) }); // the fine half alone, once the pair is known
    EXPECT_FLOAT_EQ (plain ("DelayTime"), at ("DelayTime", (64.0f * 128.0f + 100.0f) / 16383.0f));

    play ({ cc (1, 127) });  // the coarse half alone: the fine half goes back to 0
    EXPECT_FLOAT_EQ (plain ("DelayTime"), at ("DelayTime", 127.0f * 128.0f / 16383.0f));

    play ({ cc (1, 127), cc (33, 127) });
    EXPECT_FLOAT_EQ (plain ("DelayTime"), 2000.0f);

    // CC 40 is the fine half of CC 8, which moves nothing: it is a controller of its own.
    play ({ cc (8, 3), cc (40, 127) });
    EXPECT_FLOAT_EQ (plain ("DelayMix"), 1.0f);

    // A new binding of CC 1 starts as a 7-bit controller again.
    bind (1, "FilterEnv");
    bind (33, "Space");
    play ({ cc (33, 127) });
    EXPECT_FLOAT_EQ (plain ("Space"), 1.0f);
    play ({ cc (1, 127) });
    EXPECT_FLOAT_EQ (plain ("FilterEnv"), 1.0f);
}

// The pedals that hold notes, the channel-mode messages and the pitch wheel keep their
// meaning: they can be neither bound nor learnt.
TEST_F (MidiLearn, PedalsChannelModeMessagesAndThePitchWheelAreNeverBoundOrLearnt)
{
    for (const auto source : { 64, 66, 120, 121, 123, 127, 129, -1 })
    {
        SCOPED_TRACE (source);
        EXPECT_FALSE (Bindings::isBindable (source));
        EXPECT_EQ (processor.midiBindings.bind (source, indexOf ("Cutoff")), Bindings::none);
        EXPECT_EQ (processor.midiBindings.parameterFor (source), Bindings::none);
    }

    for (const auto source : { 0, 1, 32, 63, 65, 67, 119, Bindings::channelPressure })
        EXPECT_TRUE (Bindings::isBindable (source)) << source;

    processor.midiBindings.startLearning();
    play ({ cc (64, 127), cc (66, 0), cc (123, 0), juce::MidiMessage::pitchWheel (1, 12000),
            juce::MidiMessage::aftertouchChange (1, 60, 90) });
    EXPECT_EQ (processor.midiBindings.learntSource(), Bindings::none);
    EXPECT_TRUE (processor.midiBindings.all().empty());
}

// Learning reports the first bindable controller seen after it started; the fine half of
// a 14-bit pair is reported as its coarse half, even across blocks.
TEST_F (MidiLearn, LearningReportsTheFirstBindableControllerSeen)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<juce::MidiMessage>> blocks;  // before learning starts, then after
        int expected;
    };

    const Case cases[] {
        { "one controller", { {}, { cc (74, 3) } }, 74 },
        { "the first of two", { {}, { cc (71, 3), cc (74, 3) } }, 71 },
        { "pressure", { {}, { juce::MidiMessage::channelPressureChange (2, 40), cc (10, 0) } }, Bindings::channelPressure },
        { "past the pedals", { {}, { cc (64, 127), cc (5, 9) } }, 5 },
        { "a pair", { {}, { cc (2, 1), cc (34, 1) } }, 2 },
        { "a fine half after its coarse half of the block before", { { cc (3, 1) }, { cc (35, 1) } }, 3 },
        { "a controller 32 to 63 on its own", { {}, { cc (50, 1) } }, 50 },
        { "nothing", { {}, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 99) } }, Bindings::none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GloamAudioProcessor fresh;
        fresh.prepareToPlay (48000.0, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (size_t b = 0; b < c.blocks.size(); ++b)
        {
            if (b == 1)
                fresh.midiBindings.startLearning();

            juce::MidiBuffer midi;
            int position = 0;

            for (const auto& message : c.blocks[b])
                midi.addEvent (message, position++);

            fresh.processBlock (buffer, midi);
        }

        EXPECT_EQ (fresh.midiBindings.learntSource(), c.expected);
        fresh.midiBindings.stopLearning();
        EXPECT_EQ (fresh.midiBindings.learntSource(), Bindings::none);
    }
}

// Each source moves one parameter and each parameter follows one source: a source bound
// anew leaves its old parameter, which bind() names, and a parameter bound anew lets its
// old source go.
TEST_F (MidiLearn, BindingMovesASourceOverAndNamesTheParameterThatLostIt)
{
    auto& bindings = processor.midiBindings;
    EXPECT_EQ (bindings.bind (74, indexOf ("Cutoff")), Bindings::none);
    EXPECT_EQ (bindings.bind (74, indexOf ("Resonance")), indexOf ("Cutoff"));
    EXPECT_EQ (bindingsOf (bindings), std::vector<juce::String> { "74=Resonance" });

    EXPECT_EQ (bindings.bind (71, indexOf ("Resonance")), Bindings::none);
    EXPECT_EQ (bindingsOf (bindings), std::vector<juce::String> { "71=Resonance" });
    EXPECT_EQ (bindings.sourceFor (indexOf ("Resonance")), 71);
    EXPECT_EQ (bindings.sourceFor (indexOf ("Cutoff")), Bindings::none);

    const auto before = bindings.changeCount();
    EXPECT_EQ (bindings.bind (71, 24), Bindings::none) << "there is no parameter 24";
    EXPECT_EQ (bindings.bind (71, Bindings::none), Bindings::none);
    EXPECT_EQ (bindings.changeCount(), before);

    bindings.forgetParameter (indexOf ("Resonance"));
    EXPECT_TRUE (bindings.all().empty());
    EXPECT_GT (bindings.changeCount(), before);
}

// However many messages a block holds, the parameter takes the last value and the host
// hears one change; unchanged values are not sent again.
TEST_F (MidiLearn, AFloodEndsAtTheLastValueWithOneChangeForTheHost)
{
    bind (74, "Cutoff");
    bind (Bindings::channelPressure, "Dirt");
    HostEar ear (indexOf ("Cutoff"));
    processor.addListener (&ear);

    juce::MidiBuffer flood;

    for (int i = 0; i < 6000; ++i)
    {
        flood.addEvent (cc (74, i % 128, 1 + i % 16), i % blockSize);
        flood.addEvent (cc (i % 120, 1 + i % 100), i % blockSize);
        flood.addEvent (juce::MidiMessage::channelPressureChange (1, i % 128), i % blockSize);
    }

    flood.addEvent (cc (74, 20), blockSize - 1);
    play (flood);
    EXPECT_FLOAT_EQ (plain ("Cutoff"), parameter ("Cutoff").convertFrom0to1 (20.0f / 127.0f));
    EXPECT_EQ (ear.changes.load(), 1);
    EXPECT_FLOAT_EQ (ear.lastValue.load(), 20.0f / 127.0f);

    play ({ cc (74, 20), cc (74, 20) });
    EXPECT_EQ (ear.changes.load(), 1) << "the same value again is no change";

    processor.removeListener (&ear);
}

//==============================================================================
// Bindings are saved only when there are some: a state without them is the bytes it
// always was, whatever was bound and forgotten before.
TEST (SavedMidiBindings, AreWrittenOnlyWhenAnyIsBoundAfterTheParameters)
{
    GloamAudioProcessor untouched, forgotten;
    forgotten.midiBindings.bind (74, 4);
    forgotten.midiBindings.clear();
    EXPECT_EQ (saved (forgotten), saved (untouched));

    GloamAudioProcessor bound;
    bound.midiBindings.bind (74, bound.midiBindings.parameterIndexOf ("Cutoff"));
    bound.midiBindings.bind (Bindings::channelPressure, bound.midiBindings.parameterIndexOf ("Dirt"));
    bound.midiBindings.bind (1, bound.midiBindings.parameterIndexOf ("Amplitude.Release"));

    const auto plainText = stateText (saved (untouched));
    const auto boundText = stateText (saved (bound));
    EXPECT_EQ (boundText, plainText.replace ("</state>", "<MidiBindings><Binding controller=\"1\" parameter=\"Amplitude.Release\"/>"
                                                         "<Binding controller=\"74\" parameter=\"Cutoff\"/>"
                                                         "<Binding controller=\"pressure\" parameter=\"Dirt\"/>"
                                                         "</MidiBindings></state>"));
}

TEST (SavedMidiBindings, RoundTripIntoAFreshInstanceWithTheValuesAndTheOscillators)
{
    GloamAudioProcessor source;
    source.midiBindings.bind (74, source.midiBindings.parameterIndexOf ("Cutoff"));
    source.midiBindings.bind (11, source.midiBindings.parameterIndexOf ("Master"));
    source.oscillatorChoice.set (OscillatorKind::smooth);
    source.parameters.getParameter ("Shape")->setValueNotifyingHost (0.4f);
    const auto bytes = saved (source);

    GloamAudioProcessor restored;
    restored.setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_EQ (bindingsOf (restored.midiBindings), (std::vector<juce::String> { "11=Master", "74=Cutoff" }));
    EXPECT_EQ (restored.oscillatorChoice.get(), OscillatorKind::smooth);
    EXPECT_FLOAT_EQ (restored.parameters.getParameter ("Shape")->getValue(), source.parameters.getParameter ("Shape")->getValue());
    EXPECT_EQ (saved (restored), bytes) << "the bindings must not ride along in the parameter store's tree";
}

// Restoring sets the bindings to what the state holds: none when it holds none (every
// state of 2.0.0), and of its bindings those that can be used, the others skipped while
// the rest of the state restores. A factory preset leaves them alone.
TEST (SavedMidiBindings, ARestoreKeepsTheUsableBindingsAndSkipsTheRest)
{
    const auto stateWith = [] (const juce::String& bindings)
    {
        return blobOf ("<state><PARAM id=\"Cutoff\" value=\"500\"/>" + bindings + "</state>");
    };
    const auto binding = [] (const juce::String& controller, const juce::String& parameter)
    {
        return "<Binding controller=\"" + controller + "\" parameter=\"" + parameter + "\"/>";
    };
    const auto list = [] (const juce::String& children) { return "<MidiBindings>" + children + "</MidiBindings>"; };

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        std::vector<juce::String> expected;
    };

    const Case cases[] {
        { "none", stateWith (""), {} },
        { "a good one", stateWith (list (binding ("74", "Cutoff"))), { "74=Cutoff" } },
        { "an unknown parameter", stateWith (list (binding ("74", "Wobble") + binding ("1", "Dirt"))), { "1=Dirt" } },
        { "a parameter in other letters", stateWith (list (binding ("74", "cutoff"))), {} },
        { "controllers outside 0-127", stateWith (list (binding ("128", "Cutoff") + binding ("-1", "Dirt") + binding ("5", "Space"))),
          { "5=Space" } },
        { "controllers written otherwise", stateWith (list (binding ("074", "Cutoff") + binding (" 7", "Dirt") + binding ("0x10", "Space")
                                                           + binding ("Pressure", "Shape") + binding ("", "Master"))),
          {} },
        { "the pedals and channel mode", stateWith (list (binding ("64", "Cutoff") + binding ("66", "Dirt") + binding ("120", "Space"))),
          {} },
        { "a controller twice", stateWith (list (binding ("74", "Cutoff") + binding ("74", "Dirt"))), { "74=Cutoff" } },
        { "a parameter twice", stateWith (list (binding ("74", "Cutoff") + binding ("71", "Cutoff"))), { "74=Cutoff" } },
        { "attributes missing", stateWith (list ("<Binding controller=\"3\"/><Binding parameter=\"Dirt\"/>" + binding ("9", "Space"))),
          { "9=Space" } },
        { "other elements among them", stateWith (list ("<Other controller=\"3\" parameter=\"Dirt\"/>" + binding ("9", "Space"))),
          { "9=Space" } },
        { "a second list", stateWith (list (binding ("9", "Space")) + list (binding ("3", "Dirt"))), { "9=Space" } },
        { "a list inside a parameter", blobOf ("<state><PARAM id=\"Cutoff\" value=\"500\">" + list (binding ("3", "Dirt")) + "</PARAM></state>"),
          {} },
        { "pressure", stateWith (list (binding ("pressure", "Dirt"))), { "pressure=Dirt" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GloamAudioProcessor processor;
        processor.midiBindings.bind (2, 0);
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (bindingsOf (processor.midiBindings), c.expected);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("Cutoff")->load(), 500.0f) << "the rest restores";

        processor.setCurrentProgram (3);
        EXPECT_EQ (bindingsOf (processor.midiBindings), c.expected) << "a preset holds no bindings";
    }

    // A blob that is refused changes nothing.
    GloamAudioProcessor processor;
    processor.midiBindings.bind (2, 0);
    auto damaged = stateWith ("");
    static_cast<char*> (damaged.getData())[0] = 'X';
    processor.setStateInformation (damaged.getData(), (int) damaged.getSize());
    EXPECT_EQ (bindingsOf (processor.midiBindings), std::vector<juce::String> { "2=Unison" });
}

// A version that knows no bindings (2.0.0 restored through the framework alone) reads a
// state with bindings as the same parameter values.
TEST (SavedMidiBindings, AReaderThatKnowsNoBindingsRestoresTheSameValues)
{
    GloamAudioProcessor source;
    source.setCurrentProgram (5);
    source.midiBindings.bind (74, source.midiBindings.parameterIndexOf ("Cutoff"));
    const auto bytes = saved (source);

    GloamAudioProcessor older;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->hasTagName (older.parameters.state.getType().toString()));
    older.parameters.replaceState (juce::ValueTree::fromXml (*xml));

    for (auto* p : source.getParameters())
    {
        const auto& id = dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID;
        EXPECT_FLOAT_EQ (older.parameters.getRawParameterValue (id)->load(), source.parameters.getRawParameterValue (id)->load()) << id;
    }
}

//==============================================================================
// "Save as my default bindings" writes $XDG_CONFIG_HOME/Gloam2 (or ~/.config/Gloam2);
// a new instance of the plug-in starts from it. A file that is damaged, foreign or too
// large binds nothing; unusable entries in it are skipped.
TEST (UserDefaultBindings, AreSavedUnderTheConfigHomeAndRestoredFromIt)
{
    const ScratchConfigHome home;
    EXPECT_EQ (Bindings::userDefaultsFile(), home.directory.getChildFile ("Gloam2/midi-bindings.xml"));

    GloamAudioProcessor source;
    source.midiBindings.bind (74, source.midiBindings.parameterIndexOf ("Cutoff"));
    source.midiBindings.bind (Bindings::channelPressure, source.midiBindings.parameterIndexOf ("Dirt"));
    ASSERT_TRUE (source.midiBindings.saveAsUserDefaults());

    GloamAudioProcessor fresh;
    fresh.midiBindings.restoreUserDefaults();
    EXPECT_EQ (bindingsOf (fresh.midiBindings), (std::vector<juce::String> { "74=Cutoff", "pressure=Dirt" }));

    // Saving with nothing bound leaves no defaults.
    GloamAudioProcessor empty;
    ASSERT_TRUE (empty.midiBindings.saveAsUserDefaults());
    fresh.midiBindings.restoreUserDefaults();
    EXPECT_TRUE (fresh.midiBindings.all().empty());

    const auto file = Bindings::userDefaultsFile();
    const std::pair<const char*, std::string> damaged[] {
        { "not XML", "this is no file of bindings" },
        { "cut off", "<MidiBindings><Binding controller=\"74\" parameter=\"Cutoff\"/>" },
        { "a foreign root", "<state><Binding controller=\"74\" parameter=\"Cutoff\"/></state>" },
        { "a document type", "<!DOCTYPE x [<!ENTITY e \"74\">]><MidiBindings><Binding controller=\"&e;\" parameter=\"Cutoff\"/></MidiBindings>" },
        { "too large", "<MidiBindings>" + std::string (1200000, ' ') + "<Binding controller=\"74\" parameter=\"Cutoff\"/></MidiBindings>" },
        { "empty", "" },
    };

    for (const auto& [what, text] : damaged)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        fresh.midiBindings.bind (3, 3);
        fresh.midiBindings.restoreUserDefaults();
        EXPECT_TRUE (fresh.midiBindings.all().empty());
    }

    ASSERT_TRUE (file.replaceWithText ("<MidiBindings><Binding controller=\"200\" parameter=\"Cutoff\"/>"
                                       "<Binding controller=\"7\" parameter=\"Nothing\"/>"
                                       "<Binding controller=\"7\" parameter=\"Master\"/></MidiBindings>"));
    fresh.midiBindings.restoreUserDefaults();
    EXPECT_EQ (bindingsOf (fresh.midiBindings), std::vector<juce::String> { "7=Master" });

    // A directory, or a pipe that no one writes, in the file's place binds nothing and
    // does not wait.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    fresh.midiBindings.bind (3, 3);
    fresh.midiBindings.restoreUserDefaults();
    EXPECT_TRUE (fresh.midiBindings.all().empty());
}

//==============================================================================
// The table crosses threads: the audio thread reads it for every controller while the
// message thread binds, forgets, learns and restores states (ThreadSanitizer runs this).
TEST (MidiLearnConcurrency, BindingWhileTheAudioThreadPlaysControllers)
{
    GloamAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    std::atomic<bool> done { false };

    juce::MemoryBlock withBindings, withoutBindings;
    processor.midiBindings.bind (74, 4);
    processor.getStateInformation (withBindings);
    processor.midiBindings.clear();
    processor.getStateInformation (withoutBindings);

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.ensureSize (8192);

        for (int block = 0; ! done.load(); ++block)
        {
            midi.clear();

            for (int i = 0; i < 200; ++i)
                midi.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, (block + i) % 128, i % 128), i % 64);

            midi.addEvent (juce::MidiMessage::channelPressureChange (1, block % 128), 10);
            processor.processBlock (buffer, midi);
        }
    });

    for (int round = 0; round < 400; ++round)
    {
        auto& bindings = processor.midiBindings;
        bindings.bind (round % 128, round % 24);
        bindings.bind (Bindings::channelPressure, (round * 7) % 24);

        if (round % 5 == 0)
            bindings.forgetParameter (round % 24);

        if (round % 7 == 0)
        {
            bindings.startLearning();
            (void) bindings.learntSource();
            bindings.stopLearning();
        }

        if (round % 11 == 0)
        {
            const auto& state = round % 22 == 0 ? withBindings : withoutBindings;
            processor.setStateInformation (state.getData(), (int) state.getSize());
        }

        if (round % 13 == 0)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
        }

        std::this_thread::sleep_for (std::chrono::microseconds (50));
    }

    done = true;
    audio.join();

    // Whatever the order, each parameter follows one source at most.
    std::vector<int> sourcesPerParameter (24, 0);

    for (const auto& binding : processor.midiBindings.all())
        ++sourcesPerParameter[(size_t) binding.second];

    for (auto count : sourcesPerParameter)
        EXPECT_LE (count, 1);
}
