/*
 * Steps a single-precision phase through one oscillator's waveform to produce its samples, with
 * helpers that convert between a MIDI note, an increment and the frequency played.
 */
#include "SingleOscillator.h"

#include "voice/SmoothOscillator.h"

#include <cmath>

namespace SingleOscillator
{
    float incrementForNote (int midiNote, double sampleRate)
    {
        const auto frequency = (float) (440.0 * std::pow (2.0, (midiNote - 69) / 12.0));
        return (float) ((double) frequency / sampleRate) * SmoothOscillator::twoPi;
    }

    double fundamentalHz (float increment, double sampleRate)
    {
        return (double) increment / (double) SmoothOscillator::twoPi * sampleRate;
    }

    std::vector<float> render (Kind kind, float increment, float shape, int numSamples, float startPhase)
    {
        using namespace SmoothOscillator;

        std::vector<float> samples ((size_t) numSamples);
        auto phase = startPhase;

        for (auto& sample : samples)
        {
            sample = kind == Kind::smooth ? value (phase, increment, shape)
                                          : plainValue (saw (phase), shape);

            phase += increment;

            // One subtraction is enough while increment does not exceed twoPi; a phase of exactly
            // twoPi is kept for the next sample.
            if (phase > twoPi)
                phase -= twoPi;
        }

        return samples;
    }
}
