// Real-time factor of the whole processor (voices and effects) with the literal
// reference voice engine and with the fast engine on each kernel this build and
// processor have, side by side in one run, at 48 kHz in blocks of 512 with
// flush-to-zero. Real-time factor = seconds of audio rendered per second of this
// thread's CPU time. The worst block is the longest wall-clock time of one block as a
// fraction of the block's real-time slot (512 / 48000 s). A second table times the
// voices alone (the synthesiser without the effects), and the run ends with each goal
// beside its measured figure. The cases are shared with the equivalence tests
// (tests/reference/EngineCases.h), which check that each of them sounds like the
// reference. A last table times the voices alone with plain and with smooth
// oscillators on each kernel, in turns in the same run, with the goal that smooth
// costs at most twice plain in the worst case on every shipped kernel.

#include "EffectChainBenchmark.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"
#include "reference/EngineCases.h"
#include "reference/ReferenceEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using EngineCases::Case;
    using Set = SuperSawVoice::InstructionSet;

    constexpr double sampleRate = EngineCases::sampleRate;
    constexpr int blockSize = EngineCases::blockSize;
    constexpr double measuredSeconds = 10.0;
    constexpr double blockSlotSeconds = blockSize / sampleRate;

    // Goals for one thread at 48 kHz in blocks of 512.
    constexpr double goalWorstRealTime = 60.0;      // whole processor, worst case
    constexpr double goalVoicesOverReference = 15.0; // voices alone, worst case
    constexpr double goalWorstBlockFraction = 0.10;  // any block, any case
    constexpr double goalSmoothOverPlain = 2.0;      // voices alone, worst case, every kernel

    /** What runs: the reference or the fast engine on one kernel, with or without the
        effects, or the effects alone. */
    struct Engine
    {
        bool reference = false;
        Set set = Set::portable;
        bool voicesOnly = false;
        bool effectsOnly = false;
        OscillatorKind oscillators = OscillatorKind::plain;
    };

    const char* nameOf (Set set)
    {
        switch (set)
        {
            case Set::sse2:     return "SSE2";
            case Set::avx2:     return "AVX2";
            case Set::avx512:   return "AVX-512";
            case Set::portable: return "portable";
        }

        return "?";
    }

    /** The kernels to time: the default (fastest) first, then the others available. */
    std::vector<Set> kernels()
    {
        std::vector<Set> sets { SuperSawVoice::fastestAvailable() };

        for (auto set : { Set::avx512, Set::avx2, Set::sse2, Set::portable })
            if (set != sets.front() && SuperSawVoice::isAvailable (set))
                sets.push_back (set);

        return sets;
    }

    double threadCpuSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
    }

    void setParameter (GloamAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    struct Result
    {
        double realTimeFactor = 0.0;
        double meanBlockSeconds = 0.0;
        double worstBlockFraction = 0.0;
    };

    void runEffectsOnly (GloamAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        // The processor's block without the synthesiser.
        const juce::ScopedNoDenormals noDenormals;
        buffer.clear();
        processor.effectChain.startBlock (buffer.getNumSamples(), false);
        juce::dsp::AudioBlock<float> block (buffer);
        processor.phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
        processor.reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        processor.delay.process (juce::dsp::ProcessContextReplacing<float> (block));
        buffer.applyGain (1.0f);
        processor.scope.push (buffer.getReadPointer (0), buffer.getNumSamples());
    }

    void runVoicesOnly (GloamAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        // The processor's block without the effects, the voices' values moving across it
        // as the processor has them move.
        const juce::ScopedNoDenormals noDenormals;
        buffer.clear();
        processor.synth.startRamps (buffer.getNumSamples(), false);
        processor.synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
    }

    Result run (const Case& c, const Engine& engine, double seconds = measuredSeconds)
    {
        auto processor = std::make_unique<GloamAudioProcessor>();

        if (engine.reference)
            ReferenceEngine::useReferenceVoices (*processor);
        else
            ReferenceEngine::useInstructionSet (*processor, engine.set);

        ReferenceEngine::seedVoices (*processor, 1);
        processor->oscillatorChoice.set (engine.oscillators);

        for (const auto& [id, value] : c.settings)
            setParameter (*processor, id, value);

        processor->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int i = 0; i < c.notes; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, EngineCases::chord[i], (juce::uint8) EngineCases::velocity), 0);

        for (int b = 0; b < EngineCases::preRollBlocks (c); ++b)
        {
            processor->processBlock (buffer, midi);
            midi.clear();
        }

        if (c.releaseBeforeMeasuring)
            for (int i = 0; i < c.notes; ++i)
                midi.addEvent (juce::MidiMessage::noteOff (1, EngineCases::chord[i]), 0);

        const auto blocks = (int) (seconds * sampleRate / blockSize);
        double worstBlock = 0.0;
        const auto cpuStart = threadCpuSeconds();

        for (int b = 0; b < blocks; ++b)
        {
            const auto start = std::chrono::steady_clock::now();

            if (c.automate)
            {
                const auto [id, value] = EngineCases::automationStep (b);
                setParameter (*processor, id, value);
            }

            if (engine.effectsOnly)
                runEffectsOnly (*processor, buffer);
            else if (engine.voicesOnly)
                runVoicesOnly (*processor, buffer, midi);
            else
                processor->processBlock (buffer, midi);

            midi.clear();
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            worstBlock = std::max (worstBlock, seconds);
        }

        const auto cpuSeconds = threadCpuSeconds() - cpuStart;
        const auto audioSeconds = blocks * blockSize / sampleRate;
        return { audioSeconds / cpuSeconds, cpuSeconds / blocks, worstBlock / blockSlotSeconds };
    }

    /** Best real-time factor and mean block time, and the worst block, over several runs. */
    Result measure (const Case& c, const Engine& engine, int runs)
    {
        Result best;
        best.meanBlockSeconds = 1e9;

        for (int r = 0; r < runs; ++r)
        {
            const auto result = run (c, engine);
            best.realTimeFactor = std::max (best.realTimeFactor, result.realTimeFactor);
            best.meanBlockSeconds = std::min (best.meanBlockSeconds, result.meanBlockSeconds);
            best.worstBlockFraction = std::max (best.worstBlockFraction, result.worstBlockFraction);
        }

        return best;
    }

    /** The voices alone with plain and with smooth oscillators: short runs of the
        measured time in turns, five per run of the other tables, so that both see the
        same load on a shared machine; best of each. */
    std::pair<Result, Result> measurePlainAndSmooth (const Case& c, Set set, int runs)
    {
        constexpr int turnsPerRun = 5;
        Result plain, smooth;
        plain.meanBlockSeconds = smooth.meanBlockSeconds = 1e9;

        for (int r = 0; r < runs * turnsPerRun; ++r)
            for (auto* best : { &plain, &smooth })
            {
                const auto kind = best == &smooth ? OscillatorKind::smooth : OscillatorKind::plain;
                const auto result = run (c, { false, set, true, false, kind }, measuredSeconds / turnsPerRun);
                best->realTimeFactor = std::max (best->realTimeFactor, result.realTimeFactor);
                best->meanBlockSeconds = std::min (best->meanBlockSeconds, result.meanBlockSeconds);
                best->worstBlockFraction = std::max (best->worstBlockFraction, result.worstBlockFraction);
            }

        return { plain, smooth };
    }

    void goalLine (const char* goal, const char* unit, double target, double measured, bool atLeast, const std::string& where)
    {
        const auto met = atLeast ? measured >= target : measured <= target;
        std::printf ("  %-52s %s %6.1f%s | measured %6.2f%s%s | %s\n", goal, atLeast ? ">=" : "<=", target, unit,
                     measured, unit, where.empty() ? "" : (" (" + where + ")").c_str(), met ? "met" : "NOT MET");
    }

    /** The smooth oscillators' cost: the voices alone with each kernel, plain beside
        smooth in the same run, and the goal for the worst case on every kernel. */
    void runSmoothOscillatorBenchmark (const std::vector<Set>& sets, const std::string& only, int runs)
    {
        std::printf ("\nsmooth oscillators, voices alone, us/block: plain / smooth (smooth over plain)\n%-11s", "case");
        for (auto set : sets)
            std::printf (" | %27s", nameOf (set));
        std::printf ("\n");

        std::vector<double> worstRatios (sets.size(), 0.0);

        for (const auto& c : EngineCases::cases())
        {
            if (c.name == "tail" || (! only.empty() && c.name != only))
                continue;

            std::printf ("%-11s", c.name.c_str());

            for (size_t k = 0; k < sets.size(); ++k)
            {
                const auto [plain, smooth] = measurePlainAndSmooth (c, sets[k], runs);
                const auto ratio = smooth.meanBlockSeconds / plain.meanBlockSeconds;
                std::printf (" | %8.1f / %8.1f (%4.2fx)", plain.meanBlockSeconds * 1e6, smooth.meanBlockSeconds * 1e6, ratio);

                if (c.name == "worst")
                    worstRatios[k] = ratio;
            }

            std::printf ("\n");
        }

        if (! only.empty() && only != "worst")
            return;

        std::printf ("\ngoals (smooth oscillators)\n");

        for (size_t k = 0; k < sets.size(); ++k)
        {
            if (sets[k] == Set::portable)
                continue;

            const auto goal = juce::String ("worst case, voices alone, smooth over plain, ") + nameOf (sets[k]);
            goalLine (goal.toRawUTF8(), "x", goalSmoothOverPlain, worstRatios[k], false, {});
        }
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    const auto runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    const auto fastOnly = argc > 3 && std::string (argv[3]) == "fast";  // for profiling
    const auto voicesOnly = argc > 3 && std::string (argv[3]) == "voices";
    const auto smoothOnly = argc > 3 && std::string (argv[3]) == "smooth";
    const auto sets = kernels();

    std::printf ("Gloam2 engine benchmark: %.0f Hz, block %d, %.0f s measured per run, best of %d runs, "
                 "one thread, flush-to-zero\n",
                 sampleRate, blockSize, measuredSeconds, runs);
    std::printf ("real-time factor = audio seconds per CPU second; worst = longest block / its slot\n");
    std::printf ("fast engine: %s (the default on this processor)", nameOf (sets.front()));

    for (size_t k = 1; k < sets.size(); ++k)
        std::printf ("%s%s", k == 1 ? "; also timed: " : ", ", nameOf (sets[k]));

    if (only == "effects")
    {
        std::printf ("\n\n");
        runEffectChainBenchmark (runs);
        return 0;
    }

    std::printf ("\n\n");

    if (smoothOnly)
    {
        runSmoothOscillatorBenchmark (sets, only, runs);
        return 0;
    }

    if (fastOnly || voicesOnly)
    {
        for (const auto& c : EngineCases::cases())
            if (only.empty() || c.name == only)
            {
                const auto result = measure (c, { false, sets.front(), voicesOnly }, runs);
                std::printf ("%-11s %s %.1f x RT, %.1f us/block\n", c.name.c_str(), voicesOnly ? "voices alone" : "fast",
                             result.realTimeFactor, result.meanBlockSeconds * 1e6);
            }

        return 0;
    }

    double worstCaseRealTime = 0.0, worstCaseVoicesRatio = 0.0, worstBlock = 0.0, lowestVoicesRatio = 1e9;
    std::string worstBlockWhere, lowestVoicesRatioWhere;

    std::printf ("whole processor, x real time (worst block %% of its slot)\n%-11s | %16s", "case", "reference");
    for (auto set : sets)
        std::printf (" | %16s", nameOf (set));
    std::printf (" | %7s | %9s\n", "ratio", "us/block");

    for (const auto& c : EngineCases::cases())
    {
        if (! only.empty() && c.name != only)
            continue;

        const auto reference = measure (c, { true, Set::portable, false }, runs);
        std::printf ("%-11s | %7.1f (%5.1f%%)", c.name.c_str(), reference.realTimeFactor, 100.0 * reference.worstBlockFraction);

        Result fast;

        for (size_t k = 0; k < sets.size(); ++k)
        {
            const auto result = measure (c, { false, sets[k], false }, runs);
            std::printf (" | %7.1f (%5.1f%%)", result.realTimeFactor, 100.0 * result.worstBlockFraction);

            if (k == 0)
                fast = result;

            if (k == 0 && result.worstBlockFraction > worstBlock)
            {
                worstBlock = result.worstBlockFraction;
                worstBlockWhere = c.name + ", " + nameOf (sets[k]);
            }
        }

        std::printf (" | %6.1fx | %9.1f\n", fast.realTimeFactor / reference.realTimeFactor, fast.meanBlockSeconds * 1e6);

        if (c.name == "worst")
            worstCaseRealTime = fast.realTimeFactor;

        if (c.name == "tail")
        {
            // What every case pays whatever the voices do.
            const auto effects = measure (c, { false, sets.front(), false, true }, runs);
            std::printf ("%-11s | %16s | %7.1f (%5.1f%%) %*s | %9.1f\n", "effects", "", effects.realTimeFactor,
                         100.0 * effects.worstBlockFraction, (int) (19 * (sets.size() - 1) + 10), "",
                         effects.meanBlockSeconds * 1e6);
        }
    }

    // The voice engines on their own: both run the same framework effects, which bound
    // the whole processor's ratio above.
    std::printf ("\nvoices alone (the synthesiser without the effects), us/block\n%-11s | %9s", "case", "reference");
    for (auto set : sets)
        std::printf (" | %9s", nameOf (set));
    std::printf (" | %7s\n", "ratio");

    for (const auto& c : EngineCases::cases())
    {
        if (! only.empty() && c.name != only)
            continue;

        const auto reference = measure (c, { true, Set::portable, true }, runs);
        std::printf ("%-11s | %9.1f", c.name.c_str(), reference.meanBlockSeconds * 1e6);
        double ratio = 0.0;

        for (size_t k = 0; k < sets.size(); ++k)
        {
            const auto result = measure (c, { false, sets[k], true }, runs);
            std::printf (" | %9.1f", result.meanBlockSeconds * 1e6);

            if (k == 0)
                ratio = reference.meanBlockSeconds / result.meanBlockSeconds;
        }

        std::printf (" | %6.1fx\n", ratio);

        if (c.name == "worst")
            worstCaseVoicesRatio = ratio;

        if (ratio < lowestVoicesRatio)
        {
            lowestVoicesRatio = ratio;
            lowestVoicesRatioWhere = c.name;
        }
    }

    const auto line = goalLine;

    std::printf ("\ngoals (fast engine on %s)\n", nameOf (sets.front()));

    if (only.empty() || only == "worst")
    {
        line ("worst case, whole processor, x real time", "x", goalWorstRealTime, worstCaseRealTime, true, {});
        line ("worst case, voices alone, times the reference", "x", goalVoicesOverReference, worstCaseVoicesRatio, true, {});
    }

    line ("any case, voices alone, times the reference", "x", goalVoicesOverReference, lowestVoicesRatio, true, lowestVoicesRatioWhere);

    line ("longest block of any case, % of its slot", "%", 100.0 * goalWorstBlockFraction, 100.0 * worstBlock, false, worstBlockWhere);

    runSmoothOscillatorBenchmark (sets, only, runs);

    if (only.empty())
        runEffectChainBenchmark (runs);

    return 0;
}
