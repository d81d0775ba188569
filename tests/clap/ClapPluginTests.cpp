// The built Gloam2.clap as a CLAP host sees it, through the test host (ClapHost.h): its
// identity and ports, the 24 parameters, parameter events inside blocks, the state and the
// crafted states of the reliability tests, activation and instance cycles, and a host
// that calls out of order. Every test also fails when the plug-in calls a host function
// on a thread its rule forbids (ClapFixture).

#include "ClapTestSupport.h"

#include "processor/GloamAudioProcessor.h"
#include "HostileState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <fstream>
#include <set>

using namespace ClapTests;
using ClapHost::Scheduled;

namespace
{
    /** The plug-in's own parameters in layout order, from a processor made in-process:
        what the CLAP host must see. */
    struct Reference
    {
        GloamAudioProcessor processor;

        std::vector<juce::RangedAudioParameter*> parameters()
        {
            std::vector<juce::RangedAudioParameter*> result;

            for (auto* parameter : processor.getParameters())
                result.push_back (dynamic_cast<juce::RangedAudioParameter*> (parameter));

            return result;
        }

        /** The names of a parameter's groups, outermost first, joined by "/". */
        std::string groupsOf (juce::AudioProcessorParameter* parameter)
        {
            juce::StringArray names;

            for (const auto* group : processor.getParameterTree().getGroupsForParameter (parameter))
                names.add (group->getName());

            return names.joinIntoString ("/").toStdString();
        }
    };

    std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const uint8_t*> (block.getData());
        return { data, data + block.getSize() };
    }

    std::vector<Scheduled> noteAt (uint32_t on, uint32_t off, int16_t key = 69, double velocity = 0.8)
    {
        return { { Scheduled::Kind::noteOn, on, key, velocity }, { Scheduled::Kind::noteOff, off, key, 0.0 } };
    }

    std::string textOf (const ClapHost::Plugin& plugin, clap_id id, double value)
    {
        char text[256] {};
        return plugin.params->value_to_text (plugin.plugin, id, value, text, sizeof (text)) ? text : "(refused)";
    }

    /** Sets parameters while the instance is inactive, as a host does: a flush on the main thread. */
    void flushValues (ClapHost::Plugin& plugin, const std::vector<std::pair<clap_id, double>>& values)
    {
        ClapHost::InputEvents in;
        ClapHost::OutputEvents out;

        for (const auto& [id, value] : values)
            in.paramValue (0, id, value);

        plugin.params->flush (plugin.plugin, in.clap(), out.clap());
    }

    using ClapParameters = ClapFixture;
    using ClapPorts = ClapFixture;
    using ClapState = ClapFixture;
    using ClapLifecycle = ClapFixture;
    using ClapBadInput = ClapFixture;
}

//==============================================================================
TEST (ClapModule, EntryAndFactoryDescribeOneInstrument)
{
    auto& loaded = module();
    ASSERT_TRUE (loaded.error.empty()) << loaded.error;
    EXPECT_TRUE (clap_version_is_compatible (loaded.entry->clap_version));
    ASSERT_EQ (loaded.factory->get_plugin_count (loaded.factory), 1u);
    EXPECT_EQ (loaded.entry->get_factory ("clap.no-such-factory"), nullptr);

    const auto* descriptor = loaded.factory->get_plugin_descriptor (loaded.factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_STREQ (descriptor->name, "Gloam2");
    EXPECT_STREQ (descriptor->vendor, "Brennow");
    EXPECT_STREQ (descriptor->version, GLOAM_VERSION_STRING);
    EXPECT_STREQ (descriptor->description, "Gloam2");

    // The reverse-DNS name the AppStream metadata already gives the product.
    std::ifstream metainfo (GLOAM_METAINFO_TEMPLATE);
    const std::string text ((std::istreambuf_iterator<char> (metainfo)), std::istreambuf_iterator<char>());
    EXPECT_NE (text.find (std::string ("<id>") + descriptor->id + "</id>"), std::string::npos) << descriptor->id;
    EXPECT_STREQ (descriptor->id, "example.brennow.gloam2");

    std::vector<std::string> features;

    for (auto* const* feature = descriptor->features; feature != nullptr && *feature != nullptr; ++feature)
        features.emplace_back (*feature);

    EXPECT_EQ (features, (std::vector<std::string> { CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER,
                                                    CLAP_PLUGIN_FEATURE_STEREO }));

    ClapHost::Host host;
    EXPECT_EQ (loaded.factory->create_plugin (loaded.factory, host.clap(), "example.brennow.other"), nullptr);
}

// A host scans a module by loading it, reading its descriptor and unloading it, then
// loads it again to play it.
TEST (ClapModule, PlaysAfterAScanThatUnloadedIt)
{
    {
        ClapHost::Module scan (GLOAM_CLAP_MODULE);
        ASSERT_TRUE (scan.error.empty()) << scan.error;
        ASSERT_EQ (scan.factory->get_plugin_count (scan.factory), 1u);
    }

    ClapHost::Module loaded (GLOAM_CLAP_MODULE);
    ASSERT_TRUE (loaded.error.empty()) << loaded.error;
    ClapHost::Host host;

    {
        ClapHost::Plugin plugin (loaded, host);
        ASSERT_NE (plugin.plugin, nullptr);
        ASSERT_TRUE (plugin.activate (44100.0, 1, 512));
        const auto out = ClapHost::render (plugin, noteAt (0, 4000), 8192, 512);
        EXPECT_GT (peak (out, 8192, 0, 0, 8192), 0.01f);
    }

    expectCleanRecord (host, false);
}

TEST_F (ClapPorts, OneStereoOutputAndANoteInputForClapNotesAndMidi)
{
    ASSERT_NE (plugin->audioPorts, nullptr);
    EXPECT_EQ (plugin->audioPorts->count (plugin->plugin, true), 0u);
    ASSERT_EQ (plugin->audioPorts->count (plugin->plugin, false), 1u);

    clap_audio_port_info audio {};
    ASSERT_TRUE (plugin->audioPorts->get (plugin->plugin, 0, false, &audio));
    EXPECT_STREQ (audio.name, "Output");
    EXPECT_EQ (audio.channel_count, 2u);
    EXPECT_STREQ (audio.port_type, CLAP_PORT_STEREO);
    EXPECT_TRUE ((audio.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0);

    ASSERT_NE (plugin->notePorts, nullptr);
    EXPECT_EQ (plugin->notePorts->count (plugin->plugin, false), 0u);
    ASSERT_EQ (plugin->notePorts->count (plugin->plugin, true), 1u);

    clap_note_port_info notes {};
    ASSERT_TRUE (plugin->notePorts->get (plugin->plugin, 0, true, &notes));
    EXPECT_EQ (notes.supported_dialects, (uint32_t) (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));
    EXPECT_EQ (notes.preferred_dialect, (uint32_t) CLAP_NOTE_DIALECT_CLAP);

    // The polyphony, which a host reads while the instance is active.
    activate();
    ASSERT_NE (plugin->voiceInfo, nullptr);
    clap_voice_info voices {};
    ASSERT_TRUE (plugin->voiceInfo->get (plugin->plugin, &voices));
    EXPECT_EQ (voices.voice_count, 8u);
    EXPECT_EQ (voices.voice_capacity, 8u);
    EXPECT_EQ (voices.flags, 0u) << "a repeated key replaces its note";

    ASSERT_NE (plugin->tail, nullptr);
    EXPECT_EQ (plugin->tail->get (plugin->plugin), 5u * 48000u);
}

//==============================================================================
TEST_F (ClapParameters, IdsAreTheCommittedOnesInLayoutOrder)
{
    const auto infos = plugin->parameterInfos();
    const auto& committed = committedIds();
    ASSERT_EQ (committed.size(), 24u);
    ASSERT_EQ (infos.size(), committed.size());

    Reference reference;
    const auto parameters = reference.parameters();

    for (size_t i = 0; i < infos.size(); ++i)
    {
        EXPECT_EQ (infos[i].id, committed[i].second) << committed[i].first;
        EXPECT_EQ (parameters[i]->paramID.toStdString(), committed[i].first) << "the table's order is the layout's";
    }
}

TEST_F (ClapParameters, RangesDefaultsNamesAndGroupsAreThePlugInsOwn)
{
    Reference reference;
    const auto parameters = reference.parameters();
    const auto infos = plugin->parameterInfos();
    ASSERT_EQ (infos.size(), parameters.size());

    for (size_t i = 0; i < infos.size(); ++i)
    {
        const auto& info = infos[i];
        const auto* expected = parameters[i];
        const auto range = expected->getNormalisableRange();
        SCOPED_TRACE (expected->paramID.toStdString());

        EXPECT_EQ (info.name, expected->getName (CLAP_NAME_SIZE).toStdString());
        EXPECT_EQ (info.module, reference.groupsOf (parameters[i]));
        EXPECT_DOUBLE_EQ (info.min_value, range.start) << "in the parameter's own units";
        EXPECT_DOUBLE_EQ (info.max_value, range.end);
        EXPECT_NEAR (info.default_value, expected->convertFrom0to1 (expected->getDefaultValue()), 1e-4 * (range.end - range.start));
        EXPECT_NEAR (plugin->value (info.id), info.default_value, 1e-4 * (range.end - range.start));
        EXPECT_EQ (info.flags, (uint32_t) CLAP_PARAM_IS_AUTOMATABLE);
    }

    EXPECT_EQ (infos[4].module, std::string ("Oscillator"));
    EXPECT_EQ (infos[15].module, std::string ("Amp Env"));
    EXPECT_EQ (infos[23].module, std::string());
    EXPECT_DOUBLE_EQ (infos[4].min_value, 50.0);
    EXPECT_DOUBLE_EQ (infos[4].max_value, 20000.0);
}

// Texts as the plug-in writes them, and back: a host shows a value and reads what the user
// typed. (ClapAgainstVst3 checks that the VST3 shows the same texts.)
TEST_F (ClapParameters, ValueToTextAndBack)
{
    Reference reference;
    const auto parameters = reference.parameters();
    const auto infos = plugin->parameterInfos();

    for (size_t i = 0; i < infos.size(); ++i)
    {
        const auto& info = infos[i];
        SCOPED_TRACE (info.name);

        for (const auto fraction : { 0.0, 0.1, 0.37, 0.5, 0.9, 1.0 })
        {
            const auto value = parameters[i]->convertFrom0to1 ((float) fraction);
            const auto text = textOf (*plugin, info.id, value);
            EXPECT_EQ (text, parameters[i]->getText ((float) fraction, 256).toStdString());

            double back = 0.0;
            ASSERT_TRUE (plugin->params->text_to_value (plugin->plugin, info.id, text.c_str(), &back));
            EXPECT_GE (back, info.min_value);
            EXPECT_LE (back, info.max_value);
            EXPECT_EQ (textOf (*plugin, info.id, back), text) << "the text reads back as the value it shows";
        }

        // Text that is no number gives a value in range; "nan" gives the default.
        double typed = -1.0;
        ASSERT_TRUE (plugin->params->text_to_value (plugin->plugin, info.id, "nan", &typed));
        EXPECT_NEAR (typed, info.default_value, 1e-4 * (info.max_value - info.min_value));
        ASSERT_TRUE (plugin->params->text_to_value (plugin->plugin, info.id, "1e30", &typed));
        EXPECT_NEAR (typed, info.max_value, 1e-6 * (info.max_value - info.min_value)) << "in single precision";
    }

    // A buffer shorter than the text gets as much as fits, ended with a zero.
    char small[4];
    std::memset (small, 'x', sizeof (small));
    ASSERT_TRUE (plugin->params->value_to_text (plugin->plugin, idOf ("Cutoff"), 20000.0, small, sizeof (small)));
    EXPECT_EQ (std::string (small), "200");
}

// Parameter events arrive inside a block, timed; the wrapper applies them before the
// block is rendered, as the framework's VST3 client applies a block's changes.
TEST_F (ClapParameters, EventsInsideABlockAreApplied)
{
    activate (48000.0, 512);
    auto events = noteAt (0, 30000);
    events.push_back ({ Scheduled::Kind::param, 5 * 512 + 300, 0, -12.0, {}, idOf ("Master") });
    events.push_back ({ Scheduled::Kind::param, 5 * 512 + 301, 0, 1234.0, {}, idOf ("Cutoff") });
    events.push_back ({ Scheduled::Kind::param, 5 * 512 + 302, 0, 9.0, {}, idOf ("Unison") });

    const uint32_t length = 12 * 512;
    const auto out = ClapHost::render (*plugin, events, length, 512);
    ASSERT_TRUE (allFiniteAndNormal (out));

    EXPECT_DOUBLE_EQ (plugin->value (idOf ("Master")), -12.0);
    EXPECT_NEAR (plugin->value (idOf ("Cutoff")), 1234.0, 0.5);
    EXPECT_DOUBLE_EQ (plugin->value (idOf ("Unison")), 9.0);

    // -12 dB on the master law 10^(dB/10) is x0.063: the level falls from that block on.
    const auto before = peak (out, length, 0, 3 * 512, 5 * 512);
    const auto after = peak (out, length, 0, 6 * 512, 8 * 512);
    EXPECT_GT (before, 0.01f);
    EXPECT_LT (after, before * 0.2f);
}

//==============================================================================
TEST_F (ClapState, SavesAndRestoresEveryValue)
{
    juce::Random random (22);
    const auto infos = plugin->parameterInfos();
    std::vector<std::pair<clap_id, double>> values;

    for (const auto& info : infos)
        values.emplace_back (info.id, info.min_value + random.nextDouble() * (info.max_value - info.min_value));

    flushValues (*plugin, values);
    const auto saved = plugin->saveState();
    ASSERT_FALSE (saved.empty());

    ClapHost::Host otherHost;
    {
        ClapHost::Plugin other (module(), otherHost);
        ASSERT_TRUE (other.loadState (saved, 1)) << "read a byte at a time, as a slow stream gives it";

        for (const auto& info : infos)
            EXPECT_DOUBLE_EQ (other.value (info.id), plugin->value (info.id)) << info.name;

        EXPECT_EQ (other.saveState(), saved) << "the restored state saves to the same bytes";

        // The host hears of the restored values (for its automation lanes) in a flush it
        // was asked for.
        otherHost.pump();
        EXPECT_GT (otherHost.flushRequests.load(), 0);
        const auto told = otherHost.flushedValues();
        const auto cutoff = std::find_if (told.rbegin(), told.rend(), [] (const clap_event_param_value& e)
                                          { return e.header.type == CLAP_EVENT_PARAM_VALUE && e.param_id == idOf ("Cutoff"); });
        ASSERT_NE (cutoff, told.rend());
        EXPECT_NEAR (cutoff->value, plugin->value (idOf ("Cutoff")), 0.01);
    }

    expectCleanRecord (otherHost, false);
}

// The oscillator choice rides in the state when smooth, and an instance restored from it
// saves it again: a state of the processor itself, restored and saved through the CLAP.
TEST_F (ClapState, KeepsTheSmoothOscillatorChoice)
{
    GloamAudioProcessor reference;
    reference.oscillatorChoice.set (OscillatorKind::smooth);
    juce::MemoryBlock smooth;
    reference.getStateInformation (smooth);
    const auto smoothBytes = bytesOf (smooth);
    ASSERT_NE (std::string (smoothBytes.begin(), smoothBytes.end()).find ("\"smooth\""), std::string::npos);

    ASSERT_TRUE (plugin->loadState (smoothBytes));
    EXPECT_EQ (plugin->saveState(), smoothBytes);

    reference.oscillatorChoice.set (OscillatorKind::plain);
    juce::MemoryBlock plain;
    reference.getStateInformation (plain);
    ASSERT_TRUE (plugin->loadState (bytesOf (plain)));
    EXPECT_EQ (plugin->saveState(), bytesOf (plain)) << "a state of the plain sound is what it always was";
}

// A MIDI controller bound to a parameter (in the state) moves it from the audio thread;
// the host hears of it as a parameter value event, in its own units, from the plug-in's
// process calls, and the plug-in asks it for nothing on the audio thread. Controllers
// bound to nothing report nothing.
TEST_F (ClapParameters, ABoundControllerReachesTheHostAsAValueEvent)
{
    GloamAudioProcessor reference;
    reference.midiBindings.bind (74, reference.midiBindings.parameterIndexOf ("Cutoff"));
    juce::MemoryBlock state;
    reference.getStateInformation (state);
    ASSERT_TRUE (plugin->loadState (bytesOf (state)));
    activate (48000.0, 256);
    host.pump();

    ClapHost::Block block (256);
    ClapHost::InputEvents in;
    ClapHost::OutputEvents out;
    std::vector<clap_event_param_value> told;

    ClapHost::onAudioThread ([&]
    {
        plugin->plugin->start_processing (plugin->plugin);

        for (int call = 0; call < 3; ++call)
        {
            in.clear();
            out.clear();

            if (call == 0)
            {
                in.midi (10, 0xb0, 74, 0);
                in.midi (20, 0xb0, 75, 127);
            }

            EXPECT_EQ (block.process (plugin->plugin, 256, in, out), CLAP_PROCESS_CONTINUE);
            told.insert (told.end(), out.values.begin(), out.values.end());
        }

        plugin->plugin->stop_processing (plugin->plugin);
    });

    EXPECT_DOUBLE_EQ (plugin->value (idOf ("Cutoff")), 50.0);
    ASSERT_EQ (told.size(), 1u);
    EXPECT_EQ (told[0].header.type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ (told[0].param_id, idOf ("Cutoff"));
    EXPECT_DOUBLE_EQ (told[0].value, 50.0);
}

namespace
{
    class ClapCraftedState : public ClapFixture, public ::testing::WithParamInterface<size_t>
    {
    };
}

// The crafted states of the reliability tests (HostileState.h), handed over through the
// state extension: each is refused whole or read, as the table says, and a note sounds after.
TEST_P (ClapCraftedState, IsRefusedOrReadAndANotePlaysAfter)
{
    const auto& crafted = HostileState::Crafted::cases()[GetParam()];
    flushValues (*plugin, { { idOf ("Cutoff"), 777.0 }, { idOf ("Space"), 0.3 }, { idOf ("Unison"), 9.0 } });
    const auto previous = plugin->saveState();

    const auto blob = crafted.blob();
    plugin->loadState (bytesOf (blob), 65536);

    if (crafted.outcome == HostileState::Crafted::Outcome::refused)
        EXPECT_EQ (plugin->saveState(), previous) << "a refused state changes nothing";
    else
        EXPECT_NEAR (plugin->value (idOf ("Cutoff")), HostileState::Crafted::markerCutoff, 0.5);

    activate (44100.0, 512);
    const auto out = ClapHost::render (*plugin, noteAt (0, 8192), 11025, 512);
    EXPECT_TRUE (allFiniteAndNormal (out));
    EXPECT_GT (peak (out, 11025, 0, 0, 11025), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Table, ClapCraftedState, ::testing::Range ((size_t) 0, HostileState::Crafted::cases().size()),
                          [] (const ::testing::TestParamInfo<size_t>& info) { return std::string (HostileState::Crafted::cases()[info.param].name); });

//==============================================================================
TEST_F (ClapLifecycle, ActivateAndDeactivateAgainAndAgain)
{
    const double rates[] { 44100.0, 48000.0, 96000.0, 8000.0, 384000.0, 22050.0 };

    for (int cycle = 0; cycle < 12; ++cycle)
    {
        const auto rate = rates[cycle % 6];
        const auto block = cycle % 2 == 0 ? 64u : 4096u;
        SCOPED_TRACE (std::to_string (rate) + " Hz, blocks of " + std::to_string (block));

        activate (rate, block);
        const auto length = (uint32_t) (rate / 10);
        const auto out = ClapHost::render (*plugin, noteAt (0, length / 2, (int16_t) (40 + cycle)), length, block);
        EXPECT_TRUE (allFiniteAndNormal (out));
        EXPECT_GT (peak (out, length, 1, 0, length), 0.01f);
        plugin->deactivate();
        host.pump();
    }
}

TEST_F (ClapLifecycle, InstancesComeAndGoAndStayIndependent)
{
    for (int cycle = 0; cycle < 16; ++cycle)
    {
        ClapHost::Host otherHost;
        {
            ClapHost::Plugin other (module(), otherHost);
            ASSERT_NE (other.plugin, nullptr);
            flushValues (other, { { idOf ("Cutoff"), 100.0 + cycle } });
            EXPECT_NEAR (other.value (idOf ("Cutoff")), 100.0 + cycle, 0.5);

            if (cycle % 4 == 0)
            {
                ASSERT_TRUE (other.activate (48000.0, 1, 256));
                const auto out = ClapHost::render (other, noteAt (0, 2000), 4096, 256);
                EXPECT_GT (peak (out, 4096, 0, 0, 4096), 0.001f);
            }
        }

        expectCleanRecord (otherHost, false);
    }

    EXPECT_DOUBLE_EQ (plugin->value (idOf ("Cutoff")), 20000.0) << "the first instance kept its own value";
}

//==============================================================================
// A host that calls out of order or hands over bad values. The plug-in's helpers report
// the host's mistakes to its log; the instance must carry on, with finite output.

TEST_F (ClapBadInput, ProcessBeforeActivateOrStartIsRefused)
{
    misbehaviourExpected = true;
    ClapHost::Block block (256);
    ClapHost::InputEvents in;
    ClapHost::OutputEvents out;
    in.noteOn (0, 60, 1.0);

    ClapHost::onAudioThread ([&] { EXPECT_EQ (block.process (plugin->plugin, 256, in, out), CLAP_PROCESS_ERROR); });

    activate (48000.0, 256);
    ClapHost::onAudioThread ([&] { EXPECT_EQ (block.process (plugin->plugin, 256, in, out), CLAP_PROCESS_ERROR); });

    const auto played = ClapHost::render (*plugin, noteAt (0, 2000), 4096, 256);
    EXPECT_TRUE (allFiniteAndNormal (played));
    EXPECT_GT (peak (played, 4096, 0, 0, 4096), 0.01f);
}

TEST_F (ClapBadInput, ASecondActivateLeavesItPlaying)
{
    misbehaviourExpected = true;
    activate (48000.0, 512);
    ClapHost::render (*plugin, noteAt (0, 1000), 2048, 512);

    EXPECT_TRUE (plugin->plugin->activate (plugin->plugin, 48000.0, 1, 512));
    EXPECT_TRUE (plugin->plugin->activate (plugin->plugin, 96000.0, 1, 1024)) << "another rate: it starts again at that rate";

    const auto out = ClapHost::render (*plugin, noteAt (0, 4000), 8192, 1024);
    EXPECT_TRUE (allFiniteAndNormal (out));
    EXPECT_GT (peak (out, 8192, 0, 0, 8192), 0.01f);
    EXPECT_EQ (plugin->tail->get (plugin->plugin), 5u * 96000u);
}

// State loads from the main thread while the audio thread plays, as a host restoring a
// preset during playback does: valid and crafted states in turn.
TEST_F (ClapBadInput, StateLoadsWhileProcessing)
{
    flushValues (*plugin, { { idOf ("Cutoff"), 300.0 } });
    const auto low = plugin->saveState();
    flushValues (*plugin, { { idOf ("Cutoff"), 9000.0 } });
    const auto high = plugin->saveState();
    activate (48000.0, 128);

    std::atomic<bool> done { false };
    std::vector<float> out;
    std::thread audio ([&]
    {
        std::vector<Scheduled> events;

        for (uint32_t i = 0; i < 40; ++i)
        {
            const auto notes = noteAt (i * 4800, i * 4800 + 3000, (int16_t) (48 + i % 24));
            events.insert (events.end(), notes.begin(), notes.end());
        }

        out = ClapHost::render (*plugin, events, 40 * 4800, 128);
        done = true;
    });

    for (int round = 0; ! done; ++round)
    {
        const auto& crafted = HostileState::Crafted::cases()[(size_t) round % HostileState::Crafted::cases().size()];
        plugin->loadState (round % 3 == 2 ? bytesOf (crafted.blob()) : round % 3 == 0 ? low : high);
        host.pump();
    }

    audio.join();
    EXPECT_TRUE (allFiniteAndNormal (out));
    EXPECT_GT (peak (out, 40 * 4800, 0, 0, 40 * 4800), 0.01f);
    EXPECT_TRUE (plugin->loadState (low));
    EXPECT_NEAR (plugin->value (idOf ("Cutoff")), 300.0, 0.5);
}

// Blocks of no samples, events out of time order, at or beyond the block's end, at the
// largest times, in another event space and for parameters it does not have.
TEST_F (ClapBadInput, OddBlocksAndEvents)
{
    activate (48000.0, 256);
    ClapHost::Block block (256);
    ClapHost::InputEvents in;
    ClapHost::OutputEvents out;
    std::vector<float> played;

    const auto run = [&] (uint32_t frames)
    {
        EXPECT_EQ (block.process (plugin->plugin, frames, in, out), CLAP_PROCESS_CONTINUE);
        played.insert (played.end(), block.left.begin(), block.left.begin() + frames);
        in.clear();
    };

    ClapHost::onAudioThread ([&]
    {
        plugin->plugin->start_processing (plugin->plugin);

        in.noteOn (0, 60, 0.9);
        run (0); // the note waits for a block with samples

        in.noteOn (200, 64, 0.9);
        in.noteOn (10, 67, 0.9);                     // before the one above it
        in.noteOff (256, 60);                        // at the end of the block
        in.noteOn (5000, 72, 0.9);                   // far beyond it
        in.midi (100, 0x90, 76, 100);
        in.noteOn (0xffffffffu, 79, 0.9);            // the largest time
        in.paramValue (50, 0x12345678u, 0.5);        // no such parameter
        in.paramValue (60, idOf ("Space"), 0.9);
        run (256);

        // A note-on in an event space the plug-in does not know, and a note with wildcards.
        in.note ({ { sizeof (clap_event_note), 0, 7, CLAP_EVENT_NOTE_ON, 0 }, -1, 0, 0, 40, 1.0 });
        in.note ({ { sizeof (clap_event_note), 3, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_OFF, 0 }, -1, -1, -1, -1, 0.0 });
        run (256);

        for (int i = 0; i < 40; ++i)
            run (i % 5 == 0 ? 0 : i % 5 == 1 ? 1 : 256);

        plugin->plugin->stop_processing (plugin->plugin);
    });

    EXPECT_TRUE (allFiniteAndNormal (played));
    EXPECT_GT (peak (played, (uint32_t) played.size(), 0, 0, (uint32_t) played.size()), 0.01f);
    EXPECT_NEAR (plugin->value (idOf ("Space")), 0.9, 1e-6);
}

// Values outside a parameter's range, infinities and NaN, as events inside a block and
// as a flush while inactive: clamped to the range (a NaN changes nothing), output finite.
TEST_F (ClapBadInput, ParameterValuesOutOfRangeOrNaN)
{
    const auto infos = plugin->parameterInfos();
    const double nan = std::nan ("");
    const double inf = std::numeric_limits<double>::infinity();

    for (const auto& info : infos)
    {
        SCOPED_TRACE (info.name);
        const auto span = info.max_value - info.min_value;

        // The wrapper hands values over in single precision.
        const auto near = 1e-6 * span;
        flushValues (*plugin, { { info.id, info.max_value + 10.0 * span } });
        EXPECT_NEAR (plugin->value (info.id), info.max_value, near);
        flushValues (*plugin, { { info.id, info.min_value - 1.0e6 } });
        EXPECT_NEAR (plugin->value (info.id), info.min_value, near);
        flushValues (*plugin, { { info.id, inf } });
        EXPECT_NEAR (plugin->value (info.id), info.max_value, near);
        flushValues (*plugin, { { info.id, -inf } });
        EXPECT_NEAR (plugin->value (info.id), info.min_value, near);
        flushValues (*plugin, { { info.id, info.default_value } });
        flushValues (*plugin, { { info.id, nan } });
        EXPECT_NEAR (plugin->value (info.id), info.default_value, 1e-4 * span) << "a NaN is ignored";
    }

    activate (48000.0, 512);
    std::vector<Scheduled> events = noteAt (0, 40000);
    const double bad[] { nan, inf, -inf, 1.0e30, -1.0e30 };

    for (size_t i = 0; i < infos.size(); ++i)
        for (size_t k = 0; k < std::size (bad); ++k)
            events.push_back ({ Scheduled::Kind::param, (uint32_t) (512 * (1 + k) + 7 * i), 0, bad[k], {}, infos[i].id });

    const auto out = ClapHost::render (*plugin, events, 48000, 512);
    EXPECT_TRUE (allFiniteAndNormal (out));

    for (const auto& info : infos)
    {
        const auto value = plugin->value (info.id);
        EXPECT_TRUE (value >= info.min_value - 1e-6 && value <= info.max_value + 1e-6) << info.name << " is " << value;
    }
}

//==============================================================================
// The test host's thread check answers for the thread that asks, and a host function
// called on a thread its rule forbids is recorded (and fails the test that made it);
// the plug-in's own checks hear the same answers.
TEST_F (ClapBadInput, ThreadRulesAreCheckedBothWays)
{
    const auto* hostSide = host.clap();
    const auto* threads = static_cast<const clap_host_thread_check*> (hostSide->get_extension (hostSide, CLAP_EXT_THREAD_CHECK));
    const auto* tail = static_cast<const clap_host_tail*> (hostSide->get_extension (hostSide, CLAP_EXT_TAIL));
    const auto* params = static_cast<const clap_host_params*> (hostSide->get_extension (hostSide, CLAP_EXT_PARAMS));
    ASSERT_TRUE (threads != nullptr && tail != nullptr && params != nullptr);

    EXPECT_TRUE (threads->is_main_thread (hostSide));
    EXPECT_FALSE (threads->is_audio_thread (hostSide));
    tail->changed (hostSide);  // audio thread only

    ClapHost::onAudioThread ([&]
    {
        EXPECT_FALSE (threads->is_main_thread (hostSide));
        EXPECT_TRUE (threads->is_audio_thread (hostSide));
        params->request_flush (hostSide);  // not on the audio thread
    });

    const auto violations = host.threadViolations();
    ASSERT_EQ (violations.size(), 2u);
    EXPECT_NE (violations[0].find ("tail.changed was called on the main thread"), std::string::npos) << violations[0];
    EXPECT_NE (violations[1].find ("params.request_flush was called on the audio thread"), std::string::npos) << violations[1];

    // The plug-in, called on the wrong thread, tells the host so in its log.
    misbehaviourExpected = true;
    activate();
    plugin->plugin->start_processing (plugin->plugin);
    const auto logged = host.logged();
    ASSERT_FALSE (logged.empty());
    EXPECT_EQ (logged.back().severity, CLAP_LOG_HOST_MISBEHAVING);
    EXPECT_NE (logged.back().message.find ("start_processing"), std::string::npos) << logged.back().message;
    ClapHost::onAudioThread ([&] { plugin->plugin->stop_processing (plugin->plugin); });

    // The two recorded above were the test's own doing.
    host.clearThreadViolations();
}
