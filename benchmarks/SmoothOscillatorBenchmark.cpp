// What the smooth oscillator costs, per oscillator and sample, beside the plain one and
// beside the whole voices, in one run: the unison bank's loop alone (the voice kernels'
// layout, SSE2 and AVX2) in the plain form and the smooth forms, and the voices of the
// worst case (8 notes x 64 unison, "Shape" 0.5, the filter swept) as they render today.
// The projection adds the smooth loop's extra time to the voices' time. It measures, it
// does not judge:
//   build/benchmarks/gloam_smooth_oscillator_benchmark [runs]

#include "SmoothOscillatorLoops.h"

#include "processor/GloamAudioProcessor.h"
#include "reference/ReferenceEngine.h"
#include "voice/SmoothOscillator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace
{
    using SmoothOscillatorLoops::Form;
    using SmoothOscillatorLoops::Lanes;
    using SmoothOscillatorLoops::tileSamples;

    // Also the divisor that turns note frequencies into increments, and the base of every measured
    // duration, so a new rate changes both the phases and the amount of work timed.
    constexpr double sampleRate = 48000.0;
    constexpr int voices = 8;
    constexpr int oscillators = SmoothOscillatorLoops::maxOscillators;
    constexpr int chord[voices] { 48, 52, 55, 59, 60, 64, 67, 71 };
    // Above 0 and below 1, so the saw has all four corners: the wrap, the flip at zero and the
    // kinks at plus and minus 0.5. The loops and the voices share this value, which the projection
    // relies on.
    constexpr float shape = 0.5f;

    // CPU time used by the calling thread alone, so time spent waiting while other threads run is
    // not counted. Only the difference of two readings has a meaning.
    double threadCpuSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
    }

    /** The chord's eight banks, transposed, at 64 unison, detuned within "Spread"
        0.03, phases evenly spaced. */
    std::vector<Lanes> chordLanes (int transpose)
    {
        std::vector<Lanes> banks (voices);
        // The fixed seed gives the same detuning on every call, so all forms, runs and instruction
        // sets work on identical increments.
        std::mt19937 random (1);
        std::uniform_real_distribution<float> detune (0.0f, 1.0f);

        for (int v = 0; v < voices; ++v)
        {
            // Equal temperament from A4 = 69: note 48 gives 440 x 2^(-21/12) = 130.8 Hz, and with
            // a transpose of 36 it gives 1046.5 Hz.
            const auto note = (float) (440.0 * std::pow (2.0, (chord[v] + transpose - 69) / 12.0));

            for (int i = 0; i < oscillators; ++i)
            {
                // A random value of 0 gives 0.985 and one near 1 gives 1.015, so the spread is
                // centred on the note.
                const auto frequency = ((0.03f * detune (random) + 1.0f) - 0.015f) * note;
                // Radians per sample, the unit of Lanes: 440 Hz at 48000 Hz gives about 0.0576.
                banks[(size_t) v].increment[i] = (float) ((double) frequency / sampleRate) * SmoothOscillator::twoPi;
                // Runs from 0 to 63/64 of a turn, so every phase starts inside the range that the
                // wrap by a single subtraction expects.
                banks[(size_t) v].phase[i] = ((float) i / (float) oscillators) * SmoothOscillator::twoPi;
            }
        }

        return banks;
    }

    /** Best of several runs of ten seconds of the chord, nanoseconds per oscillator-sample. */
    double timeLoop (SmoothOscillatorLoops::LoopFunction loop, int transpose, int runs)
    {
        // Aligned to 32 bytes because the AVX2 loop uses aligned stores. It holds one tile of 64 x
        // 16 = 1024 floats, which each further tile overwrites.
        alignas (32) static float values[oscillators * tileSamples];
        constexpr int tilesPerCall = 4;  // one kernel chunk of 64 samples
        // 480000 samples in chunks of 64 make 7500 calls per bank.
        const auto calls = (int) (10.0 * sampleRate) / (tilesPerCall * tileSamples);
        auto best = 1e9;

        for (int r = 0; r < runs; ++r)
        {
            // Rebuilt for each run, before the clock is read, because the loops write the advanced
            // phases back into the banks. Every run so starts from the same phases, and the setup
            // is not timed.
            auto banks = chordLanes (transpose);
            const auto start = threadCpuSeconds();

            // The banks take turns every 64 samples, so the loop has to reload a bank's phases and
            // rates on each call, and that cost is part of the result.
            for (int call = 0; call < calls; ++call)
                for (auto& bank : banks)
                    loop (bank, shape, values, tilesPerCall);

            const auto seconds = threadCpuSeconds() - start;
            // The divisor is 480000 samples x 8 voices x 64 oscillators = 245.76 million, so one
            // second of CPU time reads as about 4.07 ns. The minimum keeps the least disturbed
            // run.
            best = std::min (best, seconds * 1e9 / ((double) calls * tilesPerCall * tileSamples * voices * oscillators));
        }

        return best;
    }

    /** Largest difference between a loop's values (registers of width lanes) and
        SmoothOscillator::value at the given shape, over a second of every bank of the chord. */
    double differenceFromDefinition (SmoothOscillatorLoops::LoopFunction loop, int transpose, float definitionShape, int width)
    {
        alignas (32) float values[oscillators * tileSamples];
        double worst = 0.0;

        for (auto bank : chordLanes (transpose))
        {
            // A second copy of the phases, advanced below by the same add, compare and subtract as
            // in the loop. The two stay in step, so what is measured is the difference in the
            // values and not a drift in phase.
            auto scalar = bank;

            for (int tile = 0; tile < (int) sampleRate / tileSamples; ++tile)
            {
                // One tile per call, since the buffer keeps only the last tile written.
                loop (bank, shape, values, 1);

                for (int step = 0; step < tileSamples; ++step)
                {
                    for (int i = 0; i < oscillators; ++i)
                    {
                        auto& phase = scalar.phase[i];
                        const auto expected = SmoothOscillator::value (phase, scalar.increment[i], definitionShape);
                        // Undoes the tile layout: register group, then sample, then lane. With
                        // width 8, oscillator 13 at step 3 is group 1, lane 5: (1 x 16 + 3) x 8 +
                        // 5 = 157.
                        const auto actual = values[((i / width) * tileSamples + step) * width + i % width];
                        worst = std::max (worst, (double) std::abs (actual - expected));

                        phase += scalar.increment[i];

                        // Strictly greater, as in the loops: a phase of exactly two pi stays until
                        // the next sample. One subtraction is enough because an increment is far
                        // below a full turn.
                        if (phase > SmoothOscillator::twoPi)
                            phase -= SmoothOscillator::twoPi;
                    }
                }
            }
        }

        return worst;
    }

    /** The scalar definitions one oscillator and sample at a time, for comparison. */
    double timeScalar (bool smooth, int runs)
    {
        static float sink = 0.0f;
        auto best = 1e9;
        // Two seconds instead of the loops' ten. The result is divided by the sample count, so the
        // figures remain comparable.
        const auto samples = (int) (2.0 * sampleRate);

        for (int r = 0; r < runs; ++r)
        {
            auto banks = chordLanes (0);
            auto sum = 0.0f;
            const auto start = threadCpuSeconds();

            for (auto& bank : banks)
            {
                for (int n = 0; n < samples; ++n)
                {
                    for (int i = 0; i < oscillators; ++i)
                    {
                        auto& phase = bank.phase[i];
                        // Only the smooth form needs the increment, which sets the width of its
                        // corrections. The plain form depends on phase and shape alone.
                        sum += smooth ? SmoothOscillator::value (phase, bank.increment[i], shape)
                                      : SmoothOscillator::plainValue (SmoothOscillator::saw (phase), shape);
                        phase += bank.increment[i];

                        if (phase > SmoothOscillator::twoPi)
                            phase -= SmoothOscillator::twoPi;
                    }
                }
            }

            const auto seconds = threadCpuSeconds() - start;
            sink += sum;
            best = std::min (best, seconds * 1e9 / ((double) samples * voices * oscillators));
        }

        return best;
    }

    // Takes the value in the parameter's own units and converts it to the 0 to 1 range that JUCE's
    // setter expects. The id must exist; the assertion checks this in debug builds only.
    void setParameter (GloamAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** The synthesiser's voices alone in the worst case, nanoseconds per oscillator-sample. */
    double timeVoices (SuperSawVoice::InstructionSet set, int runs)
    {
        constexpr int blockSize = 512;
        // 240000 / 512 is cut to 468 whole blocks. The divisor below uses the same count, so the
        // lost fraction does not skew the result.
        const auto blocks = (int) (5.0 * sampleRate / blockSize);
        auto best = 1e9;

        for (int r = 0; r < runs; ++r)
        {
            // A new processor for each run, so no voice, envelope or filter state carries over
            // from the previous one.
            auto processor = std::make_unique<GloamAudioProcessor>();
            ReferenceEngine::useInstructionSet (*processor, set);
            ReferenceEngine::seedVoices (*processor, 1);

            // "Unison" has to equal the oscillators constant, which the result is divided by, and
            // "Shape" has to equal the loops' shape for the projection to compare like with like.
            const std::pair<const char*, float> settings[] {
                { "Unison", 64.0f }, { "Shape", shape }, { "Dirt", 0.5f }, { "Cutoff", 1000.0f }, { "FilterEnv", 1.0f },
                { "Filter.Attack", 8.0f }, { "Filter.Decay", 8.0f }, { "Filter.Sustain", 0.0f },
            };

            for (const auto& [id, value] : settings)
                setParameter (*processor, id, value);

            processor->prepareToPlay (sampleRate, blockSize);
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;

            for (const auto note : chord)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            // The synthesiser is called directly here and not through processBlock, so the
            // denormal mode is set for the run at this point.
            const juce::ScopedNoDenormals noDenormals;
            const auto start = threadCpuSeconds();

            for (int b = 0; b < blocks; ++b)
            {
                // JUCE voices add their output to the buffer, so without this the blocks would
                // pile up on each other.
                buffer.clear();
                processor->synth.renderNextBlock (buffer, midi, 0, blockSize);
                // The note-ons belong to the first block only. Left in place they would start the
                // chord again every 512 samples; with no note-offs, the notes stay held to the
                // end.
                midi.clear();
            }

            const auto seconds = threadCpuSeconds() - start;
            best = std::min (best, seconds * 1e9 / ((double) blocks * blockSize * voices * oscillators));
        }

        return best;
    }
}

int main (int argc, char** argv)
{
    // Sets up JUCE's message system before any processor exists and must outlive them all, hence
    // its place at the top of main.
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();
    // Five runs by default. Text that is not a number reads as 0 and is raised to 1, so each
    // timing has at least one run.
    const auto runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    // Guards every use of the AVX2 loops and voices below, whose instructions would stop the
    // program on a processor without them.
    const auto hasAvx2 = SuperSawKernel::cpuHasAvx2Fma();
    constexpr int high = 36;  // the chord three octaves up: C6 to B7, the kinks corrected

    std::printf ("Smooth oscillator cost at %.0f Hz: 8 notes x 64 oscillators, \"Shape\" %.1f, best of %d runs, one thread\n",
                 sampleRate, (double) shape, runs);
    std::printf ("ns per oscillator-sample; \"max diff\" = largest difference from SmoothOscillator::value\n");
    std::printf ("low chord = the voices' worst case (C3 to B4); high chord = three octaves up (C6 to B7)\n\n");

    struct Row
    {
        const char* name;
        Form form;
        int transpose;
    };

    // The order matters: the projection finds the plain times by index, row 0 for the low chord
    // and row 5 for the high one. Move those indices along with any row added before them.
    const Row rows[] {
        { "plain, low chord", Form::plain, 0 },
        { "smooth merged, low chord", Form::merged, 0 },
        { "smooth separate, low chord", Form::separate, 0 },
        { "smooth sparse, low chord", Form::sparse, 0 },
        { "smooth at Shape 0, low chord", Form::unshaped, 0 },
        { "plain, high chord", Form::plain, high },
        { "smooth merged, high chord", Form::merged, high },
        { "smooth separate, high chord", Form::separate, high },
        { "smooth sparse, high chord", Form::sparse, high },
    };

    constexpr int rowCount = (int) (sizeof (rows) / sizeof (rows[0]));
    double loop[2][rowCount] {};
    std::printf ("%-30s | %9s %9s | %9s %9s\n", "bank loop", "SSE2", "max diff", hasAvx2 ? "AVX2" : "(no AVX2)", "max diff");

    for (int r = 0; r < rowCount; ++r)
    {
        const auto& row = rows[r];
        // The unshaped loop ignores the shape it is passed, so it must be compared with the
        // definition at 0.
        const auto definitionShape = row.form == Form::unshaped ? 0.0f : shape;
        const auto sse2 = SmoothOscillatorLoops::sse2 (row.form);
        loop[0][r] = timeLoop (sse2, row.transpose, runs);
        std::printf ("%-30s | %9.3f", row.name, loop[0][r]);

        // The plain form has no correction, so its distance from the smooth definition would not
        // measure an error. Blanks keep the columns aligned.
        if (row.form == Form::plain)
            std::printf (" %9s", "");
        else
            std::printf (" %9.1e", differenceFromDefinition (sse2, row.transpose, definitionShape, 4));

        if (hasAvx2)
        {
            const auto avx2 = SmoothOscillatorLoops::avx2 (row.form);
            loop[1][r] = timeLoop (avx2, row.transpose, runs);
            std::printf (" | %9.3f", loop[1][r]);

            if (row.form != Form::plain)
                std::printf (" %9.1e", differenceFromDefinition (avx2, row.transpose, definitionShape, 8));
        }

        std::printf ("\n");
    }

    std::printf ("%-30s | %9.3f\n", "scalar definition, plain", timeScalar (false, runs));
    std::printf ("%-30s | %9.3f\n\n", "scalar definition, smooth", timeScalar (true, runs));

    // Half the runs, at least one: the default 5 gives 2. Without AVX2 the second time stays 0.0
    // and the projection does not divide by it.
    double voicesTime[2] { timeVoices (SuperSawVoice::InstructionSet::sse2, std::max (1, runs / 2)),
                           hasAvx2 ? timeVoices (SuperSawVoice::InstructionSet::avx2, std::max (1, runs / 2)) : 0.0 };
    std::printf ("%-30s | %9.3f %9s | %9.3f\n\n", "voices today, worst case", voicesTime[0], "", voicesTime[1]);

    // The voices' time with the bank loop's plain time replaced by a smooth form's.
    std::printf ("%-30s | %9s %9s | %9s\n", "smooth / plain voices, projected", "SSE2", "", "AVX2");

    for (int r = 0; r < rowCount; ++r)
    {
        // Plain would project to exactly 1, and the unshaped form runs at Shape 0 while the voices
        // were timed at 0.5.
        if (rows[r].form == Form::plain || rows[r].form == Form::unshaped)
            continue;

        // Subtracts the plain loop of the same chord, so only the correction's extra time remains.
        // The voices' time added to it is the low chord's for all rows.
        const auto plainRow = rows[r].transpose == 0 ? 0 : 5;
        std::printf ("%-30s |", rows[r].name);

        // With voices at 2.0 ns, a smooth loop at 0.9 and a plain one at 0.5, this prints (2.0 +
        // 0.9 - 0.5) / 2.0 = 1.20x. The second format has no field for the empty string, which
        // printf then ignores.
        for (int set = 0; set < (hasAvx2 ? 2 : 1); ++set)
            std::printf (set == 0 ? " %8.2fx %9s |" : " %8.2fx", (voicesTime[set] + loop[set][r] - loop[set][plainRow]) / voicesTime[set], "");

        std::printf ("\n");
    }

    return 0;
}
