#pragma once

// Tools for tests that listen to the plug-in as a whole: a score of notes and
// parameter changes played through a processor (in-process or hosted), and the
// measurements a listener's ear makes of the result (levels at frequencies, notches,
// decay rates, echo times).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <functional>
#include <utility>
#include <vector>

namespace ListeningProbe
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;

    inline int samplesAt (double seconds) { return (int) std::lround (seconds * sampleRate); }

    /** Notes and parameter changes at times in samples. A parameter change takes effect
        from the start of the block that contains its time, as host automation does. */
    struct Score
    {
        struct Change
        {
            int sample;
            juce::String id;
            float value;
        };

        Score& note (double onSeconds, double lengthSeconds, int noteNumber, int velocity = 127)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, noteNumber, (juce::uint8) velocity), samplesAt (onSeconds));
            midi.addEvent (juce::MidiMessage::noteOff (1, noteNumber), samplesAt (onSeconds + lengthSeconds));
            return *this;
        }

        Score& set (double seconds, const juce::String& id, float plainValue)
        {
            changes.push_back ({ samplesAt (seconds), id, plainValue });
            return *this;
        }

        Score& set (const std::vector<std::pair<juce::String, float>>& settings)
        {
            for (const auto& [id, value] : settings)
                set (0.0, id, value);

            return *this;
        }

        juce::MidiBuffer midi;
        std::vector<Change> changes;
    };

    /** Sets a parameter in its own units, as a host or a dial does. */
    using ParameterSetter = std::function<void (const juce::String& id, float plainValue)>;

    /** Plays score through a prepared processor for numSamples, in blocks of blockSize. */
    inline juce::AudioBuffer<float> play (juce::AudioProcessor& processor, const ParameterSetter& setPlain,
                                          const Score& score, int numSamples)
    {
        juce::AudioBuffer<float> output (2, numSamples);
        juce::AudioBuffer<float> block (juce::jmax (2, processor.getTotalNumOutputChannels()), blockSize);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto length = juce::jmin (blockSize, numSamples - start);

            for (const auto& change : score.changes)
                if (change.sample >= start && change.sample < start + length)
                    setPlain (change.id, change.value);

            juce::MidiBuffer blockMidi;

            for (const auto metadata : score.midi)
                if (metadata.samplePosition >= start && metadata.samplePosition < start + length)
                    blockMidi.addEvent (metadata.getMessage(), metadata.samplePosition - start);

            block.setSize (block.getNumChannels(), length, false, false, true);
            block.clear();
            processor.processBlock (block, blockMidi);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, start, block, channel, 0, length);
        }

        return output;
    }

    inline double decibels (double powerRatio) { return 10.0 * std::log10 (juce::jmax (powerRatio, 1.0e-30)); }

    /** Magnitudes of the harmonics fromHarmonic..toHarmonic of fundamentalHz in
        [start, start + length) of a channel, under a Hann window (Goertzel's recurrence);
        a sine of amplitude a at one of those frequencies gives a. */
    inline std::vector<double> harmonics (const juce::AudioBuffer<float>& buffer, int channel,
                                          int start, int length, double fundamentalHz,
                                          int fromHarmonic, int toHarmonic)
    {
        std::vector<double> windowed ((size_t) length);
        double windowSum = 0.0;
        const auto* samples = buffer.getReadPointer (channel, start);

        for (int i = 0; i < length; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (length - 1));
            windowed[(size_t) i] = samples[i] * window;
            windowSum += window;
        }

        // Eight recurrences side by side: each one alone is a chain of dependent steps.
        constexpr int lanes = 8;
        std::vector<double> result;

        for (int first = fromHarmonic; first <= toHarmonic; first += lanes)
        {
            double coefficient[lanes], s1[lanes] {}, s2[lanes] {};

            for (int lane = 0; lane < lanes; ++lane)
                coefficient[lane] = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * (first + lane) * fundamentalHz / sampleRate);

            for (const auto x : windowed)
                for (int lane = 0; lane < lanes; ++lane)
                {
                    const auto s0 = x + coefficient[lane] * s1[lane] - s2[lane];
                    s2[lane] = s1[lane];
                    s1[lane] = s0;
                }

            for (int lane = 0; lane < lanes && first + lane <= toHarmonic; ++lane)
            {
                const auto power = s1[lane] * s1[lane] + s2[lane] * s2[lane] - coefficient[lane] * s1[lane] * s2[lane];
                result.push_back (2.0 * std::sqrt (juce::jmax (0.0, power)) / windowSum);
            }
        }

        return result;
    }

    /** Magnitude of one frequency in [start, start + length) of a channel (Hann window). */
    inline double amplitudeAt (const juce::AudioBuffer<float>& buffer, int channel, int start, int length, double hz)
    {
        return harmonics (buffer, channel, start, length, hz, 1, 1)[0];
    }

    /** The power transfer |H|^2 from a reference render to a processed one at each
        harmonic of fundamentalHz, over one window of both renders. */
    struct Transfer
    {
        std::vector<double> frequencyHz, power;
    };

    inline Transfer transfer (const juce::AudioBuffer<float>& processed, const juce::AudioBuffer<float>& reference,
                              int channel, int start, int length, double fundamentalHz, double fromHz, double toHz)
    {
        const auto from = (int) std::ceil (fromHz / fundamentalHz);
        const auto to = (int) std::floor (toHz / fundamentalHz);
        const auto wet = harmonics (processed, channel, start, length, fundamentalHz, from, to);
        const auto dry = harmonics (reference, channel, start, length, fundamentalHz, from, to);

        Transfer result;

        for (size_t i = 0; i < wet.size(); ++i)
        {
            result.frequencyHz.push_back ((from + (int) i) * fundamentalHz);
            result.power.push_back (wet[i] * wet[i] / juce::jmax (dry[i] * dry[i], 1.0e-30));
        }

        return result;
    }

    struct Notch
    {
        double frequencyHz, power;
    };

    /** The local minima of a transfer whose power is below threshold, each refined by a
        parabola through it and its two neighbours (the power is quadratic around a notch),
        from the highest frequency down. */
    inline std::vector<Notch> notches (const Transfer& t, double threshold)
    {
        std::vector<Notch> found;
        const auto& p = t.power;

        for (size_t k = p.size() < 3 ? 0 : p.size() - 2; k >= 1; --k)
        {
            if (! (p[k] < threshold && p[k] <= p[k - 1] && p[k] < p[k + 1]))
                continue;

            const auto curvature = p[k - 1] - 2.0 * p[k] + p[k + 1];
            const auto offset = curvature > 0.0 ? 0.5 * (p[k - 1] - p[k + 1]) / curvature : 0.0;
            const auto spacing = t.frequencyHz[k + 1] - t.frequencyHz[k];
            found.push_back ({ t.frequencyHz[k] + offset * spacing, p[k] - 0.25 * (p[k - 1] - p[k + 1]) * offset });
        }

        return found;
    }

    /** The notches of a transfer as separate dips: minima closer than a factor of
        minimumRatio in frequency (a notch that moved during the window leaves several)
        count as one, the deepest. From the highest frequency down. */
    inline std::vector<Notch> distinctNotches (const Transfer& t, double threshold, double minimumRatio)
    {
        std::vector<Notch> merged;

        for (const auto& notch : notches (t, threshold))
        {
            if (! merged.empty() && merged.back().frequencyHz < notch.frequencyHz * minimumRatio)
            {
                if (notch.power < merged.back().power)
                    merged.back() = notch;

                continue;
            }

            merged.push_back (notch);
        }

        return merged;
    }

    /** Energy of a channel over [start, start + length). */
    inline double energy (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
    {
        double sum = 0.0;
        const auto* samples = buffer.getReadPointer (channel, start);

        for (int i = 0; i < length; ++i)
            sum += (double) samples[i] * samples[i];

        return sum;
    }

    /** Decay of the energy between fromHz and toHz, in dB per second: the slope of a
        straight line fitted to the band's level in 2048-sample frames, every 1024
        samples, over [start, end). */
    inline double decayDbPerSecond (const juce::AudioBuffer<float>& buffer, int channel, int start, int end,
                                    double fromHz, double toHz)
    {
        constexpr int order = 11, frameLength = 1 << order, hop = frameLength / 2;
        juce::dsp::FFT fft (order);
        std::vector<float> frame (2 * frameLength);
        const auto fromBin = (int) std::ceil (fromHz * frameLength / sampleRate);
        const auto toBin = (int) std::floor (toHz * frameLength / sampleRate);

        double sumT = 0.0, sumL = 0.0, sumTT = 0.0, sumTL = 0.0;
        int frames = 0;

        for (int at = start; at + frameLength <= end; at += hop, ++frames)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);

            for (int i = 0; i < frameLength; ++i)
                frame[(size_t) i] = buffer.getSample (channel, at + i)
                                    * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (frameLength - 1)));

            fft.performFrequencyOnlyForwardTransform (frame.data());
            double bandPower = 0.0;

            for (int bin = fromBin; bin <= toBin; ++bin)
                bandPower += (double) frame[(size_t) bin] * frame[(size_t) bin];

            const auto t = (at + frameLength / 2) / sampleRate;
            const auto level = decibels (bandPower);
            sumT += t;
            sumL += level;
            sumTT += t * t;
            sumTL += t * level;
        }

        return (frames * sumTL - sumT * sumL) / (frames * sumTT - sumT * sumT);
    }

    /** Where a copy of probe lies in a channel near expectedLag (in samples, after
        probeStart), searched within +-searchRadius: the lag (refined between samples) at
        which the two correlate most, and the gain of the copy there. */
    struct Echo
    {
        double lagSamples, gain;
    };

    inline Echo findEcho (const juce::AudioBuffer<float>& buffer, int channel, int probeStart, int probeLength,
                          int expectedLag, int searchRadius)
    {
        const auto* x = buffer.getReadPointer (channel);
        const auto probeEnergy = energy (buffer, channel, probeStart, probeLength);

        const auto correlation = [&] (int lag) {
            double sum = 0.0;
            for (int i = 0; i < probeLength; ++i)
                sum += (double) x[probeStart + i] * x[probeStart + lag + i];
            return sum;
        };

        auto bestLag = expectedLag;
        auto best = correlation (bestLag);

        for (int lag = expectedLag - searchRadius; lag <= expectedLag + searchRadius; ++lag)
            if (const auto c = correlation (lag); c > best)
            {
                best = c;
                bestLag = lag;
            }

        const auto before = correlation (bestLag - 1), after = correlation (bestLag + 1);
        const auto curvature = before - 2.0 * best + after;
        const auto offset = curvature < 0.0 ? 0.5 * (before - after) / curvature : 0.0;
        return { bestLag + offset, best / probeEnergy };
    }
}
