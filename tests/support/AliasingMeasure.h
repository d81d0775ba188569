#pragma once

#include <vector>

/*  How much of an oscillator's output is not its note.

    A steady note of fundamental f0 should hold power only at f0 and its multiples. A
    sampled oscillator whose wave has corners (a saw's jump, a clipped edge) also holds
    images of its harmonics above half the sample rate, folded back between the
    harmonics: aliasing. This measure takes a rendered steady note and reports

    - the power of every component that is not a harmonic, relative to the power of
      the harmonics, both counted below a frequency limit (10 kHz, where aliasing is
      heard most, and 20 kHz), in dB;
    - the level of every harmonic below a limit (8 kHz), in dB re a sine of amplitude 1.

    How the two are told apart: the signal is weighted by a Kaiser window (beta 14: its
    sidelobes lie about 135 dB below its main lobe, far under the -90 dB a clean
    oscillator reaches) and transformed in double precision, zero-padded to a power of
    two. A harmonic's power then lies inside its window's main lobe, within
    sqrt (1 + (beta / pi)^2) = 4.6 resolution cells (sampleRate / numSamples) of its
    frequency, and nowhere else to better than -130 dB. Every bin within a guard of
    6 cells of a multiple of f0 belongs to that harmonic; every other bin below the
    limit is inharmonic. Harmonics of C5 or C7 at 44.1 kHz fall between bins, which
    does not matter: a lobe's power is the sum over its bins, wherever its centre is.
    A component whose lobe lies inside a guard (one within 1.4 cells of a harmonic:
    1.4 Hz for a second of signal) counts with that harmonic, as it beats with it
    rather than sounding apart; one more than 10.6 cells from every harmonic counts
    wholly as inharmonic; in between, its lobe is split at the guard's edge. The bins
    around 0 Hz count as neither (a DC offset is not heard).

    The guard leaves room for a fundamental known only approximately: the highest
    harmonic counted may be off by up to 1.4 cells (a relative error of about 7e-5 at
    C2 and 20 kHz) without its lobe spilling out. A float phase accumulator's rounding
    moves the mean frequency by far less. */
namespace AliasingMeasure
{
    struct Limits
    {
        double harmonicLevelsBelowHz = 8000.0;
        double inharmonicBelowHz[2] { 10000.0, 20000.0 };
    };

    struct Result
    {
        /** Inharmonic power over harmonic power, both below inharmonicBelowHz[i], dB. */
        double inharmonicDb[2] {};

        /** Amplitude of harmonic k + 1 in dB (0 dB = a sine of amplitude 1), for every
            harmonic below harmonicLevelsBelowHz. */
        std::vector<double> harmonicLevelsDb;
    };

    /** Measures numSamples samples (at least 4096) of a steady note of fundamental
        fundamentalHz. The fundamental must exceed two guards (12 cells, 12 Hz for a
        second of signal), so that the harmonics' lobes stay apart, and lie below half
        the sample rate; otherwise the figures are NaN and there are no levels. */
    Result measure (const float* samples, int numSamples, double sampleRate, double fundamentalHz,
                    const Limits& limits = {});

    /** Same for a signal held in double precision (for signals built to check the measure). */
    Result measure (const double* samples, int numSamples, double sampleRate, double fundamentalHz,
                    const Limits& limits = {});

    /** Half-width of the band around each harmonic counted as that harmonic, Hz. */
    double harmonicGuardHz (int numSamples, double sampleRate);
}
