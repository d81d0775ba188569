// The audio thread of Gloam2.clap under the allocation watch (reliability/AudioThreadWatch):
// every process call is armed, from the very first one the module ever runs, while the
// main thread restores states and runs the framework's message loop through the host's
// timer, with or without the editor, and with MIDI controllers bound to every parameter
// flooding the blocks. No process call may allocate or free; the locks it may take are
// the ones the in-process tests accept: the synthesiser's own, and for parameter changes
// (a host's or a bound controller's) the framework's parameter and listener locks, no
// more of them than the same changes take in-process.

#include "AudioThreadWatch.h"
#include "ClapTestSupport.h"

#include "processor/GloamAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <set>

using namespace ClapTests;

namespace
{
    struct Scenario
    {
        double sampleRate;
        uint32_t blockSize;
        bool parameterEvents; // every block carries a change of all 24 parameters
        bool editorOpen;
        bool boundControllers = false; // every parameter bound to a MIDI controller, a flood of them every other block
    };

    std::ostream& operator<< (std::ostream& out, const Scenario& s)
    {
        return out << s.sampleRate << " Hz, blocks of " << s.blockSize << (s.parameterEvents ? ", parameter events" : "")
                   << (s.editorOpen ? ", editor open" : "") << (s.boundControllers ? ", bound controllers" : "");
    }

    struct Totals
    {
        int calls = 0, allocations = 0, deallocations = 0;
        std::set<const void*> plainBlockMutexes, changeBlockMutexes;
        std::vector<const void*> callers;
    };

    /** How many distinct mutexes the same change of all 24 parameters locks in-process,
        on a processor of this binary: the framework's parameter and listener locks. */
    size_t mutexesOfInProcessChanges()
    {
        GloamAudioProcessor processor;
        juce::Random random (5);
        AudioThreadWatch::arm();

        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());

        const auto report = AudioThreadWatch::disarm();
        return std::set<const void*> (report.mutexesLocked.begin(), report.mutexesLocked.end()).size();
    }

    class ClapRealtime : public ClapFixture, public ::testing::WithParamInterface<Scenario>
    {
    };
}

TEST_P (ClapRealtime, ProcessNeitherAllocatesNorTakesAnUnacceptedLock)
{
    const auto scenario = GetParam();
    const auto infos = plugin->parameterInfos();
    const auto maxFrames = 2 * scenario.blockSize + 3;

    // States the main thread restores meanwhile: plain and smooth oscillators in turn
    // (with bound controllers, every parameter bound in both).
    GloamAudioProcessor reference;

    if (scenario.boundControllers)
    {
        for (int i = 0; i < 23; ++i)
            reference.midiBindings.bind (i, i);

        reference.midiBindings.bind (MidiControllerBindings::channelPressure, 23);
    }

    juce::MemoryBlock states[2];
    reference.getStateInformation (states[0]);
    reference.oscillatorChoice.set (OscillatorKind::smooth);
    reference.getStateInformation (states[1]);

    if (scenario.boundControllers)
    {
        const auto* data = static_cast<const uint8_t*> (states[0].getData());
        ASSERT_TRUE (plugin->loadState ({ data, data + states[0].getSize() }));
    }

    if (scenario.editorOpen)
        ASSERT_TRUE (plugin->gui->create (plugin->plugin, CLAP_WINDOW_API_X11, false));

    activate (scenario.sampleRate, maxFrames);

    // Everything the audio thread touches is made before it starts.
    ClapHost::Block block (maxFrames);
    ClapHost::InputEvents in (1024);
    ClapHost::OutputEvents out;
    juce::Random random ((int) scenario.blockSize * 31 + (int) scenario.sampleRate);
    std::atomic<bool> audioDone { false };
    Totals totals;

    std::thread audio ([&]
    {
        const ClapHost::AudioThread audioThread;
        plugin->plugin->start_processing (plugin->plugin);

        // The wrapper plays the MIDI of a block of no samples in the next block.
        bool changesCarriedOver = false;

        for (int i = 0; i < 96; ++i)
        {
            // Every 16th block is empty, every 16th one the longest the host said it sends.
            const auto frames = i % 16 == 5 ? 0u : i % 16 == 11 ? maxFrames : scenario.blockSize;
            const auto span = std::max (frames, 1u);
            const auto changes = (scenario.parameterEvents || scenario.boundControllers) && i % 2 == 1;
            in.clear();
            out.clear();

            in.noteOn (random.nextInt ((int) span), (int16_t) (36 + random.nextInt (48)), 0.3 + 0.7 * random.nextDouble());

            if (i % 3 == 0)
                in.midi (0, 0x80, (uint8_t) (36 + random.nextInt (48)), 0);

            // Coarse halves, their fine halves, and channel pressure, on every channel.
            if (changes && scenario.boundControllers)
                for (int m = 0; m < 900; ++m)
                {
                    const auto channel = (uint8_t) random.nextInt (16);
                    const auto value = (uint8_t) random.nextInt (128);
                    const auto time = (uint32_t) (m * (int) span / 900);

                    switch (m % 3)
                    {
                        case 0:  in.midi (time, (uint8_t) (0xb0 | channel), (uint8_t) (m % 23), value); break;
                        case 1:  in.midi (time, (uint8_t) (0xb0 | channel), (uint8_t) (32 + (m - 1) % 23), value); break;
                        default: in.midi (time, (uint8_t) (0xd0 | channel), value, 0); break;
                    }
                }

            if (changes && scenario.parameterEvents)
                for (const auto& info : infos)
                    in.paramValue (random.nextInt ((int) span), info.id,
                                   info.min_value + random.nextDouble() * (info.max_value - info.min_value), info.cookie);

            AudioThreadWatch::arm();
            block.process (plugin->plugin, frames, in, out);
            const auto report = AudioThreadWatch::disarm();

            ++totals.calls;
            totals.allocations += report.allocations;
            totals.deallocations += report.deallocations;
            (changes || changesCarriedOver ? totals.changeBlockMutexes : totals.plainBlockMutexes)
                .insert (report.mutexesLocked.begin(), report.mutexesLocked.end());
            changesCarriedOver = scenario.boundControllers && changes && frames == 0;

            for (auto* caller : report.allocationCallers)
                if (totals.callers.size() < 8)
                    totals.callers.push_back (caller);
        }

        plugin->plugin->stop_processing (plugin->plugin);
        audioDone = true;
    });

    for (int round = 0; ! audioDone; ++round)
    {
        if (round % 4 == 1)
        {
            const auto& state = states[(size_t) (round / 4) % 2];
            const auto* data = static_cast<const uint8_t*> (state.getData());
            plugin->loadState ({ data, data + state.getSize() });
        }

        host.pump();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    audio.join();

    if (scenario.editorOpen)
        plugin->gui->destroy (plugin->plugin);

    std::string callers;

    for (auto* caller : totals.callers)
        callers += std::string ("\n  from ") + AudioThreadWatch::describe (caller);

    EXPECT_EQ (totals.calls, 96);
    EXPECT_EQ (totals.allocations, 0) << callers;
    EXPECT_EQ (totals.deallocations, 0);

    // Blocks of notes alone lock one mutex, the same every time: the synthesiser's.
    EXPECT_EQ (totals.plainBlockMutexes.size(), 1u);

    if (scenario.parameterEvents || scenario.boundControllers)
    {
        std::set<const void*> beyondSynthesiser;

        for (auto* mutex : totals.changeBlockMutexes)
            if (totals.plainBlockMutexes.count (mutex) == 0)
                beyondSynthesiser.insert (mutex);

        const auto accepted = mutexesOfInProcessChanges();
        EXPECT_GT (accepted, 0u);
        EXPECT_LE (beyondSynthesiser.size(), accepted)
            << "parameter events lock more than the same changes do in-process";
        RecordProperty ("parameterChangeMutexes", (int) beyondSynthesiser.size());
        RecordProperty ("inProcessChangeMutexes", (int) accepted);
    }
}

INSTANTIATE_TEST_SUITE_P (Scenarios, ClapRealtime,
                          ::testing::Values (Scenario { 44100.0, 256, false, false }, Scenario { 48000.0, 1, false, false },
                                             Scenario { 96000.0, 4096, true, false }, Scenario { 8000.0, 64, true, false },
                                             Scenario { 48000.0, 512, true, true }, Scenario { 384000.0, 1024, false, true },
                                             Scenario { 48000.0, 256, false, true, true }));
