#include "AliasingGoals.h"

#include "AliasingMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** The fundamental's complex amplitude (Hann-windowed), to compare two signals' timing. */
    std::complex<double> fundamentalPhasor (const std::vector<float>& samples, double fundamentalHz, double sampleRate)
    {
        std::complex<double> sum;
        const auto n = samples.size();

        for (size_t i = 0; i < n; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) (n - 1));
            sum += (double) samples[i] * window * std::polar (1.0, -2.0 * pi * fundamentalHz * (double) i / sampleRate);
        }

        return sum;
    }
}

double AliasingGoals::delaySamples (const std::vector<float>& plain, const std::vector<float>& smooth, double fundamentalHz,
                                    double sampleRate)
{
    const auto phaseDifference = std::arg (fundamentalPhasor (smooth, fundamentalHz, sampleRate)
                                           / fundamentalPhasor (plain, fundamentalHz, sampleRate));
    return -phaseDifference / (2.0 * pi * fundamentalHz / sampleRate);
}

void AliasingGoals::expectMet (const std::vector<float>& plainSamples, const std::vector<float>& smoothSamples,
                               double fundamentalHz, double sampleRate, double delayToleranceSamples)
{
    ASSERT_EQ (plainSamples.size(), smoothSamples.size());
    const auto numSamples = (int) plainSamples.size();
    const auto plain = AliasingMeasure::measure (plainSamples.data(), numSamples, sampleRate, fundamentalHz);
    const auto smooth = AliasingMeasure::measure (smoothSamples.data(), numSamples, sampleRate, fundamentalHz);

    std::printf ("%.1f Hz: plain %.1f dB / %.1f dB, smooth %.1f dB / %.1f dB (below 10 / 20 kHz)\n", fundamentalHz,
                 plain.inharmonicDb[0], plain.inharmonicDb[1], smooth.inharmonicDb[0], smooth.inharmonicDb[1]);

    EXPECT_LE (smooth.inharmonicDb[0], plain.inharmonicDb[0] - 35.0) << "below 10 kHz";
    EXPECT_LE (smooth.inharmonicDb[1], plain.inharmonicDb[1] - 18.0) << "below 20 kHz";

    // Harmonics more than 40 dB under the fundamental (the even ones of a shaped wave)
    // are not compared: the plain oscillator's own aliases, folded within a few Hz of
    // them, already move their measured level by as much.
    ASSERT_EQ (smooth.harmonicLevelsDb.size(), plain.harmonicLevelsDb.size());
    ASSERT_FALSE (plain.harmonicLevelsDb.empty());
    int compared = 0;

    for (size_t k = 0; k < plain.harmonicLevelsDb.size(); ++k)
    {
        if (plain.harmonicLevelsDb[k] < plain.harmonicLevelsDb[0] - 40.0)
            continue;

        ++compared;
        EXPECT_NEAR (smooth.harmonicLevelsDb[k], plain.harmonicLevelsDb[k], 0.5) << "harmonic " << k + 1;
    }

    EXPECT_GE (compared, (int) plain.harmonicLevelsDb.size() / 2);

    // No latency: a delay of one sample would turn the fundamental by 2 pi f0 / fs, 0.3
    // radians at C7; by default the phases differ by at most 1e-3 radians.
    const auto delay = delaySamples (plainSamples, smoothSamples, fundamentalHz, sampleRate);
    EXPECT_NEAR (delay, 0.0, delayToleranceSamples > 0.0 ? delayToleranceSamples : 1e-3 / (2.0 * pi * fundamentalHz / sampleRate));
}
