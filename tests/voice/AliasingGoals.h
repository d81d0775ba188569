#pragma once

#include <vector>

/** What the smooth oscillator must achieve against the plain one, for one steady note
    of one oscillator at 44.1 kHz, checked with the aliasing measure: at least 35 dB less
    inharmonic power below 10 kHz and 18 dB less below 20 kHz, harmonics below 8 kHz
    within 0.5 dB of the plain ones, and the same timing (no latency of its own). The samples may
    come from the scalar definition or from anything else that plays a single
    oscillator, such as a voice rendering one oscillator alone. */
namespace AliasingGoals
{
    /** The notes (C3, C5, C7) and the shapes the goals are checked at. */
    inline constexpr int notes[] { 48, 72, 96 };
    inline constexpr float shapes[] { 0.0f, 0.2f, 0.5f, 0.8f, 1.0f };

    /** Adds a test failure for every goal that plain and smooth, a second or more of the
        same note at sampleRate, do not meet; prints both oscillators' figures. smooth
        may lead or lag plain by delayToleranceSamples, when given (the voice's
        oversampled clipper, whose delay the voice compensates, delays some frequencies
        a little more than others). */
    void expectMet (const std::vector<float>& plain, const std::vector<float>& smooth, double fundamentalHz, double sampleRate,
                    double delayToleranceSamples = 0.0);

    /** The delay of smooth behind plain at the fundamental, in samples, from the two
        signals' fundamental phasors. */
    double delaySamples (const std::vector<float>& plain, const std::vector<float>& smooth, double fundamentalHz, double sampleRate);
}
