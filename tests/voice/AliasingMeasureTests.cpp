// The aliasing measure checked on signals whose answer is known: sums of harmonics
// with tones placed between them, and the plain oscillator against its wave's Fourier
// series.

#include "AliasingMeasure.h"
#include "SingleOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr int oneSecond = 44100;

    double toDb (double ratio) { return 10.0 * std::log10 (ratio); }

    struct Tone
    {
        double hz;
        double amplitude;
    };

    struct KnownSignal
    {
        std::string name;
        double fundamentalHz;
        std::vector<Tone> tones;      // not harmonics of the fundamental
        bool tonesAreInharmonic;      // false: placed inside a harmonic's guard
        double fundamentalError = 0;  // relative error of the fundamental given to the measure
    };

    /** Harmonics of amplitude 1/k (a saw's proportions) at scattered phases, and the tones. */
    std::vector<float> synthesise (const KnownSignal& signal, double sampleRate)
    {
        std::vector<double> sum (oneSecond, 0.0);

        for (int k = 1; k * signal.fundamentalHz < sampleRate / 2; ++k)
            for (int n = 0; n < oneSecond; ++n)
                sum[(size_t) n] += std::cos (2.0 * pi * k * signal.fundamentalHz * n / sampleRate + 0.7 * k * k) / k;

        for (const auto& tone : signal.tones)
            for (int n = 0; n < oneSecond; ++n)
                sum[(size_t) n] += tone.amplitude * std::cos (2.0 * pi * tone.hz * n / sampleRate + 0.3);

        return std::vector<float> (sum.begin(), sum.end());
    }

    /** Power of the harmonics 1/k below a limit, as mean squares. */
    double harmonicPower (double fundamentalHz, double limitHz, double sampleRate)
    {
        double power = 0.0;

        for (int k = 1; k * fundamentalHz < std::min (limitHz, sampleRate / 2); ++k)
            power += 0.5 / ((double) k * k);

        return power;
    }

    /** A tone whose power lies the given number of dB from the harmonics' below 10 kHz. */
    Tone toneAt (double hz, double fundamentalHz, double dbBelowHarmonics)
    {
        const auto power = harmonicPower (fundamentalHz, 10000.0, 44100.0) * std::pow (10.0, dbBelowHarmonics / 10.0);
        return { hz, std::sqrt (2.0 * power) };
    }

    const double c3 = 130.8127826502993, c5 = 523.2511306011972, c7 = 2093.004522404789;

    std::vector<KnownSignal> knownSignals()
    {
        const auto guard = AliasingMeasure::harmonicGuardHz (oneSecond, 44100.0);

        return {
            { "C5ToneBetweenHarmonicsAt60dB", c5, { toneAt (3.37 * c5, c5, -60.0) }, true },
            { "C7ToneBetweenHarmonicsAt90dB", c7, { toneAt (2.51 * c7, c7, -90.0) }, true },
            { "C7ToneAbove10kHzAt40dB", c7, { toneAt (7.43 * c7, c7, -40.0) }, true },
            { "C3ToneJustOutsideAGuard", c3, { toneAt (5.0 * c3 + 2.0 * guard, c3, -50.0) }, true },
            { "C3ToneWellInsideAGuardBelongsToTheHarmonic", c3, { toneAt (5.0 * c3 + guard / 6.0, c3, -50.0) }, false },
            { "C5TwoTonesEitherSideOf10kHz", c5, { toneAt (11.5 * c5, c5, -50.0), toneAt (30.5 * c5, c5, -55.0) }, true },
            { "C3FundamentalKnownToFivePartsIn100000", c3, { toneAt (20.5 * c3, c3, -60.0) }, true, 5e-5 },
            { "C5HarmonicsAlone", c5, {}, true },
        };
    }

    class AliasingMeasureKnownSignals : public ::testing::TestWithParam<KnownSignal> {};
}

TEST_P (AliasingMeasureKnownSignals, FindsTheTonesAndTheHarmonicLevels)
{
    constexpr double sampleRate = 44100.0;
    const auto& signal = GetParam();
    const auto samples = synthesise (signal, sampleRate);
    const auto result = AliasingMeasure::measure (samples.data(), oneSecond, sampleRate,
                                                  signal.fundamentalHz * (1.0 + signal.fundamentalError));

    const AliasingMeasure::Limits limits;

    for (int band = 0; band < 2; ++band)
    {
        const auto limit = limits.inharmonicBelowHz[band];
        double tonePower = 0.0;

        for (const auto& tone : signal.tones)
            if (tone.hz < limit && signal.tonesAreInharmonic)
                tonePower += 0.5 * tone.amplitude * tone.amplitude;

        SCOPED_TRACE ("below " + std::to_string (limit) + " Hz");

        if (tonePower > 0.0)
            EXPECT_NEAR (result.inharmonicDb[band], toDb (tonePower / harmonicPower (signal.fundamentalHz, limit, sampleRate)), 0.1);
        else
            EXPECT_LT (result.inharmonicDb[band], -105.0) << "the window's leakage and the float samples' rounding";
    }

    const auto expectedLevels = (size_t) std::ceil (8000.0 / signal.fundamentalHz) - 1;
    ASSERT_EQ (result.harmonicLevelsDb.size(), expectedLevels);

    for (size_t k = 1; k <= expectedLevels; ++k)
        if (signal.tonesAreInharmonic || k != 5)
            EXPECT_NEAR (result.harmonicLevelsDb[k - 1], -20.0 * std::log10 ((double) k), 0.01) << "harmonic " << k;
}

INSTANTIATE_TEST_SUITE_P (Table, AliasingMeasureKnownSignals, ::testing::ValuesIn (knownSignals()),
                          [] (const auto& info) { return info.param.name; });

namespace
{
    struct PlainCase
    {
        int note;
        float shape;
        double sampleRate;
    };

    /** The ideal wave's complex Fourier coefficient k: its two jumps over i w and its
        two kinks over (i w)^2, w = 2 pi k (the wave's period taken as 1). */
    std::complex<double> idealCoefficient (int k, double shape)
    {
        const std::complex<double> iw (0.0, 2.0 * pi * k);
        const auto at = [&] (double t) { return std::exp (-iw * t); };
        auto c = -2.0 * at (0.0) / iw;

        if (shape > 0.0)
            c += 2.0 * shape * at (0.5) / iw;

        if (shape > 0.0 && shape < 1.0)
            c += 2.0 * (at (shape / 2.0) - at (1.0 - shape / 2.0)) / (iw * iw);

        return c;
    }

    /** What the measure must report for the sampled ideal wave: every harmonic up to a
        thousand times the sample rate folded to where sampling puts it, and sorted by
        the measure's own rule (within the guard of a harmonic: that harmonic; of 0 Hz:
        neither). */
    AliasingMeasure::Result fourierSeriesFigures (double fundamentalHz, double shape, double sampleRate, int numSamples)
    {
        const AliasingMeasure::Limits limits;
        const auto guard = AliasingMeasure::harmonicGuardHz (numSamples, sampleRate);
        double harmonic[2] {}, inharmonic[2] {};
        AliasingMeasure::Result result;

        for (int k = 1; k * fundamentalHz < 1000.0 * sampleRate; ++k)
        {
            const auto power = 2.0 * std::norm (idealCoefficient (k, shape));  // mean square of the real component
            auto folded = std::fmod (k * fundamentalHz, sampleRate);

            if (folded > sampleRate / 2)
                folded = sampleRate - folded;

            const auto nearest = std::round (folded / fundamentalHz);
            const auto inGuard = std::abs (folded - nearest * fundamentalHz) <= guard;

            if (inGuard && nearest == 0.0)
                continue;

            for (int band = 0; band < 2; ++band)
                if (folded < limits.inharmonicBelowHz[band])
                    (inGuard ? harmonic[band] : inharmonic[band]) += power;

            if (k * fundamentalHz < limits.harmonicLevelsBelowHz)
                result.harmonicLevelsDb.push_back (toDb (2.0 * power));  // amplitude squared
        }

        for (int band = 0; band < 2; ++band)
            result.inharmonicDb[band] = toDb (inharmonic[band] / harmonic[band]);

        return result;
    }

    class AliasingMeasurePlainOscillator : public ::testing::TestWithParam<PlainCase> {};
}

// The sampled plain oscillator is the ideal wave sampled, so its thousands of folded
// harmonics must add up to what the wave's Fourier series says.
TEST_P (AliasingMeasurePlainOscillator, AgreesWithTheWavesFourierSeries)
{
    const auto [note, shape, sampleRate] = GetParam();
    const auto increment = SingleOscillator::incrementForNote (note, sampleRate);
    const auto fundamental = SingleOscillator::fundamentalHz (increment, sampleRate);
    const auto numSamples = (int) sampleRate;

    const auto samples = SingleOscillator::render (SingleOscillator::Kind::plain, increment, shape, numSamples);
    const auto measured = AliasingMeasure::measure (samples.data(), numSamples, sampleRate, fundamental);
    const auto expected = fourierSeriesFigures (fundamental, shape, sampleRate, numSamples);

    EXPECT_NEAR (measured.inharmonicDb[0], expected.inharmonicDb[0], 0.1);
    EXPECT_NEAR (measured.inharmonicDb[1], expected.inharmonicDb[1], 0.1);

    ASSERT_EQ (measured.harmonicLevelsDb.size(), expected.harmonicLevelsDb.size());

    // Harmonics far below the fundamental (the even ones of a shaped wave) share their
    // guard with folded harmonics of comparable level; the rest must match closely.
    for (size_t k = 0; k < expected.harmonicLevelsDb.size(); ++k)
        if (expected.harmonicLevelsDb[k] > expected.harmonicLevelsDb[0] - 40.0)
            EXPECT_NEAR (measured.harmonicLevelsDb[k], expected.harmonicLevelsDb[k], 0.05) << "harmonic " << k + 1;
}

INSTANTIATE_TEST_SUITE_P (Table, AliasingMeasurePlainOscillator,
                          ::testing::Values (PlainCase { 48, 0.0f, 44100.0 }, PlainCase { 72, 0.0f, 44100.0 },
                                             PlainCase { 96, 0.0f, 44100.0 }, PlainCase { 72, 0.5f, 44100.0 },
                                             PlainCase { 96, 0.5f, 44100.0 }, PlainCase { 96, 0.8f, 48000.0 },
                                             PlainCase { 84, 1.0f, 48000.0 }),
                          [] (const auto& info)
                          {
                              return "Note" + std::to_string (info.param.note) + "Shape"
                                     + std::to_string ((int) std::lround (info.param.shape * 100)) + "At"
                                     + std::to_string ((int) info.param.sampleRate);
                          });

// Harmonics closer together than two guards, too short a signal or a fundamental above
// half the sample rate cannot be told apart from what lies between them: no figures.
TEST (AliasingMeasureLimits, GivesNoFiguresWhereItCannotSeparateTheHarmonics)
{
    const std::vector<float> second (oneSecond, 0.25f);
    const auto guard = AliasingMeasure::harmonicGuardHz (oneSecond, 44100.0);

    struct Case
    {
        int numSamples;
        double fundamentalHz;
    };

    for (const auto& [numSamples, fundamentalHz] : { Case { oneSecond, 1.9 * guard }, Case { 4000, 440.0 },
                                                     Case { oneSecond, 23000.0 }, Case { oneSecond, 0.0 } })
    {
        const auto result = AliasingMeasure::measure (second.data(), numSamples, 44100.0, fundamentalHz);
        EXPECT_TRUE (std::isnan (result.inharmonicDb[0]) && std::isnan (result.inharmonicDb[1]))
            << numSamples << " samples, " << fundamentalHz << " Hz";
        EXPECT_TRUE (result.harmonicLevelsDb.empty());
    }

    // Just above two guards it measures: a sine there has no inharmonic power.
    std::vector<float> sine (oneSecond);

    for (int n = 0; n < oneSecond; ++n)
        sine[(size_t) n] = (float) std::sin (2.0 * pi * 2.1 * guard * n / 44100.0);

    EXPECT_LT (AliasingMeasure::measure (sine.data(), oneSecond, 44100.0, 2.1 * guard).inharmonicDb[0], -100.0);
}
