// Real-time factor of the whole processor (voices and effects) with the fast voice
// engine and with the literal reference engine, side by side in one run, at 48 kHz in
// blocks of 512 with flush-to-zero. Real-time factor = seconds of audio rendered per
// second of this thread's CPU time. The worst block is the longest wall-clock time of
// one block as a fraction of the block's real-time slot (512 / 48000 s). A second
// table times the voices alone (the synthesiser without the effects) in both engines.

#include "EffectChainBenchmark.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"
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
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double measuredSeconds = 10.0;
    constexpr double blockSlotSeconds = blockSize / sampleRate;

    enum class Engine { reference, fastAvx2, fastSse2, effectsOnly, voicesOnly, referenceVoicesOnly };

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

    struct Case
    {
        std::string name;
        std::vector<std::pair<juce::String, float>> settings;
        int notes = 8;
        double preRollSeconds = 0.0;   // rendered before the measurement starts
        bool releaseBeforeMeasuring = false;
        bool automate = false;         // one parameter changed per measured block
    };

    const std::vector<std::pair<juce::String, float>> worstSettings {
        { "Unison", 64.0f }, { "Shape", 0.5f }, { "Dirt", 0.5f }, { "Cutoff", 1000.0f }, { "FilterEnv", 1.0f },
        // Long filter-envelope stages keep the cutoff moving on every sample measured.
        { "Filter.Attack", 8.0f }, { "Filter.Decay", 8.0f }, { "Filter.Sustain", 0.0f },
    };

    std::vector<Case> cases()
    {
        return {
            { "worst", worstSettings, 8, 0.0, false, false },
            { "defaults", {}, 8, 0.0, false, false },
            { "one note", {}, 1, 0.0, false, false },
            { "tail", {}, 8, 1.0, true, false },
            { "automation", worstSettings, 8, 0.0, false, true },
        };
    }

    struct Result
    {
        double realTimeFactor = 0.0;
        double meanBlockSeconds = 0.0;
        double worstBlockFraction = 0.0;
    };

    /** One parameter per block, cycling through the voice's and the effects' dials. */
    void automateBlock (GloamAudioProcessor& processor, int blockIndex)
    {
        static const std::vector<std::pair<juce::String, std::pair<float, float>>> sweeps {
            { "Cutoff", { 200.0f, 4000.0f } },   { "Shape", { 0.0f, 1.0f } },
            { "Dirt", { 0.0f, 1.0f } },          { "Resonance", { 0.5f, 6.0f } },
            { "FilterEnv", { 0.2f, 1.0f } },     { "Spread", { 0.0f, 0.1f } },
            { "PhaserMix", { 0.0f, 1.0f } },     { "Space", { 0.0f, 1.0f } },
            { "DelayMix", { 0.0f, 1.0f } },
        };

        const auto& [id, range] = sweeps[(size_t) blockIndex % sweeps.size()];
        const auto position = 0.5f + 0.5f * std::sin ((float) blockIndex * 0.01f);
        setParameter (processor, id, range.first + (range.second - range.first) * position);
    }

    void runEffectsOnly (GloamAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        // The processor's block without the synthesiser.
        const juce::ScopedNoDenormals noDenormals;
        buffer.clear();
        juce::dsp::AudioBlock<float> block (buffer);
        processor.phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
        processor.reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        processor.delay.process (juce::dsp::ProcessContextReplacing<float> (block));
        buffer.applyGain (1.0f);
        processor.scope.push (buffer.getReadPointer (0), buffer.getNumSamples());
    }

    void runVoicesOnly (GloamAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        // The processor's block without the effects.
        const juce::ScopedNoDenormals noDenormals;
        buffer.clear();
        processor.synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
    }

    Result run (const Case& c, Engine engine)
    {
        auto processor = std::make_unique<GloamAudioProcessor>();

        if (engine == Engine::reference || engine == Engine::referenceVoicesOnly)
            ReferenceEngine::useReferenceVoices (*processor);
        else if (engine == Engine::fastSse2)
            ReferenceEngine::useInstructionSet (*processor, SuperSawVoice::InstructionSet::sse2);

        ReferenceEngine::seedVoices (*processor, 1);

        for (const auto& [id, value] : c.settings)
            setParameter (*processor, id, value);

        processor->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const int chord[] = { 48, 52, 55, 59, 60, 64, 67, 71 };

        for (int i = 0; i < c.notes; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, chord[i], (juce::uint8) 100), 0);

        const auto preRollBlocks = (int) (c.preRollSeconds * sampleRate / blockSize);

        for (int b = 0; b < preRollBlocks; ++b)
        {
            processor->processBlock (buffer, midi);
            midi.clear();
        }

        if (c.releaseBeforeMeasuring)
            for (int i = 0; i < c.notes; ++i)
                midi.addEvent (juce::MidiMessage::noteOff (1, chord[i]), 0);

        const auto blocks = (int) (measuredSeconds * sampleRate / blockSize);
        double worstBlock = 0.0;
        const auto cpuStart = threadCpuSeconds();

        for (int b = 0; b < blocks; ++b)
        {
            const auto start = std::chrono::steady_clock::now();

            if (c.automate)
                automateBlock (*processor, b);

            if (engine == Engine::effectsOnly)
                runEffectsOnly (*processor, buffer);
            else if (engine == Engine::voicesOnly || engine == Engine::referenceVoicesOnly)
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

    /** Best real-time factor and worst block over several runs. */
    Result measure (const Case& c, Engine engine, int runs)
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
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    const auto runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    const auto fastOnly = argc > 3 && std::string (argv[3]) == "fast";  // for profiling
    const auto voicesOnly = argc > 3 && std::string (argv[3]) == "voices";
    const auto hasAvx2 = SuperSawKernel::cpuHasAvx2Fma();

    std::printf ("Gloam2 engine benchmark: %.0f Hz, block %d, %.0f s measured per run, best of %d runs, "
                 "one thread, flush-to-zero\n",
                 sampleRate, blockSize, measuredSeconds, runs);
    std::printf ("real-time factor = audio seconds per CPU second; worst = longest block / its slot\n");
    std::printf ("AVX2+FMA %s on this processor\n\n", hasAvx2 ? "available" : "not available (fast = SSE2)");

    if (only == "effects")
    {
        runEffectChainBenchmark (runs);
        return 0;
    }

    std::printf ("%-11s | %9s | %9s %7s | %9s %7s | %8s %8s %8s | %9s\n",
                 "case", "reference", "fast", "ratio", "fast SSE2", "ratio",
                 "worst", "worst", "worst", "fast");
    std::printf ("%-11s | %9s | %9s %7s | %9s %7s | %8s %8s %8s | %9s\n",
                 "", "x RT", "x RT", "", "x RT", "", "ref", "fast", "SSE2", "us/block");

    for (const auto& c : cases())
    {
        if (! only.empty() && c.name != only)
            continue;

        if (voicesOnly)
        {
            const auto avx2 = measure (c, Engine::voicesOnly, runs);
            std::printf ("%-11s voices alone %.1f us/block\n", c.name.c_str(), avx2.meanBlockSeconds * 1e6);
            continue;
        }

        const auto fast = measure (c, Engine::fastAvx2, runs);

        if (fastOnly)
        {
            std::printf ("%-11s fast %.1f x RT, %.1f us/block\n", c.name.c_str(), fast.realTimeFactor, fast.meanBlockSeconds * 1e6);
            continue;
        }

        const auto reference = measure (c, Engine::reference, runs);
        const auto sse2 = measure (c, Engine::fastSse2, runs);

        std::printf ("%-11s | %9.1f | %9.1f %6.1fx | %9.1f %6.1fx | %7.2f%% %7.2f%% %7.2f%% | %9.1f\n",
                     c.name.c_str(),
                     reference.realTimeFactor,
                     fast.realTimeFactor, fast.realTimeFactor / reference.realTimeFactor,
                     sse2.realTimeFactor, sse2.realTimeFactor / reference.realTimeFactor,
                     100.0 * reference.worstBlockFraction, 100.0 * fast.worstBlockFraction,
                     100.0 * sse2.worstBlockFraction, fast.meanBlockSeconds * 1e6);

        if (c.name == "tail")
        {
            const auto effects = measure (c, Engine::effectsOnly, runs);
            std::printf ("%-11s | %9s | %9.1f %7s | %9s %7s | %8s %7.2f%% %8s | %9.1f\n",
                         "effects", "", effects.realTimeFactor, "", "", "", "",
                         100.0 * effects.worstBlockFraction, "", effects.meanBlockSeconds * 1e6);
        }
    }

    if (fastOnly || voicesOnly)
        return 0;

    // The voice engines on their own: both run the same framework effects, which bound
    // the whole processor's ratio above.
    std::printf ("\nvoices alone (the synthesiser without the effects)\n");
    std::printf ("%-11s | %9s | %9s %7s\n", "case", "reference", "fast", "ratio");
    std::printf ("%-11s | %9s | %9s\n", "", "us/block", "us/block");

    for (const auto& c : cases())
    {
        if (! only.empty() && c.name != only)
            continue;

        const auto fast = measure (c, Engine::voicesOnly, runs);
        const auto reference = measure (c, Engine::referenceVoicesOnly, runs);
        std::printf ("%-11s | %9.1f | %9.1f %6.1fx\n", c.name.c_str(), reference.meanBlockSeconds * 1e6,
                     fast.meanBlockSeconds * 1e6, reference.meanBlockSeconds / fast.meanBlockSeconds);
    }

    runEffectChainBenchmark (runs);
    return 0;
}
