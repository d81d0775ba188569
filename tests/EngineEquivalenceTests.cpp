// The fast voice engine must sound like the literal reference engine: the same
// processor, effects and parameter store, the same detune draws, the same MIDI and
// automation, rendered side by side; every output sample must agree within 1e-5 of
// full scale, for both instruction sets, and after every block each voice must be in
// the same state (note, envelopes, oscillator table of a sounding voice).

#include "reference/ReferenceEngine.h"
#include "reference/ReferenceSuperSawVoice.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr float tolerance = 1.0e-5f;

    // Which fields count depends on kind: notes use number and value, a pitch wheel uses number (0
    // to 16383), a parameter change uses id and value. The helpers fill them by position, so the
    // field order matters.
    struct Event
    {
        double timeSeconds;
        enum Kind { noteOn, noteOff, pitchWheel, parameter } kind;
        int number = 0;         // note number or pitch-wheel position
        juce::String id {};     // parameter ID
        float value = 0.0f;     // velocity (0 to 1) or parameter value
    };

    struct EquivalenceCase
    {
        // Becomes part of the test's name, so it must be unique and hold only letters, digits and
        // underscores.
        std::string name;
        double sampleRate;
        int blockSize;
        double seconds;
        // Applied in list order before prepareToPlay(); if an ID occurs twice, the later value
        // stands.
        std::vector<std::pair<juce::String, float>> settings;
        std::vector<Event> events;
    };

    std::vector<Event> chord (double time, std::initializer_list<int> notes, float velocity = 0.8f)
    {
        std::vector<Event> events;

        for (auto note : notes)
            events.push_back ({ time, Event::noteOn, note, {}, velocity });

        return events;
    }

    std::vector<Event> release (double time, std::initializer_list<int> notes)
    {
        std::vector<Event> events;

        for (auto note : notes)
            events.push_back ({ time, Event::noteOff, note });

        return events;
    }

    // Appends the parts without sorting by time. That is enough: renderBlock() searches the whole
    // list for each block, and a MidiBuffer orders its events by sample, keeping equal positions
    // in the order added.
    std::vector<Event> join (std::initializer_list<std::vector<Event>> parts)
    {
        std::vector<Event> all;

        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());

        return all;
    }

    // Gives steps + 1 events, with the first at from and the last at to. steps is a divisor and
    // must be at least 1.
    std::vector<Event> pitchSweep (double from, double to, int steps)
    {
        std::vector<Event> events;

        for (int i = 0; i <= steps; ++i)
        {
            // A wobble around the centre 8192, with each third step at full swing and the others
            // at half. i = 0 gives 8192; i = 3 gives 8192 + 8191 x sin (1.11), truncated to 15528.
            // The result stays within 1 to 16383, so the limit below is only a guard.
            const auto position = (int) (8192.0 + 8191.0 * std::sin (i * 0.37) * (i % 3 == 0 ? 1.0 : 0.5));
            events.push_back ({ from + (to - from) * i / steps, Event::pitchWheel, juce::jlimit (0, 16383, position) });
        }

        return events;
    }

    std::vector<Event> parameterSteps (double from, double to, const juce::String& id,
                                       std::initializer_list<float> values)
    {
        std::vector<Event> events;
        const auto count = (int) values.size();
        int i = 0;

        // Spreads the values evenly, with the first at from and the last at to: five values from
        // 0.1 to 2.5 s fall at 0.1, 0.7, 1.3, 1.9 and 2.5. The jmax avoids a division by zero for
        // a single value, which lands at from.
        for (auto value : values)
            events.push_back ({ from + (to - from) * i++ / juce::jmax (1, count - 1), Event::parameter, 0, id, value });

        return events;
    }

    const std::vector<std::pair<juce::String, float>> worst {
        { "Unison", 64.0f }, { "Shape", 0.5f }, { "Dirt", 0.5f }, { "Cutoff", 1000.0f }, { "FilterEnv", 1.0f },
    };

    // Full envelope amount with slow times, so the cutoff keeps moving during a note: up for 0.3
    // s, then down for 0.6 s to a level of 0.2, where the sweep's factor is 2^0.8, about 1.74.
    const std::vector<std::pair<juce::String, float>> sweep {
        { "FilterEnv", 1.0f }, { "Filter.Attack", 0.3f }, { "Filter.Decay", 0.6f }, { "Filter.Sustain", 0.2f },
        { "Filter.Release", 0.4f },
    };

    // Joins setting lists; the comma fold inserts them from left to right. Put overrides last,
    // because the settings are applied in that order and the last value for an ID stands.
    template <typename... Lists>
    std::vector<std::pair<juce::String, float>> with (Lists... lists)
    {
        std::vector<std::pair<juce::String, float>> all;
        (all.insert (all.end(), lists.begin(), lists.end()), ...);
        return all;
    }

    std::vector<EquivalenceCase> cases()
    {
        const auto eight = { 48, 52, 55, 59, 60, 64, 67, 71 };
        const auto triad = { 57, 60, 64 };

        // Each row is name, sample rate, block size, length in seconds, settings and events. The
        // low-rate rows drive the sweep into cutoffLimitHz(): at 22,050 Hz the limit is 10,804.5
        // Hz while 5000 Hz times 16 asks for 80,000; at 8000 Hz it is 3920 Hz against 32,000. Keep
        // a row's events within its length, since those after the last whole block are not played.
        return {
            // The benchmark's cases.
            { "Worst", 48000.0, 512, 3.0, worst, join ({ chord (0.0, eight), release (2.0, eight) }) },
            { "Defaults", 48000.0, 512, 3.0, {}, join ({ chord (0.0, eight), release (2.0, eight) }) },
            { "OneNote", 48000.0, 512, 2.0, {}, join ({ chord (0.01, { 69 }), release (1.5, { 69 }) }) },
            { "Tail", 48000.0, 512, 6.0, {}, join ({ chord (0.0, eight), release (0.5, eight) }) },
            { "Automation", 48000.0, 512, 3.0, worst,
              join ({ chord (0.0, eight),
                      parameterSteps (0.1, 2.5, "Cutoff", { 200.0f, 4000.0f, 50.0f, 20000.0f, 700.0f }),
                      parameterSteps (0.15, 2.5, "Shape", { 0.0f, 1.0f, 0.3f }),
                      parameterSteps (0.2, 2.5, "Dirt", { 1.0f, 0.0f, 0.7f }),
                      parameterSteps (0.25, 2.5, "Resonance", { 6.0f, 0.1f, 3.0f }),
                      parameterSteps (0.3, 2.5, "FilterEnv", { 0.0f, 0.5f, 1.0f }),
                      parameterSteps (0.35, 2.5, "Space", { 1.0f, 0.0f, 0.5f }) }) },

            // Extremes of the sound's dials, with the cutoff sweeping.
            { "SquareFullDirtTopResonance", 48000.0, 512, 3.0,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "Shape", 1.0f }, { "Dirt", 1.0f }, { "Resonance", 6.0f }, { "Cutoff", 50.0f } }),
              join ({ chord (0.0, triad), release (2.0, triad) }) },
            { "PlainSawLowResonanceHighCutoff", 48000.0, 512, 3.0,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "Shape", 0.0f }, { "Dirt", 0.0f }, { "Resonance", 0.1f }, { "Cutoff", 20000.0f } }),
              join ({ chord (0.0, triad), release (2.0, triad) }) },
            { "ResonantSweepFromBottom", 44100.0, 480, 3.0,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "Resonance", 6.0f }, { "Cutoff", 50.0f }, { "Unison", 4.0f }, { "Spread", 0.1f } }),
              join ({ chord (0.0, { 36, 84 }), release (2.2, { 36, 84 }) }) },

            // Sample rates: the sweep reaches the limit below half the rate at the low ones.
            { "LowRate22k", 22050.0, 256, 3.0,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "Cutoff", 5000.0f }, { "Resonance", 4.0f }, { "Dirt", 0.4f } }),
              join ({ chord (0.0, triad), release (2.0, triad) }) },
            { "Rate8k", 8000.0, 100, 2.0,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "Cutoff", 2000.0f }, { "Shape", 0.6f } }),
              join ({ chord (0.0, { 100, 120, 127 }), release (1.5, { 100, 120, 127 }) }) },
            // Notes above the sample rate: phase steps beyond 2 pi push the plain saw
            // over 1, where the limit cuts it.
            { "Rate8kPlainSaw", 8000.0, 100, 2.0,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "Cutoff", 2000.0f }, { "Shape", 0.0f }, { "PitchBendRange", 24.0f } }),
              join ({ chord (0.0, { 100, 120, 127 }), pitchSweep (0.1, 1.2, 20), release (1.5, { 100, 120, 127 }) }) },
            { "Rate96k", 96000.0, 1024, 3.0, with (worst, sweep),
              join ({ chord (0.0, eight), release (2.0, eight) }) },
            { "Rate192kSmallBlocks", 192000.0, 64, 1.5,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "Cutoff", 300.0f }, { "Resonance", 5.0f } }),
              join ({ chord (0.0, triad), release (1.0, triad) }) },

            // Playing: pitch bend, stealing, the table changing under a sounding note.
            { "PitchBend", 48000.0, 512, 3.0,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "PitchBendRange", 12.0f }, { "Shape", 0.3f } }),
              join ({ chord (0.0, triad), pitchSweep (0.05, 2.5, 60), release (2.6, triad) }) },
            { "NoteStealing", 48000.0, 333, 3.0, with (sweep, std::vector<std::pair<juce::String, float>> { { "Amplitude.Release", 2.0f } }),
              join ({ chord (0.0, eight), chord (0.5, { 40, 43, 47 }, 0.3f), chord (0.9, { 72, 76, 79, 83, 86 }, 1.0f),
                      release (1.2, { 40, 43, 47 }), chord (1.5, { 50, 53 }, 0.6f), release (2.0, eight),
                      release (2.2, { 72, 76, 79, 83, 86, 50, 53 }) }) },
            { "UnisonAndSpreadDuringANote", 44100.0, 512, 3.0, sweep,
              join ({ chord (0.0, triad),
                      parameterSteps (0.2, 2.0, "Spread", { 0.1f, 0.0f, 0.05f, 0.1f }),
                      parameterSteps (0.3, 1.9, "Unison", { 64.0f, 4.0f, 17.0f, 33.0f }),
                      release (2.3, triad) }) },
            { "FilterEnvelopeOutlivesTheNote", 48000.0, 512, 3.0,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "Amplitude.Release", 0.05f }, { "Filter.Release", 1.5f } }),
              join ({ chord (0.0, triad), release (0.5, triad), chord (2.6, { 50 }) }) },
            { "SingleSampleBlocks", 44100.0, 1, 0.4, with (worst, sweep),
              join ({ chord (0.0, triad), release (0.2, triad), chord (0.3, { 62 }) }) },
            { "Rate384kLargestBlocks", 384000.0, 8192, 1.0, with (sweep, std::vector<std::pair<juce::String, float>> { { "Cutoff", 150.0f }, { "Resonance", 6.0f }, { "Dirt", 1.0f } }),
              join ({ chord (0.0, triad), release (0.6, triad) }) },
            { "OddBlocksAndShortEnvelopes", 48000.0, 37, 2.0,
              with (sweep, std::vector<std::pair<juce::String, float>> { { "Amplitude.Attack", 0.0f }, { "Amplitude.Release", 0.0f },
                                                                         { "Filter.Attack", 0.0f }, { "Filter.Decay", 0.0f }, { "Dirt", 0.8f } }),
              join ({ chord (0.0, triad), release (0.4, triad), chord (0.6, triad), release (1.0, { 57 }), chord (1.1, { 57, 45 }),
                      release (1.6, { 57, 45, 60, 64 }) }) },
        };
    }

    void setParameter (GloamAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // ASSERT_NE leaves only this helper, before the null pointer is used; the failure is
        // recorded and the caller carries on.
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** A processor with either engine, set up for one case. */
    std::unique_ptr<GloamAudioProcessor> makeProcessor (const EquivalenceCase& c, bool reference,
                                                        SuperSawVoice::InstructionSet set)
    {
        auto processor = std::make_unique<GloamAudioProcessor>();

        // set counts only for the fast engine. The engine is chosen before seeding so that the
        // seed goes to the voices that will play; one seed for all processors gives them the same
        // detune draws, without which the outputs could not match.
        if (reference)
            ReferenceEngine::useReferenceVoices (*processor);
        else
            ReferenceEngine::useInstructionSet (*processor, set);

        ReferenceEngine::seedVoices (*processor, 20261221);

        for (const auto& [id, value] : c.settings)
            setParameter (*processor, id, value);

        processor->prepareToPlay (c.sampleRate, c.blockSize);
        return processor;
    }

    /** Renders one block, feeding the case's events that fall into it. */
    void renderBlock (GloamAudioProcessor& processor, const EquivalenceCase& c, juce::int64 blockStart,
                      juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;

        for (const auto& event : c.events)
        {
            // Truncates to a whole sample: 2.0 s at 48 kHz is sample 96,000, which is offset 256
            // of block 187 when blocks are 512 long.
            const auto sample = (juce::int64) (event.timeSeconds * c.sampleRate);

            // The range includes its start and excludes its end, so consecutive blocks pick up an
            // event once: one exactly on a boundary belongs to the later block.
            if (sample < blockStart || sample >= blockStart + c.blockSize)
                continue;

            const auto offset = (int) (sample - blockStart);

            switch (event.kind)
            {
                case Event::noteOn:     midi.addEvent (juce::MidiMessage::noteOn (1, event.number, event.value), offset); break;
                case Event::noteOff:    midi.addEvent (juce::MidiMessage::noteOff (1, event.number), offset); break;
                case Event::pitchWheel: midi.addEvent (juce::MidiMessage::pitchWheel (1, event.number), offset); break;
                // A parameter change ignores the offset: it is set now, before processBlock(), and
                // so precedes the block's audio and MIDI wherever in the block it falls. Both
                // engines get it at the same point.
                case Event::parameter:  setParameter (processor, event.id, event.value); break;
            }
        }

        processor.processBlock (buffer, midi);
    }

    // GoogleTest finds this through the argument's type and prints the name in failure messages
    // instead of the struct's raw bytes.
    void PrintTo (const EquivalenceCase& c, std::ostream* os) { *os << c.name; }

    /** What the synthesiser and a test can see of a voice, besides its sound. */
    template <typename Voice>
    std::vector<float> observableState (const juce::SynthesiserVoice* base)
    {
        // A voice of another type than expected gives an empty state, which cannot equal the seven
        // or more values of a real one.
        const auto* voice = dynamic_cast<const Voice*> (base);

        if (voice == nullptr)
            return {};

        // Flags and small integers are exact as floats, so one vector can hold them all and be
        // compared with ==. Both voice classes must offer these accessors under the same names.
        std::vector<float> state { (float) voice->isVoiceActive(),
                                   (float) voice->getCurrentlyPlayingNote(),
                                   (float) voice->getAmpEnvelope().isActive(),
                                   (float) voice->getFilterEnvelope().isActive(),
                                   (float) voice->getUnisonVoices(),
                                   voice->getVelocityGain(),
                                   voice->getNoteFrequency() };

        // A free voice's phases stand still in the fast engine; no sample shows them.
        if (voice->isVoiceActive())
            for (int i = 0; i < voice->getUnisonVoices(); ++i)
            {
                // Five values per oscillator, so a sounding voice with 64 of them has 7 + 320 =
                // 327 entries. They are compared exactly: the fast engine must reach equal phases,
                // not merely close ones, whereas the audio has a tolerance.
                const auto& osc = voice->getOscillators()[(size_t) i];
                state.insert (state.end(), { osc.phase, osc.frequency, osc.increment, osc.pan, osc.detune });
            }

        return state;
    }

    class EngineEquivalence : public ::testing::TestWithParam<EquivalenceCase> {};

    // Renders one reference and one or two fast processors in lockstep. After each block the voice
    // states must be equal, while sample differences are only collected and judged at the end, so
    // that a failure reports the largest one.
    TEST_P (EngineEquivalence, FastEngineMatchesTheLiteralReference)
    {
        const auto& c = GetParam();

        auto reference = makeProcessor (c, true, SuperSawVoice::InstructionSet::sse2);
        std::vector<std::unique_ptr<GloamAudioProcessor>> fast;
        fast.push_back (makeProcessor (c, false, SuperSawVoice::InstructionSet::sse2));

        // AVX2 and FMA instructions would crash on a CPU without them, so there only the SSE2
        // engine is compared. SSE2 stays at index 0, which the reports at the end rely on.
        if (SuperSawKernel::cpuHasAvx2Fma())
            fast.push_back (makeProcessor (c, false, SuperSawVoice::InstructionSet::avx2));

        // Both buffers are reused: expected holds the reference block while each fast engine in
        // turn overwrites actual, which must therefore be compared before the next one renders.
        juce::AudioBuffer<float> expected (2, c.blockSize), actual (2, c.blockSize);
        // Whole blocks only: 3 s at 48 kHz in blocks of 512 is 281.25, so 281 are rendered and the
        // last quarter block is dropped.
        const auto blocks = (juce::int64) (c.seconds * c.sampleRate / c.blockSize);

        std::vector<float> worstDifference (fast.size(), 0.0f);
        std::vector<juce::int64> worstSample (fast.size(), 0);
        double referenceEnergy = 0.0;

        for (juce::int64 b = 0; b < blocks; ++b)
        {
            const auto blockStart = b * c.blockSize;
            renderBlock (*reference, c, blockStart, expected);
            ASSERT_TRUE (TestHelpers::allFiniteAndNormal (expected)) << "reference block " << b;
            referenceEnergy += expected.getRMSLevel (0, 0, c.blockSize);

            for (size_t f = 0; f < fast.size(); ++f)
            {
                renderBlock (*fast[f], c, blockStart, actual);
                // This also guards the comparison below: a NaN makes the greater-than test false,
                // so it would otherwise pass as no difference at all.
                ASSERT_TRUE (TestHelpers::allFiniteAndNormal (actual)) << "fast block " << b;

                // Voices are compared by index, so both engines must also give each note to the
                // same voice, stealing included. The first mismatch ends the test at the block
                // where the engines part.
                for (int i = 0; i < reference->synth.getNumVoices(); ++i)
                    ASSERT_EQ (observableState<SuperSawVoice> (fast[f]->synth.getVoice (i)),
                               observableState<ReferenceSuperSawVoice> (reference->synth.getVoice (i)))
                        << "voice " << i << " after block " << b;

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < c.blockSize; ++i)
                    {
                        const auto difference = std::abs (actual.getSample (channel, i) - expected.getSample (channel, i));

                        // Strictly greater, so the earliest sample with the largest difference is
                        // the one reported.
                        if (difference > worstDifference[f])
                        {
                            worstDifference[f] = difference;
                            worstSample[f] = blockStart + i;
                        }
                    }
            }
        }

        // A silent render would agree trivially.
        EXPECT_GT (referenceEnergy / (double) blocks, 1.0e-3);

        // Written to the test report when the test passes too, so the remaining distance to the
        // tolerance can be followed.
        for (size_t f = 0; f < fast.size(); ++f)
            RecordProperty (f == 0 ? "worstDifferenceSse2" : "worstDifferenceAvx2", std::to_string (worstDifference[f]));

        for (size_t f = 0; f < fast.size(); ++f)
            EXPECT_LE (worstDifference[f], tolerance)
                << (f == 0 ? "SSE2" : "AVX2") << " engine differs most at sample " << worstSample[f]
                << " (" << (double) worstSample[f] / c.sampleRate << " s)";
    }

    // Registers one test per case and names it after the case, as in
    // Cases/EngineEquivalence.FastEngineMatchesTheLiteralReference/Worst.
    INSTANTIATE_TEST_SUITE_P (Cases, EngineEquivalence, ::testing::ValuesIn (cases()),
                              [] (const auto& info) { return info.param.name; });
}
