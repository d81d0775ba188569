// The fast voice engine must sound like the literal reference engine: the same
// processor, effects and parameter store, the same detune draws, the same MIDI and
// automation, rendered side by side with every kernel this build and processor have.
// The measure is the sound's: over the whole render the difference's RMS lies at least
// 100 dB below the reference's, and no sample differs by more than one oscillator's
// wrap a sample early or late could explain. After every block each voice must be in
// exactly the reference's state (note, envelopes, the whole oscillator table of a
// sounding voice, phases to the bit): the wraps fall on the reference's samples.

#include "reference/EngineCases.h"
#include "reference/ReferenceEngine.h"
#include "reference/ReferenceSuperSawVoice.h"
#include "AlteredSuperSawVoice.h"

#include "TestHelpers.h"
#include "voice/VoiceFilterStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
    /** The difference's RMS must lie at least this far below the reference's. */
    constexpr double requiredDbBelowReference = 100.0;

    struct Event
    {
        double timeSeconds;
        enum Kind { noteOn, noteOff, pitchWheel, parameter, oscillators } kind;
        int number = 0;         // note number, pitch-wheel position, or 1 for smooth oscillators
        juce::String id {};     // parameter ID
        float value = 0.0f;     // velocity (0 to 1) or parameter value
    };

    struct EquivalenceCase
    {
        std::string name;
        double sampleRate;
        int blockSize;
        double seconds;
        std::vector<std::pair<juce::String, float>> settings;
        std::vector<Event> events;
        OscillatorKind oscillators = OscillatorKind::plain;  // at the start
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

    std::vector<Event> join (std::initializer_list<std::vector<Event>> parts)
    {
        std::vector<Event> all;

        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());

        return all;
    }

    std::vector<Event> pitchSweep (double from, double to, int steps)
    {
        std::vector<Event> events;

        for (int i = 0; i <= steps; ++i)
        {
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

        for (auto value : values)
            events.push_back ({ from + (to - from) * i++ / juce::jmax (1, count - 1), Event::parameter, 0, id, value });

        return events;
    }

    const std::vector<std::pair<juce::String, float>> worst {
        { "Unison", 64.0f }, { "Shape", 0.5f }, { "Dirt", 0.5f }, { "Cutoff", 1000.0f }, { "FilterEnv", 1.0f },
    };

    const std::vector<std::pair<juce::String, float>> sweep {
        { "FilterEnv", 1.0f }, { "Filter.Attack", 0.3f }, { "Filter.Decay", 0.6f }, { "Filter.Sustain", 0.2f },
        { "Filter.Release", 0.4f },
    };

    template <typename... Lists>
    std::vector<std::pair<juce::String, float>> with (Lists... lists)
    {
        std::vector<std::pair<juce::String, float>> all;
        (all.insert (all.end(), lists.begin(), lists.end()), ...);
        return all;
    }

    /** The benchmark's cases exactly as it plays them, three seconds of each after its
        pre-roll: the chord at velocity 100, the release before the tail, and one
        parameter changed before every block of the automation case. */
    std::vector<EquivalenceCase> benchmarkCases()
    {
        using namespace EngineCases;
        std::vector<EquivalenceCase> all;

        for (const auto& bench : EngineCases::cases())
        {
            EquivalenceCase c;
            c.name = "Benchmark" + juce::String (bench.name).removeCharacters (" ").toStdString();
            c.name[9] = (char) std::toupper (c.name[9]);
            c.sampleRate = sampleRate;
            c.blockSize = blockSize;
            c.settings = bench.settings;

            // Events fall on the block's first sample, whatever the rounding of the time.
            const auto measureStart = preRollBlocks (bench) * blockSize / sampleRate;
            constexpr auto halfSample = 0.5 / sampleRate;
            c.seconds = measureStart + 3.0;

            for (int i = 0; i < bench.notes; ++i)
                c.events.push_back ({ 0.0, Event::noteOn, EngineCases::chord[i], {}, (float) EngineCases::velocity / 127.0f });

            if (bench.releaseBeforeMeasuring)
                for (int i = 0; i < bench.notes; ++i)
                    c.events.push_back ({ measureStart + halfSample, Event::noteOff, EngineCases::chord[i] });

            if (bench.automate)
                for (int b = 0; b < (int) (3.0 * sampleRate / blockSize); ++b)
                {
                    const auto [id, value] = automationStep (b);
                    c.events.push_back ({ measureStart + b * blockSize / sampleRate + halfSample, Event::parameter, 0, id, value });
                }

            all.push_back (std::move (c));
        }

        return all;
    }

    std::vector<EquivalenceCase> cases()
    {
        const auto eight = { 48, 52, 55, 59, 60, 64, 67, 71 };
        const auto triad = { 57, 60, 64 };

        auto all = benchmarkCases();
        const std::vector<EquivalenceCase> more {
            // The benchmark's cases as they were first written.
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

        all.insert (all.end(), more.begin(), more.end());
        return all;
    }

    std::vector<Event> switchOscillators (std::initializer_list<std::pair<double, OscillatorKind>> switches)
    {
        std::vector<Event> events;

        for (const auto& [time, kind] : switches)
            events.push_back ({ time, Event::oscillators, kind == OscillatorKind::smooth ? 1 : 0 });

        return events;
    }

    /** The smooth oscillators against the literal smooth reference: the wrap alone at
        "Shape" 0, the flip and the kinks (corrected at the short periods), corners that
        cross chunk and block edges (found from the phase on either side of an edge),
        the rates kept with the table as increments change, the crossing between plain
        and smooth while notes sound, also across block and chunk edges and turned back
        half-way, with the oversampled clipper primed at each crossing (while "Dirt" and
        "Resonance" glide across blocks), and blocks of one sample. */
    std::vector<EquivalenceCase> smoothCases()
    {
        constexpr auto smooth = OscillatorKind::smooth;
        constexpr auto plain = OscillatorKind::plain;
        const auto eight = { 48, 52, 55, 59, 60, 64, 67, 71 };
        const auto triad = { 57, 60, 64 };
        const auto high = { 84, 96, 103, 108, 115, 120 };
        using Settings = std::vector<std::pair<juce::String, float>>;

        return {
            { "SmoothWorst", 48000.0, 512, 1.0, worst, join ({ chord (0.0, eight), release (0.8, eight) }), smooth },
            { "SmoothHighNotesEveryShape", 44100.0, 256, 1.5,
              with (sweep, Settings { { "Unison", 16.0f }, { "Cutoff", 3000.0f } }),
              join ({ chord (0.0, high),
                      parameterSteps (0.1, 1.3, "Shape", { 0.0f, 0.2f, 0.5f, 0.8f, 0.97f, 1.0f, 0.03f, 0.6f }),
                      release (1.4, high) }),
              smooth },
            { "SmoothSwitchedWhileNotesSound", 48000.0, 37, 2.0, with (sweep, Settings { { "Shape", 0.3f } }),
              join ({ chord (0.0, triad),
                      switchOscillators ({ { 0.3, smooth }, { 0.8, plain }, { 0.8008, smooth }, { 1.2, plain },
                                           { 1.21, smooth } }),
                      chord (1.2005, { 72 }), parameterSteps (1.3, 1.6, "Shape", { 0.0f, 1.0f }),
                      parameterSteps (0.25, 1.5, "Dirt", { 1.0f, 0.0f, 0.6f }),
                      parameterSteps (0.35, 1.5, "Resonance", { 5.0f, 0.5f }), release (1.7, triad) }),
              plain },
            { "SmoothLowRate8k", 8000.0, 100, 2.0,
              with (sweep, Settings { { "Cutoff", 2000.0f }, { "Shape", 0.6f }, { "Spread", 0.1f } }),
              join ({ chord (0.0, { 60, 72, 84 }), release (1.5, { 60, 72, 84 }) }), smooth },
            { "SmoothRate384kLargestBlocks", 384000.0, 8192, 0.5,
              with (sweep, Settings { { "Shape", 0.5f }, { "PitchBendRange", 12.0f }, { "Unison", 8.0f } }),
              join ({ chord (0.0, { 24, 79 }), pitchSweep (0.1, 0.35, 6), release (0.4, { 24, 79 }) }), smooth },
            { "SmoothSingleSampleBlocks", 44100.0, 1, 0.3, with (worst, sweep),
              join ({ chord (0.0, triad), switchOscillators ({ { 0.1, plain }, { 0.15, smooth } }), release (0.2, triad),
                      chord (0.25, { 62 }) }),
              smooth },
            { "SmoothPitchBendUnisonAndSpreadDuringANote", 44100.0, 512, 1.5,
              with (sweep, Settings { { "PitchBendRange", 12.0f }, { "Shape", 0.2f } }),
              join ({ chord (0.0, triad), pitchSweep (0.05, 1.2, 30),
                      parameterSteps (0.2, 1.2, "Spread", { 0.1f, 0.0f, 0.05f }),
                      parameterSteps (0.3, 1.1, "Unison", { 64.0f, 4.0f, 17.0f }),
                      release (1.3, triad) }),
              smooth },
        };
    }

    void setParameter (GloamAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    enum class Engine
    {
        reference,
        fast,
        oneOscillatorACentOff  // the fast engine with oscillator 5 of voice 0 a cent off
    };

    /** A processor with the given engine, set up for one case. */
    std::unique_ptr<GloamAudioProcessor> makeProcessor (const EquivalenceCase& c, Engine engine,
                                                        SuperSawVoice::InstructionSet set)
    {
        auto processor = std::make_unique<GloamAudioProcessor>();

        if (engine == Engine::reference)
        {
            ReferenceEngine::useReferenceVoices (*processor);
        }
        else
        {
            if (engine == Engine::oneOscillatorACentOff)
            {
                AlteredSuperSawVoice::useAlteredVoices (*processor);
                dynamic_cast<AlteredSuperSawVoice*> (processor->synth.getVoice (0))->mistuneOscillator (5, 1.0f);
            }

            ReferenceEngine::useInstructionSet (*processor, set);
        }

        ReferenceEngine::seedVoices (*processor, 20261221);
        processor->oscillatorChoice.set (c.oscillators);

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
            const auto sample = (juce::int64) (event.timeSeconds * c.sampleRate);

            if (sample < blockStart || sample >= blockStart + c.blockSize)
                continue;

            const auto offset = (int) (sample - blockStart);

            switch (event.kind)
            {
                case Event::noteOn:     midi.addEvent (juce::MidiMessage::noteOn (1, event.number, event.value), offset); break;
                case Event::noteOff:    midi.addEvent (juce::MidiMessage::noteOff (1, event.number), offset); break;
                case Event::pitchWheel: midi.addEvent (juce::MidiMessage::pitchWheel (1, event.number), offset); break;
                case Event::parameter:  setParameter (processor, event.id, event.value); break;
                case Event::oscillators:
                    processor.oscillatorChoice.set (event.number == 1 ? OscillatorKind::smooth : OscillatorKind::plain);
                    break;
            }
        }

        processor.processBlock (buffer, midi);
    }

    void PrintTo (const EquivalenceCase& c, std::ostream* os) { *os << c.name; }

    /** What the synthesiser and a test can see of a voice, besides its sound. */
    template <typename Voice>
    std::vector<float> observableState (const juce::SynthesiserVoice* base)
    {
        const auto* voice = dynamic_cast<const Voice*> (base);

        if (voice == nullptr)
            return {};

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
                const auto& osc = voice->getOscillators()[(size_t) i];
                state.insert (state.end(), { osc.phase, osc.frequency, osc.increment, osc.pan, osc.detune });
            }

        return state;
    }

    /** The lowest and highest value a parameter takes in a case (its default when the
        case never sets it). */
    std::pair<float, float> rangeIn (const EquivalenceCase& c, const juce::String& id, float defaultValue)
    {
        auto low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
        auto initial = defaultValue;

        for (const auto& [settingId, value] : c.settings)
            if (settingId == id)
                initial = value;

        low = high = initial;

        for (const auto& event : c.events)
            if (event.kind == Event::parameter && event.id == id)
            {
                low = std::min (low, event.value);
                high = std::max (high, event.value);
            }

        return { low, high };
    }

    /** The largest magnitude of the framework low-pass's response to a unit impulse, over
        cutoffs from 50 Hz up to the stage's limit, at the given resonance. */
    double filterPeakResponse (double sampleRate, float resonance)
    {
        juce::dsp::StateVariableTPTFilter<float> filter;
        filter.prepare ({ sampleRate, 512, 1 });
        filter.setResonance (resonance);
        const auto limit = (double) VoiceFilterStage::cutoffLimitHz (sampleRate);
        double peak = 0.0;

        for (int i = 0; i <= 48; ++i)
        {
            filter.reset();
            filter.setCutoffFrequency ((float) (50.0 * std::pow (limit / 50.0, i / 48.0)));

            for (int k = 0; k < 8192; ++k)
                peak = std::max (peak, (double) std::abs (filter.processSample (0, k == 0 ? 1.0f : 0.0f)));
        }

        return peak;
    }

    /** The largest magnitude of the effect chain's output (phaser, reverb, delay and the
        master gain, as the processor runs them) after a unit impulse, with the case's
        settings and automation, the impulse put in at several moments of the case. */
    double effectsPeakResponse (const EquivalenceCase& c)
    {
        double peak = 0.0;
        const auto blocks = (juce::int64) (c.seconds * c.sampleRate / c.blockSize);

        for (const auto impulseBlock : { (juce::int64) 0, blocks / 3, 2 * blocks / 3 })
        {
            GloamAudioProcessor processor;

            for (const auto& [id, value] : c.settings)
                setParameter (processor, id, value);

            processor.prepareToPlay (c.sampleRate, c.blockSize);
            juce::AudioBuffer<float> buffer (2, c.blockSize);

            for (juce::int64 b = 0; b < blocks; ++b)
            {
                for (const auto& event : c.events)
                    if (event.kind == Event::parameter
                        && (juce::int64) (event.timeSeconds * c.sampleRate) / c.blockSize == b)
                        setParameter (processor, event.id, event.value);

                buffer.clear();

                if (b == impulseBlock)
                    for (int channel = 0; channel < 2; ++channel)
                        buffer.setSample (channel, 0, 1.0f);

                juce::dsp::AudioBlock<float> block (buffer);
                processor.phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
                processor.reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
                processor.delay.process (juce::dsp::ProcessContextReplacing<float> (block));

                const auto masterDb = processor.parameters.getRawParameterValue ("Master")->load();
                const auto gain = std::pow (10.0, masterDb / 10.0);

                if (b >= impulseBlock)
                    peak = std::max (peak, gain * buffer.getMagnitude (0, c.blockSize));
            }
        }

        return peak;
    }

    /** The largest output difference one oscillator's wrap a sample early or late can
        explain: for one sample its value jumps by 2 (from the top of the saw or square
        to the bottom) the other way, scaled by the largest unison gain of the case and
        at most a whole pan weight, through the filter's largest impulse response, the
        clipper's steepest slope (2 times the drive), the largest velocity gain, and the
        effect chain's largest impulse response. Doubled, because the filter's cutoff
        and the effects' modulation move under the impulse response. */
    double wrapBound (const EquivalenceCase& c)
    {
        const auto fewestOscillators = rangeIn (c, "Unison", 32.0f).first;
        const auto unisonGain = 3.0 / std::sqrt ((double) fewestOscillators + 4.0);
        const auto drive = (double) VoiceFilterStage::drive (rangeIn (c, "Dirt", 0.0f).second);

        float loudest = 0.0f;
        for (const auto& event : c.events)
            if (event.kind == Event::noteOn)
                loudest = std::max (loudest, event.value);

        const auto velocityGain = (double) (loudest * 0.04f + 0.02f);
        const auto filterPeak = filterPeakResponse (c.sampleRate, rangeIn (c, "Resonance", 1.0f).second);

        return 2.0 * 2.0 * unisonGain * filterPeak * 2.0 * drive * velocityGain * effectsPeakResponse (c);
    }

    /** The sound measure of one engine against the reference, accumulated block by block. */
    struct SoundDifference
    {
        double referenceEnergy = 0.0, differenceEnergy = 0.0;
        float largest = 0.0f;
        juce::int64 largestAt = 0;

        void add (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual, juce::int64 blockStart)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < expected.getNumSamples(); ++i)
                {
                    const auto reference = (double) expected.getSample (channel, i);
                    const auto difference = (double) actual.getSample (channel, i) - reference;
                    referenceEnergy += reference * reference;
                    differenceEnergy += difference * difference;

                    if (std::abs ((float) difference) > largest)
                    {
                        largest = std::abs ((float) difference);
                        largestAt = blockStart + i;
                    }
                }
        }

        /** How far the difference's RMS lies below the reference's, in dB. */
        double dbBelowReference() const
        {
            return differenceEnergy == 0.0 ? std::numeric_limits<double>::infinity()
                                           : 10.0 * std::log10 (referenceEnergy / differenceEnergy);
        }
    };

    const char* nameOf (SuperSawVoice::InstructionSet set)
    {
        switch (set)
        {
            case SuperSawVoice::InstructionSet::sse2:     return "SSE2";
            case SuperSawVoice::InstructionSet::avx2:     return "AVX2";
            case SuperSawVoice::InstructionSet::avx512:   return "AVX-512";
            case SuperSawVoice::InstructionSet::portable: return "portable";
        }

        return "?";
    }

    constexpr SuperSawVoice::InstructionSet everyInstructionSet[] {
        SuperSawVoice::InstructionSet::portable, SuperSawVoice::InstructionSet::sse2,
        SuperSawVoice::InstructionSet::avx2, SuperSawVoice::InstructionSet::avx512,
    };

    /** Renders the case with the reference and with each engine side by side; with
        compareStates, also asserts that every voice's state matches after every block. */
    std::vector<SoundDifference> renderSideBySide (const EquivalenceCase& c,
                                                   std::vector<std::unique_ptr<GloamAudioProcessor>>& engines,
                                                   bool compareStates)
    {
        auto reference = makeProcessor (c, Engine::reference, SuperSawVoice::InstructionSet::portable);
        std::vector<SoundDifference> differences (engines.size());

        juce::AudioBuffer<float> expected (2, c.blockSize), actual (2, c.blockSize);
        const auto blocks = (juce::int64) (c.seconds * c.sampleRate / c.blockSize);

        for (juce::int64 b = 0; b < blocks; ++b)
        {
            const auto blockStart = b * c.blockSize;
            renderBlock (*reference, c, blockStart, expected);
            EXPECT_TRUE (TestHelpers::allFiniteAndNormal (expected)) << "reference block " << b;

            for (size_t e = 0; e < engines.size(); ++e)
            {
                renderBlock (*engines[e], c, blockStart, actual);
                EXPECT_TRUE (TestHelpers::allFiniteAndNormal (actual)) << "engine " << e << " block " << b;

                if (compareStates)
                    for (int i = 0; i < reference->synth.getNumVoices(); ++i)
                        if (observableState<SuperSawVoice> (engines[e]->synth.getVoice (i))
                            != observableState<ReferenceSuperSawVoice> (reference->synth.getVoice (i)))
                        {
                            ADD_FAILURE() << "engine " << e << ": voice " << i << " differs from the reference after block " << b;
                            return differences;
                        }

                differences[e].add (expected, actual, blockStart);
            }
        }

        return differences;
    }

    class EngineEquivalence : public ::testing::TestWithParam<EquivalenceCase> {};

    TEST_P (EngineEquivalence, EveryKernelSoundsLikeTheLiteralReference)
    {
        const auto& c = GetParam();

        std::vector<SuperSawVoice::InstructionSet> sets;
        std::vector<std::unique_ptr<GloamAudioProcessor>> engines;
        std::string notRun;

        for (const auto set : everyInstructionSet)
        {
            if (! SuperSawVoice::isAvailable (set))
            {
                notRun += std::string (" ") + nameOf (set);
                continue;
            }

            sets.push_back (set);
            engines.push_back (makeProcessor (c, Engine::fast, set));

            for (int i = 0; i < engines.back()->synth.getNumVoices(); ++i)
                ASSERT_EQ (dynamic_cast<SuperSawVoice*> (engines.back()->synth.getVoice (i))->getInstructionSet(), set);
        }

        ASSERT_FALSE (engines.empty());
        const auto differences = renderSideBySide (c, engines, true);
        const auto bound = wrapBound (c);

        // A silent render would agree trivially.
        const auto blocks = (double) (juce::int64) (c.seconds * c.sampleRate / c.blockSize);
        EXPECT_GT (std::sqrt (differences[0].referenceEnergy / (2.0 * blocks * c.blockSize)), 1.0e-3);

        std::string line = c.name + ":";

        for (size_t e = 0; e < engines.size(); ++e)
        {
            const auto& d = differences[e];
            const auto name = nameOf (sets[e]);
            line += juce::String::formatted (" | %s %.1f dB below, largest %.2e of %.2e", name,
                                             d.dbBelowReference(), (double) d.largest, bound).toStdString();
            RecordProperty (std::string ("dbBelowReference") + name, std::to_string (d.dbBelowReference()));
            RecordProperty (std::string ("largestDifference") + name, std::to_string (d.largest));

            EXPECT_GE (d.dbBelowReference(), requiredDbBelowReference) << name << " engine";
            EXPECT_LE ((double) d.largest, bound)
                << name << " engine differs most at sample " << d.largestAt << " (" << (double) d.largestAt / c.sampleRate << " s)";
        }

        if (! notRun.empty())
            line += " | not on this processor or build:" + notRun;

        RecordProperty ("wrapBound", std::to_string (bound));
        std::printf ("%s\n", line.c_str());
    }

    INSTANTIATE_TEST_SUITE_P (Cases, EngineEquivalence, ::testing::ValuesIn (cases()),
                              [] (const auto& info) { return info.param.name; });

    INSTANTIATE_TEST_SUITE_P (SmoothCases, EngineEquivalence, ::testing::ValuesIn (smoothCases()),
                              [] (const auto& info) { return info.param.name; });

    /** The measure must hear a wrong engine: one oscillator of one voice a cent off, in
        each of the benchmark's cases, with every kernel. */
    class EquivalenceMeasure : public ::testing::TestWithParam<EquivalenceCase> {};

    TEST_P (EquivalenceMeasure, RejectsAnEngineWithOneOscillatorACentOff)
    {
        const auto& c = GetParam();
        std::vector<std::unique_ptr<GloamAudioProcessor>> engines;

        for (const auto set : everyInstructionSet)
            if (SuperSawVoice::isAvailable (set))
                engines.push_back (makeProcessor (c, Engine::oneOscillatorACentOff, set));

        const auto differences = renderSideBySide (c, engines, false);
        const auto bound = wrapBound (c);

        for (const auto& d : differences)
        {
            std::printf ("%s, one oscillator a cent off: %.1f dB below, largest %.2e of %.2e\n", c.name.c_str(),
                         d.dbBelowReference(), (double) d.largest, bound);
            EXPECT_LT (d.dbBelowReference(), requiredDbBelowReference);
        }
    }

    INSTANTIATE_TEST_SUITE_P (BenchmarkCases, EquivalenceMeasure, ::testing::ValuesIn (benchmarkCases()),
                              [] (const auto& info) { return info.param.name; });
}
