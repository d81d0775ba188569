/*
 * Measures how much of a tone's power lies off the harmonics of its known fundamental. The samples
 * are weighted by a Kaiser window, padded with zeros to a power of two and transformed; each bin
 * then counts as harmonic or inharmonic by its distance from the nearest multiple of the
 * fundamental. The width of that guard comes from harmonicGuardHz() and shrinks as the sample
 * count grows, so short inputs cannot resolve low fundamentals. Both overloads of measure() run
 * the same template, and input it cannot judge gives NaN.
 */
#include "AliasingMeasure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace AliasingMeasure
{
    namespace
    {
        constexpr double pi = 3.14159265358979323846;
        constexpr double kaiserBeta = 14.0;
        // The window's main lobe reaches sqrt(1 + (14 / pi)^2) = 4.6 cells of sampleRate /
        // numSamples to either side, so 6 cells cover it. A larger kaiserBeta widens the lobe and
        // may need a wider guard.
        constexpr double guardCells = 6.0;

        /** The modified Bessel function of the first kind, order 0, by its power series. */
        double besselI0 (double x)
        {
            double sum = 1.0, term = 1.0;
            const auto halfX = 0.5 * x;

            // Each term follows from the one before by (halfX / k)^2. For x = 14 the terms stop
            // growing at k = 7, and the loop ends once they are too small to change a double.
            for (int k = 1; k < 200 && term > 1e-17 * sum; ++k)
            {
                term *= (halfX / k) * (halfX / k);
                sum += term;
            }

            return sum;
        }

        /** In-place iterative radix-2 transform; size a power of two. */
        void fft (std::vector<std::complex<double>>& data)
        {
            const auto n = data.size();

            // Puts the data in bit-reversed order: j counts from its top bit down, for n = 8
            // through 4, 2, 6, 1, 5, 3, 7. Swapping only where i < j keeps a pair from being
            // swapped back.
            for (size_t i = 1, j = 0; i < n; ++i)
            {
                auto bit = n >> 1;

                for (; (j & bit) != 0; bit >>= 1)
                    j ^= bit;

                j ^= bit;

                if (i < j)
                    std::swap (data[i], data[j]);
            }

            // Twiddles computed directly (not by repeated rotation), so that their error
            // does not grow with the transform's size.
            std::vector<std::complex<double>> twiddles (n / 2);

            for (size_t k = 0; k < n / 2; ++k)
                twiddles[k] = std::polar (1.0, -2.0 * pi * (double) k / (double) n);

            for (size_t length = 2; length <= n; length <<= 1)
            {
                const auto half = length / 2;
                const auto stride = n / length;

                for (size_t start = 0; start < n; start += length)
                {
                    for (size_t k = 0; k < half; ++k)
                    {
                        const auto even = data[start + k];
                        const auto odd = data[start + k + half] * twiddles[k * stride];
                        data[start + k] = even + odd;
                        data[start + k + half] = even - odd;
                    }
                }
            }
        }

        template <typename Sample>
        Result measureSamples (const Sample* samples, int numSamples, double sampleRate, double fundamentalHz,
                               const Limits& limits)
        {
            Result result;
            const auto guardHz = harmonicGuardHz (numSamples, sampleRate);

            // Above twice the guard, the guards of neighbouring harmonics do not overlap: 4096
            // samples at 44100 Hz give 64.6 Hz, so the fundamental must exceed 129.2 Hz. Negating
            // the whole condition also turns away NaN.
            if (! (numSamples >= 4096 && sampleRate > 0.0 && fundamentalHz > 2.0 * guardHz && fundamentalHz < sampleRate / 2))
            {
                result.inharmonicDb[0] = result.inharmonicDb[1] = std::numeric_limits<double>::quiet_NaN();
                return result;
            }

            size_t size = 1;

            while (size < (size_t) numSamples)
                size <<= 1;

            std::vector<std::complex<double>> spectrum (size);
            double windowEnergy = 0.0;
            const auto i0Beta = besselI0 (kaiserBeta);

            for (int n = 0; n < numSamples; ++n)
            {
                const auto position = 2.0 * n / (numSamples - 1) - 1.0;
                const auto w = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - position * position))) / i0Beta;
                spectrum[(size_t) n] = (double) samples[n] * w;
                windowEnergy += w * w;
            }

            fft (spectrum);

            // Power of a sine of amplitude 1, summed over its positive-frequency lobe.
            const auto unitSinePower = 0.25 * (double) size * windowEnergy;
            const auto binHz = sampleRate / (double) size;

            // Counts the harmonics strictly below the limit: for 1000 Hz, a fundamental of 250 Hz
            // gives ceil(4) - 1 = 3, since the fourth lies on the limit.
            const auto levelCount = (size_t) std::max (0.0, std::ceil (limits.harmonicLevelsBelowHz / fundamentalHz) - 1.0);
            std::vector<double> harmonicPower (levelCount, 0.0);
            double harmonic[2] {}, inharmonic[2] {};

            for (size_t bin = 0; bin <= size / 2; ++bin)
            {
                const auto hz = (double) bin * binHz;
                const auto nearest = std::round (hz / fundamentalHz);
                const auto inGuard = std::abs (hz - nearest * fundamentalHz) <= guardHz;
                const auto power = std::norm (spectrum[bin]);

                // A constant offset counts as neither kind. Skipping it also keeps nearest at 1 or
                // more where it serves as an index below.
                if (inGuard && nearest == 0.0)
                    continue;

                for (int band = 0; band < 2; ++band)
                    if (hz < limits.inharmonicBelowHz[band])
                        (inGuard ? harmonic[band] : inharmonic[band]) += power;

                if (inGuard && nearest * fundamentalHz < limits.harmonicLevelsBelowHz && nearest <= (double) levelCount)
                    harmonicPower[(size_t) nearest - 1] += power;
            }

            for (int band = 0; band < 2; ++band)
                result.inharmonicDb[band] = inharmonic[band] > 0.0
                                                ? 10.0 * std::log10 (inharmonic[band] / harmonic[band])
                                                : -std::numeric_limits<double>::infinity();

            // A harmonic of amplitude 0.5 has a quarter of the unit sine's power and reads about
            // -6 dB.
            for (auto power : harmonicPower)
                result.harmonicLevelsDb.push_back (10.0 * std::log10 (power / unitSinePower));

            return result;
        }
    }

    double harmonicGuardHz (int numSamples, double sampleRate)
    {
        return guardCells * sampleRate / (double) numSamples;
    }

    Result measure (const float* samples, int numSamples, double sampleRate, double fundamentalHz, const Limits& limits)
    {
        return measureSamples (samples, numSamples, sampleRate, fundamentalHz, limits);
    }

    Result measure (const double* samples, int numSamples, double sampleRate, double fundamentalHz, const Limits& limits)
    {
        return measureSamples (samples, numSamples, sampleRate, fundamentalHz, limits);
    }
}
