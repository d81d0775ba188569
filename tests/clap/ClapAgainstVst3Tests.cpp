// Gloam2.clap beside Gloam2.vst3, the VST3 loaded through the framework's hosting
// (HostedPlugin.h): the same notes and parameter changes give the same audio, a state
// saved by either format restores in the other, and the parameters read alike.

#include "ClapTestSupport.h"
#include "HostedPlugin.h"
#include "TestHelpers.h"

#include "processor/GloamAudioProcessor.h"

#include <cmath>
#include <cstdio>

using namespace ClapTests;
using ClapHost::Scheduled;

namespace
{
    std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const uint8_t*> (block.getData());
        return { data, data + block.getSize() };
    }

    juce::MemoryBlock blockOf (const std::vector<uint8_t>& bytes) { return { bytes.data(), bytes.size() }; }

    /** The settings both formats start from: every section in use. Spread is 0: the
        unison detunes are drawn at random for every note, from a generator that nothing
        outside the module can seed (the renderer's --seed reaches the processor in-process
        only), and with no spread they do not change the sound, so the two renders can be
        compared sample by sample. */
    juce::MemoryBlock startState()
    {
        GloamAudioProcessor processor;
        const std::pair<const char*, float> settings[] {
            { "Spread", 0.0f },      { "Unison", 7.0f },      { "Shape", 0.3f },          { "Dirt", 0.25f },
            { "Cutoff", 3000.0f },   { "Resonance", 2.5f },   { "FilterEnv", 0.4f },      { "PhaserMix", 0.5f },
            { "DelayTime", 90.0f },  { "DelayMix", 0.35f },   { "Space", 0.35f },         { "Filter.Decay", 0.08f },
            { "Amplitude.Release", 0.05f },
        };

        for (const auto& [id, value] : settings)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    struct Change
    {
        double seconds;
        const char* id;
        float value;
    };

    // Notes as CLAP note events and as MIDI, the pitch wheel, and parameter changes that
    // fall inside blocks.
    const Change changes[] { { 0.100, "Cutoff", 1200.0f }, { 0.100, "Master", -3.0f }, { 0.2201, "Shape", 0.8f },
                             { 0.2203, "PhaserRate", 0.7f } };

    // The framework's VST3 hosting hands the pitch wheel to the plug-in as a change of a
    // controller parameter, at the start of the block that holds it (the VST3 client turns
    // it back into MIDI there). The wheel moves where every block size of the table starts
    // a block, so that both formats hear it at the same sample.
    constexpr uint32_t blockLcm = 7 * 4096;

    std::vector<Scheduled> performance (double sampleRate)
    {
        const auto at = [sampleRate] (double seconds) { return (uint32_t) std::lround (seconds * sampleRate); };
        const auto midi = [&] (double seconds, uint8_t a, uint8_t b, uint8_t c)
        {
            Scheduled event { Scheduled::Kind::midi, at (seconds) };
            event.bytes[0] = a, event.bytes[1] = b, event.bytes[2] = c;
            return event;
        };

        std::vector<Scheduled> events {
            { Scheduled::Kind::noteOn, 0, 60, 100 / 127.0 },
            midi (0.0, 0x90, 64, 80),
            { Scheduled::Kind::noteOn, at (0.013), 67, 1.0 },
            midi (0.0, 0xe0, 12000 & 0x7f, 12000 >> 7),
            midi (blockLcm / sampleRate, 0xe0, 3000 & 0x7f, 3000 >> 7),
            { Scheduled::Kind::noteOff, at (0.15), 60, 0.0 },
            midi (0.15, 0x80, 64, 0),
            { Scheduled::Kind::noteOn, at (0.18), 72, 90 / 127.0 },
            { Scheduled::Kind::noteOff, at (0.25), 67, 0.0 },
            { Scheduled::Kind::noteOff, at (0.25), 72, 0.0 },
            { Scheduled::Kind::noteOn, at (0.6), 55, 0.5 },
            { Scheduled::Kind::noteOff, at (0.69), 55, 0.0 },
        };

        for (const auto& change : changes)
            events.push_back ({ Scheduled::Kind::param, at (change.seconds), 0, change.value, {}, idOf (change.id) });

        std::stable_sort (events.begin(), events.end(), [] (const Scheduled& a, const Scheduled& b) { return a.sample < b.sample; });
        return events;
    }

    /** The same performance through the hosted VST3: notes as MIDI in their blocks, each
        change set before the block that holds it (the VST3 client applies a block's
        changes before rendering it, as the CLAP wrapper does). Left then right. */
    std::vector<float> renderVst3 (juce::AudioPluginInstance& instance, const std::vector<Scheduled>& events,
                                   uint32_t numSamples, uint32_t blockSize)
    {
        std::vector<float> result (2 * (size_t) numSamples);
        juce::AudioBuffer<float> block (juce::jmax (2, instance.getTotalNumOutputChannels()), (int) blockSize);

        for (uint32_t start = 0; start < numSamples; start += blockSize)
        {
            const auto frames = std::min (blockSize, numSamples - start);
            juce::MidiBuffer midi;

            for (const auto& e : events)
            {
                if (e.sample < start || e.sample >= start + frames)
                    continue;

                const auto time = (int) (e.sample - start);

                if (e.kind == Scheduled::Kind::noteOn)
                    midi.addEvent (juce::MidiMessage::noteOn (1, e.key, (float) e.value), time);
                else if (e.kind == Scheduled::Kind::noteOff)
                    midi.addEvent (juce::MidiMessage::noteOff (1, e.key, (float) e.value), time);
                else if (e.kind == Scheduled::Kind::midi)
                    midi.addEvent (juce::MidiMessage (e.bytes[0], e.bytes[1], e.bytes[2]), time);
            }

            for (const auto& e : events)
                if (e.kind == Scheduled::Kind::param && e.sample >= start && e.sample < start + frames)
                    HostedPlugin::setPlain (instance, parameterIdOf (e.param), (float) e.value);

            block.setSize (block.getNumChannels(), (int) frames, false, false, true);
            block.clear();
            instance.processBlock (block, midi);
            std::copy (block.getReadPointer (0), block.getReadPointer (0) + frames, result.begin() + start);
            std::copy (block.getReadPointer (1), block.getReadPointer (1) + frames, result.begin() + numSamples + start);
        }

        return result;
    }

    struct Setting
    {
        double sampleRate;
        uint32_t blockSize;
    };

    class ClapAgainstVst3 : public ClapFixture, public ::testing::WithParamInterface<Setting>
    {
    };

    std::string settingName (const ::testing::TestParamInfo<Setting>& info)
    {
        return std::to_string ((int) info.param.sampleRate) + "HzBlocksOf" + std::to_string (info.param.blockSize);
    }

    std::vector<Setting> settings()
    {
        std::vector<Setting> all;

        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
            for (const auto block : { 1u, 7u, 64u, 512u, 4096u })
                all.push_back ({ rate, block });

        return all;
    }

    /** The VST3 wrapper's trailer after the plug-in's own state: eight zero bytes, its
        private data (the host bypass), their size and the tag "JUCEPrivateData". */
    bool endsWithVst3Trailer (const std::vector<uint8_t>& vst3, const std::vector<uint8_t>& own)
    {
        const std::string tag = "JUCEPrivateData";
        return vst3.size() > own.size() + 16 + tag.size() && std::equal (own.begin(), own.end(), vst3.begin())
            && std::string (vst3.end() - (long) tag.size(), vst3.end()) == tag;
    }
}

// Spread is 0 in startState: see there.
TEST_P (ClapAgainstVst3, TheSameNotesAndChangesGiveTheSameAudio)
{
    const auto [sampleRate, blockSize] = GetParam();
    const auto numSamples = (uint32_t) (0.7 * sampleRate);
    const auto events = performance (sampleRate);
    const auto state = startState();

    ASSERT_TRUE (plugin->loadState (bytesOf (state)));
    activate (sampleRate, blockSize);
    const auto clap = ClapHost::render (*plugin, events, numSamples, blockSize);

    const auto vst3Instance = HostedPlugin::load (sampleRate, (int) blockSize);
    ASSERT_NE (vst3Instance, nullptr);
    HostedPlugin::setComponentState (*vst3Instance, state);
    const auto vst3 = renderVst3 (*vst3Instance, events, numSamples, blockSize);

    ASSERT_TRUE (allFiniteAndNormal (clap));
    const auto level = peak (vst3, numSamples, 0, 0, numSamples);
    ASSERT_GT (level, 0.05f);

    double largest = 0.0;
    size_t where = 0;

    for (size_t i = 0; i < clap.size(); ++i)
        if (std::abs ((double) clap[i] - vst3[i]) > largest)
            largest = std::abs ((double) clap[i] - vst3[i]), where = i;

    EXPECT_LE (largest, 1.0e-6 * level) << "largest difference at sample " << where % numSamples << " of channel " << where / numSamples;
    char figure[32];
    std::snprintf (figure, sizeof (figure), "%g", largest);
    RecordProperty ("largestDifference", figure);

    // The changes took effect: the same render with none of them sounds different.
    auto withoutChanges = events;
    withoutChanges.erase (std::remove_if (withoutChanges.begin(), withoutChanges.end(),
                                          [] (const Scheduled& e) { return e.kind == Scheduled::Kind::param; }),
                          withoutChanges.end());
    plugin->deactivate();
    ASSERT_TRUE (plugin->loadState (bytesOf (state)));
    activate (sampleRate, blockSize);
    const auto unchanged = ClapHost::render (*plugin, withoutChanges, numSamples, blockSize);
    const auto changeStart = (uint32_t) (0.1 * sampleRate);
    EXPECT_LT (peak (clap, numSamples, 0, changeStart + numSamples / 8, numSamples),
               0.9f * peak (unchanged, numSamples, 0, changeStart + numSamples / 8, numSamples))
        << "the Master change to -3 dB";
}

INSTANTIATE_TEST_SUITE_P (Settings, ClapAgainstVst3, ::testing::ValuesIn (settings()), settingName);

namespace
{
    using ClapBesideVst3 = ClapFixture;
}

// The VST3 client keeps the plug-in's own bytes and appends its trailer; the CLAP wrapper
// keeps the plug-in's bytes alone. Each format reads the other's.
TEST_F (ClapBesideVst3, AStateSavedByEitherFormatRestoresInTheOther)
{
    GloamAudioProcessor reference;
    reference.oscillatorChoice.set (OscillatorKind::smooth);
    juce::Random random (7);

    for (auto* parameter : reference.getParameters())
        parameter->setValueNotifyingHost (random.nextFloat());

    juce::MemoryBlock own;
    reference.getStateInformation (own);

    // VST3 to CLAP.
    const auto vst3Instance = HostedPlugin::load();
    ASSERT_NE (vst3Instance, nullptr);
    HostedPlugin::setComponentState (*vst3Instance, own);
    const auto fromVst3 = bytesOf (HostedPlugin::componentState (*vst3Instance));
    EXPECT_TRUE (endsWithVst3Trailer (fromVst3, bytesOf (own)));

    ASSERT_TRUE (plugin->loadState (fromVst3));
    EXPECT_EQ (plugin->saveState(), bytesOf (own)) << "the same bytes, the oscillator choice among them";

    for (const auto& id : HostedPlugin::layoutOrder())
        EXPECT_NEAR (plugin->value (idOf (id.toStdString())), HostedPlugin::getPlain (*vst3Instance, id),
                     1.0e-4 * HostedPlugin::rangeOf (id).getRange().getLength()) << id;

    // CLAP to VST3: other values, set through the CLAP.
    ClapHost::InputEvents in;
    ClapHost::OutputEvents out;

    for (const auto& info : plugin->parameterInfos())
        in.paramValue (0, info.id, info.min_value + random.nextDouble() * (info.max_value - info.min_value));

    plugin->params->flush (plugin->plugin, in.clap(), out.clap());
    const auto fromClap = plugin->saveState();
    HostedPlugin::setComponentState (*vst3Instance, blockOf (fromClap));
    const auto vst3Again = bytesOf (HostedPlugin::componentState (*vst3Instance));
    EXPECT_TRUE (endsWithVst3Trailer (vst3Again, fromClap)) << "the CLAP's bytes, then the trailer";

    for (const auto& id : HostedPlugin::layoutOrder())
        EXPECT_NEAR (HostedPlugin::getPlain (*vst3Instance, id), plugin->value (idOf (id.toStdString())),
                     1.0e-4 * HostedPlugin::rangeOf (id).getRange().getLength()) << id;
}

// Names, order and texts as the VST3 shows them. The VST3 client adds a host bypass
// parameter and the hidden MIDI controller parameters; the CLAP wrapper adds neither.
TEST_F (ClapBesideVst3, ParametersReadAsInTheVst3)
{
    const auto vst3Instance = HostedPlugin::load();
    ASSERT_NE (vst3Instance, nullptr);
    const auto& vst3Parameters = vst3Instance->getParameters();
    const auto infos = plugin->parameterInfos();
    ASSERT_EQ (infos.size(), 24u);
    ASSERT_GT (vst3Parameters.size(), 24);
    EXPECT_EQ (vst3Parameters[24]->getName (64), "Bypass") << "the VST3's own 25th parameter";

    for (int i = 0; i < 24; ++i)
    {
        const auto& info = infos[(size_t) i];
        auto* vst3 = vst3Parameters[i];
        const auto id = HostedPlugin::layoutOrder()[i];
        SCOPED_TRACE (id.toStdString());

        EXPECT_EQ (vst3->getName (CLAP_NAME_SIZE).toStdString(), info.name);

        // The VST3 client numbers a parameter by the same hash, its top bit cleared.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (vst3))
            EXPECT_EQ (hosted->getParameterID().getLargeIntValue(), (juce::int64) (info.id & 0x7fffffffu));

        const auto range = HostedPlugin::rangeOf (id);

        for (const auto fraction : { 0.0f, 0.013f, 0.25f, 0.5f, 0.77f, 1.0f })
        {
            char text[256] {};
            ASSERT_TRUE (plugin->params->value_to_text (plugin->plugin, info.id, range.convertFrom0to1 (fraction), text, sizeof (text)));
            EXPECT_EQ (std::string (text), vst3->getText (fraction, 256).toStdString()) << "at " << fraction;
        }
    }
}

// Out-of-range values and NaN reach both formats' parameters: the same clamped value in
// each, and a NaN leaves the value as it was (the round before set the minimum), with
// finite output.
TEST_F (ClapBesideVst3, OutOfRangeValuesAndNaNEndAsInTheVst3)
{
    const auto vst3Instance = HostedPlugin::load (48000.0, 256);
    ASSERT_NE (vst3Instance, nullptr);
    activate (48000.0, 256);

    struct Bad
    {
        double plain;       // to the CLAP, in the parameter's units
        float normalised;   // to the VST3, which takes 0..1
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const Bad values[] { { 1.0e9, 7.0f }, { -1.0e9, -3.0f }, { nan, std::nanf ("") } };

    for (const auto& bad : values)
    {
        std::vector<Scheduled> events;

        for (const auto& id : HostedPlugin::layoutOrder())
        {
            events.push_back ({ Scheduled::Kind::param, 10, 0, bad.plain, {}, idOf (id.toStdString()) });
            HostedPlugin::findParameter (*vst3Instance, id)->setValueNotifyingHost (bad.normalised);
        }

        events.push_back ({ Scheduled::Kind::noteOn, 0, 57, 0.7 });
        events.push_back ({ Scheduled::Kind::noteOff, 2000, 57, 0.0 });
        const auto clap = ClapHost::render (*plugin, events, 4096, 256);
        EXPECT_TRUE (allFiniteAndNormal (clap));

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 57, 0.7f), 0);
        const auto vst3 = HostedPlugin::render (*vst3Instance, midi, 4096, 256);
        EXPECT_TRUE (TestHelpers::allFiniteAndNormal (vst3)) << "VST3 after " << bad.plain;

        // The framework's host remembers what it set; the plug-in's own values are in its state.
        const auto vst3State = HostedPlugin::componentState (*vst3Instance);
        const auto vst3Values = juce::AudioProcessor::getXmlFromBinary (vst3State.getData(), (int) vst3State.getSize());
        ASSERT_NE (vst3Values, nullptr);

        for (const auto& id : HostedPlugin::layoutOrder())
        {
            const auto clapValue = plugin->value (idOf (id.toStdString()));
            const auto* saved = vst3Values->getChildByAttribute ("id", id);
            ASSERT_NE (saved, nullptr) << id;
            EXPECT_TRUE (std::isfinite (clapValue)) << id;
            EXPECT_NEAR (clapValue, saved->getDoubleAttribute ("value"), 1.0e-4 * HostedPlugin::rangeOf (id).getRange().getLength())
                << id << " after " << bad.plain;
        }
    }
}
