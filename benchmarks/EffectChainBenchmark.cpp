// The effect chain's costs at 48 kHz in blocks of 512 with flush-to-zero, in
// microseconds of this thread's CPU time per block, best of several runs:
//   - the whole processor idle (no notes, tails decayed, the chain asleep) against the
//     tail case (ten seconds after eight notes end) with sleep disabled, as it ran
//     before the chain could sleep, and with sleep;
//   - the framework's phaser, reverb and delay line called bare against the plug-in's
//     wrappers, each fed the same recorded buffers, at the default settings;
//   - keeping the phaser's LFO moving while asleep: processing a silent block through
//     the framework phaser against stepping its LFO alone.

#include "EffectChainBenchmark.h"

#include "effects/GloamReverb.h"
#include "effects/Phaser.h"
#include "effects/PhaserLfoAdvance.h"
#include "effects/StereoDelay.h"
#include "processor/GloamAudioProcessor.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };

    double threadCpuSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
    }

    /** Best (smallest) mean CPU microseconds per call of body over runs. */
    double bestMicroseconds (int runs, int calls, const std::function<void()>& prepareRun,
                             const std::function<void (int)>& body)
    {
        auto best = 1e30;

        for (int r = 0; r < runs; ++r)
        {
            prepareRun();
            const auto start = threadCpuSeconds();

            for (int i = 0; i < calls; ++i)
                body (i);

            best = std::min (best, (threadCpuSeconds() - start) * 1e6 / calls);
        }

        return best;
    }

    void setParameter (GloamAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    const int chord[] = { 48, 52, 55, 59, 60, 64, 67, 71 };

    /** Eight notes for a second, released; then the chain left to fall asleep when
        untilAsleep (at most a minute). */
    std::unique_ptr<GloamAudioProcessor> afterChord (bool sleep, bool untilAsleep)
    {
        auto processor = std::make_unique<GloamAudioProcessor>();
        processor->seedDetuneRandom (1);
        processor->setEffectSleepEnabled (sleep);
        processor->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (const auto note : chord)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        for (int b = 0; b < (int) (sampleRate / blockSize); ++b)
        {
            processor->processBlock (buffer, midi);
            midi.clear();
        }

        for (const auto note : chord)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);

        processor->processBlock (buffer, midi);
        midi.clear();

        for (int b = 0; untilAsleep && ! processor->isEffectChainAsleep() && b < (int) (60.0 * sampleRate / blockSize); ++b)
            processor->processBlock (buffer, midi);

        return processor;
    }

    struct ProcessorFigures
    {
        double tailSleepOff = 0.0, tailSleepOn = 0.0, idle = 0.0;
        bool idleAsleep = false;
    };

    ProcessorFigures measureProcessor (int runs)
    {
        const auto blocks = (int) (10.0 * sampleRate / blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::unique_ptr<GloamAudioProcessor> processor;
        ProcessorFigures figures { 1e30, 1e30, 1e30, true };

        const auto measure = [&] (bool sleep, bool untilAsleep)
        {
            return bestMicroseconds (1, blocks, [&] { processor = afterChord (sleep, untilAsleep); },
                                     [&] (int) { processor->processBlock (buffer, midi); });
        };

        // The three cases take turns, so that each sees the same load from whatever else
        // runs on the machine; each keeps its best run.
        for (int r = 0; r < runs; ++r)
        {
            figures.tailSleepOff = std::min (figures.tailSleepOff, measure (false, false));
            figures.tailSleepOn = std::min (figures.tailSleepOn, measure (true, false));
            figures.idle = std::min (figures.idle, measure (true, true));
            figures.idleAsleep = figures.idleAsleep && processor->isEffectChainAsleep();
        }

        return figures;
    }

    /** The voices' sum of eight notes at the defaults, block by block: the input every
        effect case below is fed. */
    std::vector<juce::AudioBuffer<float>> recordVoices (int blocks)
    {
        GloamAudioProcessor processor;
        processor.seedDetuneRandom (1);
        processor.prepareToPlay (sampleRate, blockSize);
        juce::MidiBuffer midi;

        for (const auto note : chord)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        std::vector<juce::AudioBuffer<float>> recording;

        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> block (2, blockSize);
            block.clear();
            processor.synth.renderNextBlock (block, midi, 0, blockSize);
            midi.clear();
            recording.push_back (std::move (block));
        }

        return recording;
    }

    /** The delay line as the plug-in's delay drives it once its time has settled. */
    struct BareDelay
    {
        BareDelay()
        {
            line.prepare (spec);
            line.setMaximumDelayInSamples ((int) (sampleRate * StereoDelay::maximumDelaySeconds));
        }

        void process (juce::dsp::AudioBlock<float>& block)
        {
            const float delaySamples[] = { (float) (sampleRate / 1000.0 * timeMs),
                                           (float) (timeMs * 0.01 + sampleRate / 1000.0 * timeMs) };

            for (size_t i = 0; i < block.getNumSamples(); ++i)
                for (size_t c = 0; c < 2; ++c)
                {
                    auto* samples = block.getChannelPointer (c);
                    const auto y = line.popSample ((int) c, delaySamples[c]);
                    const auto x = samples[i];
                    line.pushSample ((int) c, x + y * feedback);
                    samples[i] = x + y * mix;
                }
        }

        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
        static constexpr double timeMs = 375.0;
        static constexpr float feedback = 0.5f, mix = 0.3f;
    };

    struct EffectFigures
    {
        const char* name;
        double bare, wrapped;
    };

    std::vector<EffectFigures> measureEffects (int runs)
    {
        const auto recording = recordVoices (200);
        const auto calls = (int) recording.size();
        juce::AudioBuffer<float> work (2, blockSize);
        juce::dsp::AudioBlock<float> block (work);

        // Only the effect's own call is timed; the copy of the input is not.
        const auto timeRun = [&] (const std::function<void()>& prepareRun, const std::function<void()>& call)
        {
            prepareRun();
            double total = 0.0;

            for (int i = 0; i < calls; ++i)
            {
                work.makeCopyOf (recording[(size_t) i], true);
                const auto start = threadCpuSeconds();
                call();
                total += threadCpuSeconds() - start;
            }

            return total * 1e6 / calls;
        };

        // Bare and wrapped runs alternate, so that both see the same load from whatever
        // else runs on the machine; each keeps its best run.
        const auto timePair = [&] (const char* name,
                                   const std::function<void()>& prepareBare, const std::function<void()>& bare,
                                   const std::function<void()>& prepareWrapped, const std::function<void()>& wrapped)
        {
            EffectFigures figures { name, 1e30, 1e30 };

            for (int r = 0; r < runs; ++r)
            {
                figures.bare = std::min (figures.bare, timeRun (prepareBare, bare));
                figures.wrapped = std::min (figures.wrapped, timeRun (prepareWrapped, wrapped));
            }

            return figures;
        };

        std::unique_ptr<juce::dsp::Phaser<float>> barePhaser;
        std::unique_ptr<Phaser> phaser;
        std::unique_ptr<juce::dsp::Reverb> bareReverb;
        std::unique_ptr<GloamReverb> reverb;
        std::unique_ptr<BareDelay> bareDelay;
        std::unique_ptr<StereoDelay> delay;

        const auto contextOf = [&] { return juce::dsp::ProcessContextReplacing<float> (block); };

        const auto newBarePhaser = [&]
        {
            barePhaser = std::make_unique<juce::dsp::Phaser<float>>();
            barePhaser->setCentreFrequency (Phaser::centreFrequencyHz);
            barePhaser->setDepth (0.5f);
            barePhaser->setRate (0.2f);
            barePhaser->setMix (0.15f);
            barePhaser->prepare (spec);
        };
        const auto newPhaser = [&] { phaser = std::make_unique<Phaser>(); phaser->prepare (spec); };
        const auto newBareReverb = [&]
        {
            bareReverb = std::make_unique<juce::dsp::Reverb>();
            bareReverb->setParameters (GloamReverb::parametersForSpace (0.2f));
            bareReverb->prepare (spec);
        };
        const auto newReverb = [&] { reverb = std::make_unique<GloamReverb>(); reverb->prepare (spec); };
        const auto newBareDelay = [&] { bareDelay = std::make_unique<BareDelay>(); };
        const auto newDelay = [&]
        {
            // Glided onto its 375 ms, as the bare line is driven.
            delay = std::make_unique<StereoDelay>();
            delay->prepare (spec);
            juce::AudioBuffer<float> silence (2, blockSize);

            while (! delay->isGlideSettled())
            {
                silence.clear();
                juce::dsp::AudioBlock<float> silent (silence);
                delay->process (juce::dsp::ProcessContextReplacing<float> (silent));
            }

            delay->reset();
        };

        return {
            timePair ("phaser", newBarePhaser, [&] { barePhaser->process (contextOf()); },
                      newPhaser, [&] { phaser->process (contextOf()); }),
            timePair ("reverb", newBareReverb, [&] { bareReverb->process (contextOf()); },
                      newReverb, [&] { reverb->process (contextOf()); }),
            timePair ("delay", newBareDelay, [&] { bareDelay->process (block); },
                      newDelay, [&] { delay->process (contextOf()); }),
            // As in the blocks that can lead to sleep (no sound from the voices, output
            // already under the floor), where the chain asks the delay what it wrote.
            timePair ("delay, quiet blocks", newBareDelay, [&] { bareDelay->process (block); },
                      [&] { newDelay(); delay->setWrittenPeakWanted (true); }, [&] { delay->process (contextOf()); }),
        };
    }

    /** Keeping the LFO moving for one silent block: the phaser run on it, or its LFO stepped. */
    std::pair<double, double> measureLfoWhileAsleep (int runs)
    {
        const auto calls = 20000;
        juce::AudioBuffer<float> silence (2, blockSize);
        juce::dsp::AudioBlock<float> block (silence);
        Phaser processed, stepped;
        PhaserLfoAdvance advance;
        processed.prepare (spec);
        stepped.prepare (spec);

        const auto processing = bestMicroseconds (runs, calls / 10, [&] {},
                                                  [&] (int)
                                                  {
                                                      silence.clear();
                                                      processed.process (juce::dsp::ProcessContextReplacing<float> (block));
                                                  });
        const auto stepping = bestMicroseconds (runs, calls, [&] {},
                                                [&] (int) { advance.advance (stepped.processor, blockSize); });
        return { processing, stepping };
    }

    const char* verdict (bool met) { return met ? "met" : "NOT MET"; }
}

void runEffectChainBenchmark (int runs)
{
    std::printf ("\neffect chain: %.0f Hz, block %d, us of CPU per block, best of %d runs\n", sampleRate, blockSize, runs);

    const auto processor = measureProcessor (runs);
    std::printf ("%-34s | %9s\n", "whole processor", "us/block");
    std::printf ("%-34s | %9.2f\n", "tail, sleep disabled (as before)", processor.tailSleepOff);
    std::printf ("%-34s | %9.2f\n", "tail, sleep enabled", processor.tailSleepOn);
    std::printf ("%-34s | %9.2f%s\n", "idle (tails decayed, asleep)", processor.idle,
                 processor.idleAsleep ? "" : "  (the chain did not fall asleep)");

    const auto effects = measureEffects (std::max (5 * runs, 15));
    std::printf ("\n%-34s | %9s %9s %8s\n", "same buffers, default settings", "bare", "wrapped", "added");
    double bareTotal = 0.0, wrappedTotal = 0.0, worstAdded = 0.0;

    for (size_t k = 0; k < effects.size(); ++k)
    {
        const auto& e = effects[k];
        const auto added = e.wrapped / e.bare - 1.0;

        if (k < 3)
        {
            worstAdded = std::max (worstAdded, added);
            bareTotal += e.bare;
            wrappedTotal += e.wrapped;
        }

        std::printf ("%-34s | %9.2f %9.2f %7.1f%%\n", e.name, e.bare, e.wrapped, 100.0 * added);
    }

    std::printf ("%-34s | %9.2f %9.2f %7.1f%%\n", "phaser, reverb, delay", bareTotal, wrappedTotal,
                 100.0 * (wrappedTotal / bareTotal - 1.0));

    const auto [processing, stepping] = measureLfoWhileAsleep (runs);
    std::printf ("\n%-34s | %9s\n", "phaser LFO over one silent block", "us/block");
    std::printf ("%-34s | %9.2f\n", "phaser processing the silence", processing);
    std::printf ("%-34s | %9.3f\n", "LFO stepped alone (while asleep)", stepping);

    const auto idleLimit = processor.tailSleepOff / 50.0;
    std::printf ("\ngoals\n");
    std::printf ("idle <= 1/50 of the tail case       : idle %.2f us, limit %.2f us (1/%.0f) -> %s\n",
                 processor.idle, idleLimit, processor.tailSleepOff / processor.idle,
                 verdict (processor.idleAsleep && processor.idle <= idleLimit));
    std::printf ("wrappers add <= 10 %% to bare calls  : worst of the three %+.1f %%, all three %+.1f %% -> %s\n",
                 100.0 * worstAdded, 100.0 * (wrappedTotal / bareTotal - 1.0), verdict (worstAdded <= 0.10));
    std::printf ("a note after sleep within 1e-6      : checked by the EffectChainSleep tests\n");
}
