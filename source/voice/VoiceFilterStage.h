#pragma once

#include <algorithm>
#include <cmath>

/** The arithmetic of a voice's filter stage: the swept cutoff, the drive and the
    cubic soft clipper that follow the state-variable low-pass. */
namespace VoiceFilterStage
{
    /** The top of the cutoff sweep in Hz, whatever the sample rate. */
    constexpr float maximumCutoffHz = 20000.0f;

    /** Fraction of the sample rate the cutoff never reaches: the filter's tangent
        prewarp diverges at half the sample rate, which 20 kHz passes at 40 kHz and below. */
    constexpr double nyquistGuard = 0.49;

    /** Highest cutoff (Hz) the stage uses at the given sample rate. */
    inline float cutoffLimitHz (double sampleRate) noexcept
    {
        return std::min (maximumCutoffHz, (float) (sampleRate * nyquistGuard));
    }

    /** cutoff x 2^(envAmount x 4 x envLevel): up to four octaves above "Cutoff" at the
        envelope's peak, limited to limitHz. */
    inline float sweptCutoffHz (float cutoffHz, float envAmount, float envLevel, float limitHz) noexcept
    {
        const auto swept = std::pow (2.0f, (envAmount * 4.0f) * envLevel) * cutoffHz;
        return std::min (swept, limitHz);
    }

    /** Drive into the clipper: 0.5 (unity small-signal gain) at "Dirt" 0, 10.5 at 1. */
    inline float drive (float dirt) noexcept { return dirt * 10.0f + 0.5f; }

    /** 2 (x - x^3 / 3) inside [-1, 1], +-4/3 outside: continuous with zero slope at +-1. */
    inline float softClip (float x) noexcept
    {
        if (x < -1.0f)
            return -4.0f / 3.0f;
        if (x > 1.0f)
            return 4.0f / 3.0f;
        return 2.0f * (x - x * x * x / 3.0f);
    }
}
