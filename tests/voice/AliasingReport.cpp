// gloam2-aliasing-report: the aliasing table of one oscillator, plain against smooth,
// as the tests measure it (tests/support/AliasingMeasure.h): a second of a steady note,
// "Spread" 0, over notes and shapes; then the whole voice's (WholeVoice.h: one note at
// "Unison" 4, the filter open, "Dirt" 0 and 0.5, 44.1 kHz), plain against smooth. With
// --candidates it also measures the kernels the smooth oscillator's was chosen
// against, each applied to every corner of the same ideal wave.
//   gloam2-aliasing-report [--rate HZ] [--candidates]

#include "AliasingMeasure.h"
#include "SingleOscillator.h"
#include "WholeVoice.h"

#include <complex>
#include "voice/SmoothOscillator.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** A candidate kernel h on |x| < reach (samples), its step and ramp responses
        tabulated finely from its integral. */
    struct Candidate
    {
        std::string name;
        double reach;
        std::vector<double> step, ramp;  // at x = -reach + i / resolution
        // Table steps per sample. A reach of 2 gives 2 * 2 * 4096 + 1 = 16385 entries, so both
        // ends of the kernel have one.
        static constexpr int resolution = 4096;

        // Samples h, then integrates it twice by the trapezoidal rule, once for the step response
        // and once more for the ramp. Dividing by the area makes the step end at 1, so h may have
        // any scale as long as its area is not zero. For a symmetric h the ramp ends at reach,
        // which is what an ideal ramp has there, so the corrections in value fade out at both
        // edges.
        Candidate (std::string candidateName, double kernelReach, const std::function<double (double)>& h)
            : name (std::move (candidateName)), reach (kernelReach)
        {
            const auto n = (size_t) (2.0 * reach * resolution) + 1;
            std::vector<double> kernel (n);
            double area = 0.0;

            for (size_t i = 0; i < n; ++i)
                kernel[i] = h (-reach + (double) i / resolution);

            for (size_t i = 1; i < n; ++i)
                area += 0.5 * (kernel[i - 1] + kernel[i]) / resolution;

            // Entry 0 stays 0 in both tables: nothing of the kernel lies before -reach.
            step.assign (n, 0.0);
            ramp.assign (n, 0.0);

            for (size_t i = 1; i < n; ++i)
            {
                step[i] = step[i - 1] + 0.5 * (kernel[i - 1] + kernel[i]) / (area * resolution);
                ramp[i] = ramp[i - 1] + 0.5 * (step[i - 1] + step[i]) / resolution;
            }
        }

        // Interpolates linearly between table entries. x must lie within the reach, since a
        // position below zero has no valid index. With reach 1 and x = 0.0001 the position is
        // 4096.4096, so entries 4096 and 4097 are mixed with f = 0.4096.
        double lookUp (const std::vector<double>& table, double x) const
        {
            const auto position = (x + reach) * resolution;
            // Stopping at the last but one entry keeps i + 1 inside the table.
            const auto i = std::min ((size_t) position, table.size() - 2);
            const auto f = position - (double) i;
            return table[i] + (table[i + 1] - table[i]) * f;
        }

        /** The sampled ideal wave through this kernel: the plain sample plus every
            corner within reach, as the literal smooth oscillator adds them. */
        double value (float s, double shape, double ds) const
        {
            // position is in units of s, which runs from -1 to 1 over a period; jump is a change
            // of value, slope a change of slope per sample.
            struct Corner { double position, jump, slope; };
            // The shape needs no special cases. At 0 the jump in the middle vanishes and the two
            // kinks fall on the ends of the period, where neighbouring copies cancel; at 1 both
            // kinks fall on 0 and cancel each other.
            const Corner corners[] { { -1.0, -2.0, 0.0 }, { 0.0, 2.0 * shape, 0.0 },
                                     { -(1.0 - shape), 0.0, ds }, { 1.0 - shape, 0.0, -ds } };
            auto v = (double) SmoothOscillator::plainValue (s, (float) shape);

            for (const auto& corner : corners)
            {
                // A period is 2 units of s. The copies matter when the kernel is long against the
                // period: a 2093 Hz note at a rate of 8000 Hz has ds of about 0.52, so a reach of
                // 4 spans about 2.1 units to each side.
                for (int period = -4; period <= 4; ++period)
                {
                    const auto position = corner.position + 2.0 * period;
                    // Distance from the corner in samples, negative before it.
                    const auto x = ((double) s - position) / ds;

                    // Written as a negation so that a NaN distance is skipped too.
                    if (! (std::abs (x) < reach))
                        continue;

                    // Tells whether the plain sample already includes the jump. A sample exactly
                    // on a corner counts as past it, except at position 1, where s has not yet
                    // wrapped to -1.
                    const auto taken = (double) s > position || ((double) s == position && position < 1.0);
                    // Swaps the hard step for the kernel's. On the wrap itself, with s = -1, a
                    // symmetric kernel's step is 0.5, so the correction is -2 * (0.5 - 1) = 1,
                    // half of the jump back.
                    v += corner.jump * (lookUp (step, x) - (taken ? 1.0 : 0.0));
                    // The same for a kink: the ideal ramp, 0 before the corner and x after it,
                    // gives way to the kernel's ramp.
                    v += corner.slope * (lookUp (ramp, x) - std::max (x, 0.0));
                }
            }

            return v;
        }

        std::vector<float> render (float increment, float shape, int numSamples) const
        {
            std::vector<float> samples ((size_t) numSamples);
            // s moves 2 units while the phase moves twoPi, so an increment of twoPi / 100 gives
            // 0.02 per sample.
            const auto ds = 2.0 * (double) increment / (double) SmoothOscillator::twoPi;
            auto phase = 0.0f;

            for (auto& sample : samples)
            {
                sample = (float) value (SmoothOscillator::saw (phase), shape, ds);
                phase += increment;

                // A phase of exactly twoPi is not wrapped; value has its own rule for a sample at
                // the very end of the period.
                if (phase > SmoothOscillator::twoPi)
                    phase -= SmoothOscillator::twoPi;
            }

            return samples;
        }
    };

    // Modified Bessel function of order zero, summed from its power series; each term is the one
    // before times (x / 2k) squared. For 8, the largest argument used here, the terms grow up to k
    // = 4 (16, 64, 113.8, 113.8) and then shrink quickly, so 59 of them are ample.
    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;

        for (int k = 1; k < 60; ++k)
        {
            term *= (0.5 * x / k) * (0.5 * x / k);
            sum += term;
        }

        return sum;
    }

    std::vector<Candidate> candidates()
    {
        // The 4-sample kernel that 2.0's smooth oscillators shipped with.
        const auto previous = [] (double x)
        {
            // Using only even powers makes the kernel symmetric, and the factor 1 - r2 brings it
            // to 0 at x = 2 and -2. The divisor 2.0 must therefore match the reach given in the
            // list below.
            constexpr double a1 = -5.039267, a2 = 7.459858, a3 = -4.181760;
            const auto r2 = (x / 2.0) * (x / 2.0);
            return (1.0 - r2) * (1.0 + a1 * r2 + a2 * r2 * r2 + a3 * r2 * r2 * r2);
        };

        // Builds a windowed sinc. The cutoff is in cycles per sample, so 0.45 means 19845 Hz at
        // 44.1 kHz. The inner function copies the three parameters, because it is stored and
        // called after this one has returned.
        const auto kaiserSinc = [] (double reach, double cutoff, double beta)
        {
            return [=] (double x)
            {
                const auto r = x / reach;
                // The max keeps rounding at the kernel's ends from putting a negative number under
                // the root.
                const auto window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
                // At x = 0 the quotient would be 0 / 0, so its limit, 2 * cutoff, is used.
                return window * (x == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * x) / (pi * x));
            };
        };

        return {
            { "2-sample polyBLEP (triangle)", 1.0, [] (double x) { return 1.0 - std::abs (x); } },
            { "4-sample polyBLEP (B-spline)", 2.0, [] (double x)
              {
                  // The two pieces meet at x = 1, where both give 1/6, and the outer one reaches 0
                  // at x = 2.
                  x = std::abs (x);
                  return x < 1.0 ? 2.0 / 3.0 - x * x + x * x * x / 2.0 : (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
              } },
            { "4-sample Kaiser sinc (0.45, 4)", 2.0, kaiserSinc (2.0, 0.45, 4.0) },
            { "8-sample BLEP table (0.45, 6)", 4.0, kaiserSinc (4.0, 0.45, 6.0) },
            { "8-sample BLEP table (0.40, 6)", 4.0, kaiserSinc (4.0, 0.40, 6.0) },
            { "4-sample even polynomial (2.0)", 2.0, previous },
        };
    }

    /** Twice the rate, the two-sample polyBLEP there, and a decimating Kaiser-windowed
        low-pass (63 taps at the doubled rate, cut-off 20.5 kHz at 44.1 kHz). */
    std::vector<float> renderOversampled (float increment, float shape, int numSamples, double sampleRate)
    {
        // Static, so the tables are built on the first call and reused for the later ones. Its
        // reach of 1 counts samples at the doubled rate.
        static const Candidate triangle ("", 1.0, [] (double x) { return 1.0 - std::abs (x); });
        const auto halfIncrement = increment * 0.5f;
        const auto ds = 2.0 * (double) halfIncrement / (double) SmoothOscillator::twoPi;
        constexpr int taps = 63;
        // In cycles per sample of the doubled rate: 20500 / 88200 is about 0.232, just under the
        // 0.25 that becomes half the output rate.
        const auto cutoff = 20500.0 / (2.0 * sampleRate);
        std::vector<double> fir (taps);
        double sum = 0.0;

        for (int i = 0; i < taps; ++i)
        {
            // Runs from -31 to 31 around the centre tap, which makes r run from -1 to 1.
            const auto x = i - (taps - 1) / 2.0;
            const auto r = x / ((taps - 1) / 2.0);
            fir[(size_t) i] = besselI0 (8.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (8.0)
                              * (x == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * x) / (pi * x));
            sum += fir[(size_t) i];
        }

        // The filter looks ahead, so the last output needs samples up to 2 * (numSamples - 1) +
        // 62; the extra taps entries cover that.
        std::vector<double> fast ((size_t) (2 * numSamples + taps));
        auto phase = 0.0f;

        for (auto& sample : fast)
        {
            sample = triangle.value (SmoothOscillator::saw (phase), shape, ds);
            phase += halfIncrement;

            if (phase > SmoothOscillator::twoPi)
                phase -= SmoothOscillator::twoPi;
        }

        std::vector<float> samples ((size_t) numSamples);

        for (int n = 0; n < numSamples; ++n)
        {
            double y = 0.0;

            // Evaluates the filter at every second fast sample only, which is the decimation. The
            // window's centre is 2n + 31, so the output runs 15.5 samples early; figures compares
            // levels, not timing, so this does not show there.
            for (int i = 0; i < taps; ++i)
                y += fir[(size_t) i] * fast[(size_t) (2 * n + i)];

            // Dividing by the sum of the taps gives the filter a gain of 1 at 0 Hz.
            samples[(size_t) n] = (float) (y / sum);
        }

        return samples;
    }

    struct Figures
    {
        double below10k, below20k, worstHarmonicDb;
    };

    /** The measure's figures, and the largest harmonic difference from the plain
        oscillator's among the harmonics within 40 dB of the fundamental. */
    Figures figures (const std::vector<float>& samples, const AliasingMeasure::Result& plain, double sampleRate, double fundamental)
    {
        const auto result = AliasingMeasure::measure (samples.data(), (int) samples.size(), sampleRate, fundamental);
        double worst = 0.0;

        // Both sizes are tested before an entry is read, so lists of different length are compared
        // over their common part, and an empty one leaves worst at 0.
        for (size_t k = 0; k < plain.harmonicLevelsDb.size() && k < result.harmonicLevelsDb.size(); ++k)
            if (plain.harmonicLevelsDb[k] >= plain.harmonicLevelsDb[0] - 40.0)
                worst = std::max (worst, std::abs (result.harmonicLevelsDb[k] - plain.harmonicLevelsDb[k]));

        return { result.inharmonicDb[0], result.inharmonicDb[1], worst };
    }
}

namespace
{
    /** How far b lags a at the frequency hz, in samples, from the two signals' phasors. */
    double lagSamples (const std::vector<float>& a, const std::vector<float>& b, double hz, double rate)
    {
        std::complex<double> pa, pb;

        for (size_t n = 0; n < a.size() && n < b.size(); ++n)
        {
            const auto turn = std::polar (1.0, -2.0 * 3.14159265358979323846 * hz * (double) n / rate);
            pa += (double) a[n] * turn;
            pb += (double) b[n] * turn;
        }

        // A signal that is d samples late has its phase turned by -2 pi hz d / rate, and this
        // solves for d. The angle is unique only within half a cycle either way: about 10.5
        // samples for C7 at 44.1 kHz.
        return -std::arg (pb / pa) / (2.0 * 3.14159265358979323846 * hz / rate);
    }

    /** The whole voice, plain against smooth: inharmonic power below 10 and 20 kHz, the
        largest difference of smooth's harmonics below 8 kHz from plain's, and how far
        smooth lags plain at the fundamental. */
    void wholeVoiceTable()
    {
        // Lives until the function returns, so JUCE stays set up through all the renders below.
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;

        std::printf ("\nThe whole voice (one note, Unison 4, Spread 0, Shape 0, filter open, no effects), a second at\n");
        std::printf ("44.1 kHz: inharmonic over harmonic power below 10 and 20 kHz (dB), and the largest difference of\n");
        std::printf ("a harmonic below 8 kHz from the plain voice's (dB; all of them, and those within 40 dB of the\n");
        std::printf ("fundamental), and smooth's lag behind plain at the fundamental (samples).\n\n");
        std::printf ("%-4s %4s | %7s %7s | %7s %7s %6s %6s %6s\n", "note", "dirt", "plain", "", "smooth", "", "harm.", "", "lag");
        std::printf ("%-4s %4s | %7s %7s | %7s %7s %6s %6s %6s\n", "", "", "<10k", "<20k", "<10k", "<20k", "all", "<40dB", "");

        for (const auto& [name, note] : { std::pair { "C5", 72 }, std::pair { "C7", 96 } })
        {
            for (const auto dirt : { 0.0f, 0.5f })
            {
                const auto plain = WholeVoice::render (OscillatorKind::plain, note, dirt);
                const auto smooth = WholeVoice::render (OscillatorKind::smooth, note, dirt);
                const auto p = AliasingMeasure::measure (plain.samples.data(), (int) plain.samples.size(),
                                                         WholeVoice::sampleRate, plain.fundamentalHz);
                const auto m = AliasingMeasure::measure (smooth.samples.data(), (int) smooth.samples.size(),
                                                         WholeVoice::sampleRate, smooth.fundamentalHz);
                double worst = 0.0, worstNear = 0.0;

                for (size_t k = 0; k < p.harmonicLevelsDb.size() && k < m.harmonicLevelsDb.size(); ++k)
                {
                    const auto d = std::abs (m.harmonicLevelsDb[k] - p.harmonicLevelsDb[k]);
                    worst = std::max (worst, d);

                    // The weak harmonics count in worst but not here, so the last harmonic column
                    // can never exceed the one before it.
                    if (p.harmonicLevelsDb[k] >= p.harmonicLevelsDb[0] - 40.0)
                        worstNear = std::max (worstNear, d);
                }

                std::printf ("%-4s %4.1f | %7.1f %7.1f | %7.1f %7.1f %6.2f %6.2f %6.3f\n", name, (double) dirt, p.inharmonicDb[0],
                             p.inharmonicDb[1], m.inharmonicDb[0], m.inharmonicDb[1], worst, worstNear,
                             lagSamples (plain.samples, smooth.samples, plain.fundamentalHz, WholeVoice::sampleRate));
            }
        }
    }
}

// Checks the arguments first and returns 2 before printing any table if they are wrong. The single
// oscillator and the whole voice are then always reported, the candidates only on request.
int main (int argc, char** argv)
{
    auto sampleRate = 44100.0;
    auto withCandidates = false;

    for (int i = 1; i < argc; ++i)
    {
        // --rate as the last argument has no value to take, so it ends in the usage message.
        if (std::strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
            sampleRate = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--candidates") == 0)
            withCandidates = true;
        else
        {
            std::fprintf (stderr, "usage: gloam2-aliasing-report [--rate HZ] [--candidates]\n");
            return 2;
        }
    }

    // atof gives 0 for text that is no number, which fails here; the negated form turns away NaN
    // as well.
    if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
    {
        std::fprintf (stderr, "gloam2-aliasing-report: the rate must be 8000 to 384000 Hz\n");
        return 2;
    }

    struct Note { const char* name; int number; };
    const Note notes[] { { "C3", 48 }, { "C5", 72 }, { "C7", 96 } };
    const float shapes[] { 0.0f, 0.2f, 0.5f, 0.8f, 1.0f };
    // One second of samples, with a fraction of the rate dropped.
    const auto numSamples = (int) sampleRate;

    std::printf ("One oscillator, a second of a steady note at %.0f Hz: inharmonic over harmonic power\n", sampleRate);
    std::printf ("below 10 and 20 kHz (dB), and the largest difference of a harmonic below 8 kHz from\n");
    std::printf ("the plain oscillator's (dB, harmonics within 40 dB of the fundamental).\n\n");
    std::printf ("%-4s %5s | %7s %7s | %7s %7s %5s | %7s %7s\n", "note", "shape", "plain", "", "smooth", "", "harm.", "gain", "");
    std::printf ("%-4s %5s | %7s %7s | %7s %7s %5s | %7s %7s\n", "", "", "<10k", "<20k", "<10k", "<20k", "dB", "<10k", "<20k");

    for (const auto& note : notes)
    {
        for (const auto shape : shapes)
        {
            const auto increment = SingleOscillator::incrementForNote (note.number, sampleRate);
            const auto fundamental = SingleOscillator::fundamentalHz (increment, sampleRate);
            const auto plainSamples = SingleOscillator::render (SingleOscillator::Kind::plain, increment, shape, numSamples);
            // Plain is measured before smooth because figures needs its harmonic levels as the
            // reference.
            const auto plain = AliasingMeasure::measure (plainSamples.data(), numSamples, sampleRate, fundamental);
            const auto smooth = figures (SingleOscillator::render (SingleOscillator::Kind::smooth, increment, shape, numSamples),
                                         plain, sampleRate, fundamental);

            // The gain columns are plain minus smooth, so a positive number means less aliasing:
            // -40 dB against -80 dB prints 40.
            std::printf ("%-4s %5.1f | %7.1f %7.1f | %7.1f %7.1f %5.2f | %7.1f %7.1f\n", note.name, (double) shape,
                         plain.inharmonicDb[0], plain.inharmonicDb[1], smooth.below10k, smooth.below20k,
                         smooth.worstHarmonicDb, plain.inharmonicDb[0] - smooth.below10k, plain.inharmonicDb[1] - smooth.below20k);
        }
    }

    // Uses WholeVoice's own rate, whatever --rate says.
    wholeVoiceTable();

    if (! withCandidates)
        return 0;

    std::printf ("\nCandidates (every corner, kinks included, through each kernel), C5 and C7, shapes 0 and 0.5:\n\n");
    std::printf ("%-34s |", "");

    // The notes and shapes must come in the same order as in row below, or the headings would
    // stand over the wrong figures.
    for (const auto& note : { notes[1], notes[2] })
        for (const auto shape : { 0.0f, 0.5f })
            std::printf ("  %s shape %.1f: <10k  <20k harm. |", note.name, (double) shape);

    std::printf ("\n");

    // Prints one line of the candidate table. The render function passed in receives the increment
    // and shape of each cell, and its samples are compared with a plain render of the same note
    // and shape.
    const auto row = [&] (const char* name, const std::function<std::vector<float> (float, float)>& render)
    {
        std::printf ("%-34s |", name);

        for (const auto& note : { notes[1], notes[2] })
        {
            for (const auto shape : { 0.0f, 0.5f })
            {
                const auto increment = SingleOscillator::incrementForNote (note.number, sampleRate);
                const auto fundamental = SingleOscillator::fundamentalHz (increment, sampleRate);
                const auto plainSamples = SingleOscillator::render (SingleOscillator::Kind::plain, increment, shape, numSamples);
                const auto plain = AliasingMeasure::measure (plainSamples.data(), numSamples, sampleRate, fundamental);
                const auto f = figures (render (increment, shape), plain, sampleRate, fundamental);
                std::printf ("            %6.1f %5.1f %5.2f |", f.below10k, f.below20k, f.worstHarmonicDb);
            }
        }

        std::printf ("\n");
    };

    // A baseline: plain compared with itself, so its harmonic difference should be 0.
    row ("plain", [&] (float increment, float shape)
    {
        return SingleOscillator::render (SingleOscillator::Kind::plain, increment, shape, numSamples);
    });

    // The list, with its tables, is built once and lives until the loop ends, so the reference
    // captured by the function stays valid.
    for (const auto& candidate : candidates())
        row (candidate.name.c_str(), [&] (float increment, float shape) { return candidate.render (increment, shape, numSamples); });

    row ("2x oversampled 2-sample polyBLEP", [&] (float increment, float shape)
    {
        return renderOversampled (increment, shape, numSamples, sampleRate);
    });

    // Rendered by the real smooth oscillator and not through a Candidate, so this row shows what
    // is in use beside the alternatives.
    row ("12-sample BLEP table (0.38, 6), shipped", [&] (float increment, float shape)
    {
        return SingleOscillator::render (SingleOscillator::Kind::smooth, increment, shape, numSamples);
    });

    return 0;
}
