/*
 * Renders a chord through the whole processor while one parameter sweeps, then compares the result
 * in long blocks with that in short ones. stepDb calls render twice; each call builds its own
 * processor and asks hostLine or gridLines for a function from sample time to normalised value.
 * That function is read at the end of each block, so only the block size differs between the two
 * renders.
 */
#include "AutomationSteps.h"

#include "processor/GloamAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace AutomationSteps
{
    namespace
    {
        constexpr int chord[] { 48, 55, 64 };
        // Both renders must start from the same detuning, or random differences would count as
        // steps.
        constexpr juce::int64 detuneSeed = 25;

        /** An automation: the parameter's normalised value at sample t of the render (0
            at the notes' start). */
        using Automation = std::function<float (double)>;

        Automation hostLine (const juce::RangedAudioParameter& parameter, const Sweep& sweep)
        {
            const auto first = parameter.convertTo0to1 (sweep.from);
            const auto last = parameter.convertTo0to1 (sweep.to);
            const auto start = (double) (leadBlocks * longBlock), length = (double) (sweepBlocks * longBlock);

            return [=] (double t)
            {
                // The clamp holds the first value through the lead and the last through the hold.
                // The sweep starts at sample 12288 and lasts 96256 samples, so t = 60416 lies
                // halfway.
                const auto along = std::clamp ((t - start) / length, 0.0, 1.0);
                return (float) (first + (last - first) * along);
            };
        }

        Automation gridLines (const juce::RangedAudioParameter& parameter, const Sweep& sweep)
        {
            // One interval every short block, so the longest leg that fits between the
            // sweep's ends and turns on a long block's edge, up and down.
            const auto interval = (double) parameter.getNormalisableRange().interval;
            constexpr auto shortBlocksPerLong = longBlock / shortBlock;
            // Cutoff spans 5700 intervals of 1 Hz, which gives legs of 178 long blocks or 5696
            // steps, so it peaks at 5996 Hz. The minimum of one block keeps the division by
            // legBlocks below valid.
            const auto legBlocks = std::max (1, (int) ((sweep.to - sweep.from) / interval) / shortBlocksPerLong);
            const auto legSteps = (juce::int64) legBlocks * shortBlocksPerLong;
            // Only whole legs are kept, so the sweep ends at a turn: Master's legs of 46 blocks
            // fit four times and end after 184 of the 188 blocks.
            const auto sweepEnd = (juce::int64) (sweepBlocks / legBlocks * legBlocks * longBlock);
            const auto start = (juce::int64) (leadBlocks * longBlock);
            const auto from = (double) sweep.from;

            // The parameter is held by reference, so the function must not outlive the processor
            // that owns it.
            return [=, &parameter] (double t)
            {
                const auto along = std::clamp ((juce::int64) t - start, (juce::int64) 0, sweepEnd);
                const auto steps = along / shortBlock % (2 * legSteps);
                // Folds the count into a triangle: with legs of 96 steps, step 100 becomes 92, on
                // the way down.
                const auto onGrid = from + interval * (double) (steps <= legSteps ? steps : 2 * legSteps - steps);
                return parameter.convertTo0to1 ((float) onGrid);
            };
        }
    }

    const std::vector<Sweep>& sweeps()
    {
        static const std::vector<Sweep> all {
            { "Cutoff (Resonance 4)", "Cutoff", 300.0f, 6000.0f, { { "Resonance", 4.0f } } },
            { "Resonance (Cutoff 1 kHz)", "Resonance", 0.5f, 6.0f, { { "Cutoff", 1000.0f } } },
            { "Dirt (Cutoff 2 kHz)", "Dirt", 0.0f, 1.0f, { { "Cutoff", 2000.0f } } },
            { "Master", "Master", -12.0f, 3.0f, {} },
            { "PhaserMix", "PhaserMix", 0.0f, 1.0f, {} },
            { "Space", "Space", 0.0f, 1.0f, {} },
            { "DelayMix", "DelayMix", 0.0f, 1.0f, {} },
        };

        return all;
    }

    const Sweep& sweepOf (const juce::String& parameterID)
    {
        for (const auto& sweep : sweeps())
            if (sweep.parameterID == parameterID)
                return sweep;

        throw std::invalid_argument ("no sweep of " + parameterID.toStdString());
    }

    std::vector<float> render (const Sweep& sweep, Line line, int blockSize, bool moving)
    {
        GloamAudioProcessor processor;
        processor.seedDetuneRandom (detuneSeed);

        const auto set = [&processor] (const juce::String& id, float normalised)
        {
            processor.parameters.getParameter (id)->setValueNotifyingHost (normalised);
        };

        for (const auto& [id, value] : sweep.settings)
            set (id, processor.parameters.getParameter (id)->convertTo0to1 (value));

        const auto& parameter = *processor.parameters.getParameter (sweep.parameterID);
        const auto automation = line == Line::host ? hostLine (parameter, sweep) : gridLines (parameter, sweep);
        set (sweep.parameterID, automation (0.0));
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        // Silence first, until the delay time has glided from its start to its target.
        for (int start = 0; start < preRollBlocks * longBlock; start += blockSize)
            processor.processBlock (buffer, midi);

        const auto numSamples = (leadBlocks + sweepBlocks + holdBlocks) * longBlock;
        std::vector<float> output ((size_t) numSamples * 2);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            midi.clear();

            if (start == 0)
                for (auto note : chord)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            // The block starting at 12288 gets the value for 12800 when long, for 12304 when
            // short.
            if (moving)
                set (sweep.parameterID, automation (start + blockSize));

            processor.processBlock (buffer, midi);

            // The right channel starts at index numSamples. blockSize must divide longBlock, or
            // the last copy would run past its channel's part.
            for (int channel = 0; channel < 2; ++channel)
                std::copy_n (buffer.getReadPointer (channel), blockSize,
                             output.begin() + channel * numSamples + start);
        }

        return output;
    }

    double stepDb (const Sweep& sweep, Line line)
    {
        const auto coarse = render (sweep, line, longBlock);
        const auto fine = render (sweep, line, shortBlock);
        double difference = 0.0, signal = 0.0;

        for (size_t i = 0; i < fine.size(); ++i)
        {
            const auto d = (double) coarse[i] - (double) fine[i];
            difference += d * d;
            signal += (double) fine[i] * (double) fine[i];
        }

        // Identical renders, silent ones included, return before a logarithm of zero or a division
        // of zero by zero.
        if (difference == 0.0)
            return -std::numeric_limits<double>::infinity();

        // Both sums cover the same samples, so their count cancels and 10 log10 of the energy
        // ratio equals 20 log10 of the RMS ratio: 1e-7 gives -70 dB.
        return 10.0 * std::log10 (difference / signal);
    }
}
