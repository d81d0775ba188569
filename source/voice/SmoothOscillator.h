#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

/*  The smooth oscillator: the plain unison saw with its corners band-limited.

    The plain oscillator samples an ideal wave that has corners: the wrap of the phase
    (a jump of -2), the sign flip that "Shape" adds in the middle of the period (a jump
    of 2 x shape) and, for 0 < shape < 1, the two kinks where the shaped wave meets +-1
    and flattens (a change of slope). Sampling such a wave folds its harmonics above
    half the sample rate back into the audible band. The smooth oscillator keeps the
    plain oscillator's phase arithmetic, and so its phases, detunes and pitch, and adds
    to each plain sample, for every corner within six samples of it, the difference
    between that corner passed through a low-pass kernel h and the corner itself. The
    result is the ideal wave filtered by h, then sampled: its harmonics are the ideal
    ones times h's frequency response H(f), and so are the images that fold back. There
    is no latency (h is symmetric about the corner) and no state: each correction
    follows from the phase and the increment, the corners ahead of a sample found by
    running the phase on with the current increment, those behind by running it back.

    The kernel is a Kaiser-windowed sinc: cut-off 0.38 of the sample rate, beta 6, over
    12 samples (|x| < 6). That length is what the whole voice needs. Its filter stage
    ends in a cubic clipper, run four times oversampled in smooth mode, whose
    half-band filters let through part of whatever lies near half the sample rate; a
    kernel flat to 8 kHz (0.18 of 44.1 kHz, within 0.03 dB) that is also well down near
    half the rate and 60 to 100 dB down from 0.6 of the rate on, where the images come
    from, needs more than the 4 samples of the previous kernel: at 8 samples (cut-off
    0.40) the voice misses its goal at C5 by 1 dB, at 12 it leaves 5 dB to spare.
    Measured on one oscillator (44.1 kHz) that removes 70 to 90 dB of the aliasing below
    10 kHz; the harmonics below 8 kHz move by less than 0.05 dB.

    The kernel enters only through two residuals, tabulated on each of the 12 unit
    segments of its support as polynomials of degree 6 in the position within the
    segment (fitted to the exact integrals of h to 6e-7, -125 dB of a jump; the tests
    check them against tests/reference's integrals):

    - A unit step at x = 0 (x in samples since the corner) leaves the residual
      R(x) = (integral of h from -6 to x) - u(x), u = 1 after the step, 0 before;
    - A unit change of slope leaves Q(x) = integral of R from -6 to x.

    On segment j (x from j to j + 1, j = -6 to 5) the residual is the table's column
    j + 6, a polynomial in (f - 1/2), f = x - j. The step's table has u built in (u = 1
    on the segments from 0 on), so a sample's side of a jump, which must be the plain
    sample's own, decides the segment: a sample after the jump lies on a segment from
    0 on, one before it on a segment below 0.

    With s = (phase + phase) / 2 pi - 1 the plain saw and h the shape limited to 0 to
    1, the corners, in phase (radians, as the oscillator holds it) and in samples at
    the increment's rate, are:

    - wrap, jump -2, at phase 0 (= 2 pi): the plain sample has taken it once the phase
      has wrapped;
    - flip, jump 2 h, at phase pi: taken from phase pi on (the plain value's side is
      phase >= pi);
    - kink where the wave leaves -1, slope + ds, at phase pi h;
    - kink where it reaches +1, slope - ds, at phase pi (2 - h);

    ds = (increment + increment) / 2 pi being the saw's rise per sample. The kinks are
    corrected only where it measurably matters, with the weight kinkWeight: none for
    periods of 48 samples or more (below 919 Hz at 44.1 kHz), all for 32 or fewer. With
    "Shape" 0 there is no flip and the kinks merge into the wrap; with "Shape" 1 they
    merge into the flip, where they cancel. Every occurrence of a corner within reach is
    corrected, so the sum is exact corner by corner at any period; above half the
    sample rate (an increment above pi) there is no band to keep and no correction. A
    zero increment (an unused lane) gets none either.

    The kernels (SuperSawKernelBody.h, SmoothEvents) compute the same sum the other way
    round: for every corner a phase step crosses, the 12 samples of its correction at
    once, one vector of the table's columns per sample's position, added with the
    oscillator's gains into a residual that the filter takes with the plain sum. */
namespace SmoothOscillator
{
    /** Reach of the kernel on either side of a corner, in samples. */
    constexpr int reach = 6;

    /** Samples one corner's correction spans. */
    constexpr int taps = 2 * reach;

    /** The plain oscillator's 2 pi, and its phase arithmetic. */
    constexpr float twoPi = 6.2831855f;
    constexpr float pi = twoPi * 0.5f;

    namespace Design
    {
        constexpr double cutoff = 0.38;  // of the sample rate
        constexpr double beta = 6.0;     // of the Kaiser window
    }

    /** Terms of each segment's polynomial. */
    constexpr int stepTerms = 7;
    constexpr int rampTerms = 7;

    /** stepTable[m][j + reach]: the coefficient of (f - 1/2)^m of the step residual on
        segment j; rampTable likewise for the ramp residual. */
    constexpr float stepTable[stepTerms][taps] {
        { 6.561874042e-04f, -3.452390786e-03f, -1.861604547e-03f, 2.467427153e-02f, -6.925247672e-02f, 1.506898608e-01f, -1.506898608e-01f, 6.925247672e-02f, -2.467427153e-02f, 1.861604547e-03f, 3.452390786e-03f, -6.561874042e-04f },
        { 1.405159662e-03f, -1.121680739e-02f, 2.886146545e-02f, -2.399614332e-02f, -7.599722904e-02f, 5.811034910e-01f, 5.811034910e-01f, -7.599722904e-02f, -2.399614332e-02f, 2.886146545e-02f, -1.121680739e-02f, 1.405159662e-03f },
        { -1.302024808e-03f, -3.290436386e-03f, 3.228812317e-02f, -9.790567940e-02f, 1.585682676e-01f, 3.285936649e-01f, -3.285936649e-01f, -1.585682676e-01f, 9.790567940e-02f, -3.228812317e-02f, 3.290436386e-03f, 1.302024808e-03f },
        { -4.156549716e-03f, 1.147885684e-02f, -1.258439812e-02f, -2.734024880e-02f, 1.740214711e-01f, -1.421322946e-01f, -1.421322946e-01f, 1.740214711e-01f, -2.734024880e-02f, -1.258439812e-02f, 1.147885684e-02f, -4.156549716e-03f },
        { -2.079687061e-03f, 8.531914063e-03f, -2.428555554e-02f, 4.136796121e-02f, 3.107886476e-03f, -1.048993851e-01f, 1.048993851e-01f, -3.107886475e-03f, -4.136796121e-02f, 2.428555554e-02f, -8.531914063e-03f, 2.079687061e-03f },
        { 1.078645871e-03f, -1.332055636e-03f, -3.050219765e-03f, 1.962675690e-02f, -3.759579484e-02f, 2.156632578e-02f, 2.156632578e-02f, -3.759579484e-02f, 1.962675690e-02f, -3.050219765e-03f, -1.332055636e-03f, 1.078645871e-03f },
        { 1.025836518e-03f, -2.561477514e-03f, 4.671191204e-03f, -3.707482166e-03f, -5.208899069e-03f, 1.658143455e-02f, -1.658143456e-02f, 5.208899067e-03f, 3.707482166e-03f, -4.671191203e-03f, 2.561477514e-03f, -1.025836518e-03f },
    };

    constexpr float rampTable[rampTerms][taps] {
        { 1.484820516e-04f, -6.264195245e-05f, -6.236817396e-03f, 9.321966243e-03f, -6.668578782e-03f, -2.362677519e-02f, -2.362677519e-02f, -6.668578782e-03f, 9.321966243e-03f, -6.236817396e-03f, -6.264195246e-05f, 1.484820516e-04f },
        { 6.564388972e-04f, -3.453018754e-03f, -1.860459369e-03f, 2.467336262e-02f, -6.925375373e-02f, 1.506939258e-01f, -1.506939258e-01f, 6.925375373e-02f, -2.467336262e-02f, 1.860459369e-03f, 3.453018754e-03f, -6.564388972e-04f },
        { 7.025614639e-04f, -5.608262530e-03f, 1.443017053e-02f, -1.199678384e-02f, -3.800026178e-02f, 2.905525429e-01f, 2.905525429e-01f, -3.800026178e-02f, -1.199678384e-02f, 1.443017053e-02f, -5.608262530e-03f, 7.025614639e-04f },
        { -4.420449020e-04f, -1.076744978e-03f, 1.072611270e-02f, -3.260618141e-02f, 5.289689689e-02f, 1.094013193e-01f, -1.094013193e-01f, -5.289689689e-02f, 3.260618141e-02f, -1.072611270e-02f, 1.076744978e-03f, 4.420449020e-04f },
        { -1.038941752e-03f, 2.868210271e-03f, -3.140109987e-03f, -6.848782438e-03f, 4.352291741e-02f, -3.554156888e-02f, -3.554156888e-02f, 4.352291741e-02f, -6.848782438e-03f, -3.140109987e-03f, 2.868210271e-03f, -1.038941752e-03f },
        { -3.517334906e-04f, 1.546068037e-03f, -4.564756284e-03f, 8.041553217e-03f, 2.955684670e-04f, -1.994209783e-02f, 1.994209783e-02f, -2.955684667e-04f, -8.041553217e-03f, 4.564756284e-03f, -1.546068037e-03f, 3.517334906e-04f },
        { 1.792531403e-04f, -2.180036115e-04f, -5.243228235e-04f, 3.307669372e-03f, -6.312708442e-03f, 3.617014322e-03f, 3.617014318e-03f, -6.312708441e-03f, 3.307669372e-03f, -5.243228237e-04f, -2.180036118e-04f, 1.792531402e-04f },
    };

    /** A table's polynomial on segment j (-reach to reach - 1) at f (0 to 1). */
    template <size_t terms>
    inline float segment (const float (&table)[terms][(size_t) taps], int j, float f) noexcept
    {
        const auto u = f - 0.5f;
        const auto column = (size_t) (j + reach);
        auto v = table[terms - 1][column];

        for (auto m = (int) terms - 2; m >= 0; --m)
            v = v * u + table[(size_t) m][column];

        return v;
    }

    /** The residual of a unit jump, for a sample d >= 0 samples after it (after = true)
        or d >= 0 samples before it; 0 beyond reach. */
    inline float stepResidual (float d, bool after) noexcept
    {
        if (! (d < (float) reach))
            return 0.0f;

        const auto whole = (int) d;          // d >= 0: truncation is floor
        const auto f = d - (float) whole;

        // After: x = d on segment floor (d). Before: x = -d on segment -floor (d) - 1 at
        // 1 - frac (d), so that a corner right on the sample counts on its own side.
        return after ? segment (stepTable, whole, f) : segment (stepTable, -whole - 1, 1.0f - f);
    }

    /** The residual of a unit change of slope at x samples from the sample (x > 0 after
        it); 0 beyond reach. */
    inline float rampResidual (float x) noexcept
    {
        if (! (std::abs (x) < (float) reach))
            return 0.0f;

        const auto j = (int) std::floor (x);
        return segment (rampTable, j, x - (float) j);
    }

    /** The plain saw, -1 to 1 over the period, from a phase in radians. */
    inline float saw (float phase) noexcept
    {
        return (phase + phase) / twoPi - 1.0f;
    }

    /** The plain oscillator's value: s pushed away from 0 by shape, limited to +-1. */
    inline float plainValue (float s, float shape) noexcept
    {
        const auto v = s + std::copysign (shape, s);
        return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    }

    /** What one oscillator's increment gives every sample. Constant over a chunk. */
    struct Rate
    {
        float ds = 0.0f;                // rise of s per sample
        float samplesPerRadian = 0.0f;  // 1 / increment: infinite for an unused lane
        float kinkSlope = 0.0f;         // the kinks' change of slope as corrected: ds times kinkWeight
    };

    /** How much of the kinks' correction a period of 2 / ds samples gets: none for 48
        samples or more (below 919 Hz at 44.1 kHz, where it would change the aliasing by
        less than 1 dB), all of it for 32 or fewer (above 1378 Hz), linear in ds between
        so that a bend through the range moves it smoothly. */
    inline float kinkWeight (float ds) noexcept
    {
        const auto w = 48.0f * ds - 2.0f;
        return w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
    }

    /** The largest increment that gets a correction: half the sample rate. */
    constexpr float largestCorrectedIncrement = pi;

    inline Rate rateOf (float increment) noexcept
    {
        if (! (increment > 0.0f && increment <= largestCorrectedIncrement))
            return { 0.0f, 0.0f, 0.0f };

        const auto ds = (increment + increment) / twoPi;
        return { ds, 1.0f / increment, ds * kinkWeight (ds) };
    }

    /** True for the shapes whose wave has kinks (0 < shape < 1); at 0 they merge into
        the wrap and at 1 into the flip, where they cancel. */
    inline bool hasKinks (float shape) noexcept
    {
        return shape > 0.0f && shape < 1.0f;
    }

    /** The phase from a corner at cornerPhase on to phase, 0 to 2 pi, 0 when phase is on
        the corner (a sample there has taken it): exact near the corner, where it matters. */
    inline float since (float phase, float cornerPhase) noexcept
    {
        const auto d = phase - cornerPhase;
        return d < 0.0f ? d + twoPi : d;
    }

    /** The phase from phase on to the next corner at cornerPhase, above 0 and up to 2 pi. */
    inline float until (float cornerPhase, float phase) noexcept
    {
        const auto d = cornerPhase - phase;
        return d <= 0.0f ? d + twoPi : d;
    }

    /** The corrections of every occurrence within reach of a jump of size jump that the
        sample took behind radians ago and meets again ahead radians on. */
    inline float jumpCorrections (float jump, float behind, float ahead, Rate rate) noexcept
    {
        const auto period = twoPi * rate.samplesPerRadian;
        auto c = 0.0f;

        for (auto d = behind * rate.samplesPerRadian; d < (float) reach; d += period)
            c += jump * stepResidual (d, true);

        for (auto d = ahead * rate.samplesPerRadian; d < (float) reach; d += period)
            c += jump * stepResidual (d, false);

        return c;
    }

    /** The same for a change of slope. */
    inline float kinkCorrections (float slope, float behind, float ahead, Rate rate) noexcept
    {
        const auto period = twoPi * rate.samplesPerRadian;
        auto c = 0.0f;

        for (auto x = behind * rate.samplesPerRadian; x < (float) reach; x += period)
            c += slope * rampResidual (x);

        for (auto x = ahead * rate.samplesPerRadian; x < (float) reach; x += period)
            c += slope * rampResidual (-x);

        return c;
    }

    /** Every corner's corrections for a sample at phase (radians, 0 to 2 pi); shape 0 to 1. */
    inline float correction (float phase, float shape, Rate rate) noexcept
    {
        if (rate.samplesPerRadian == 0.0f)
            return 0.0f;

        // The wrap, taken once the phase has wrapped: the phase itself is the distance
        // back to it, 2 pi less the phase the distance on.
        auto c = jumpCorrections (-2.0f, phase, twoPi - phase, rate);

        // The flip, taken from pi on.
        if (shape > 0.0f)
            c += jumpCorrections (shape + shape, since (phase, pi), until (pi, phase), rate);

        if (hasKinks (shape) && rate.kinkSlope > 0.0f)
            for (const auto& [corner, slope] : { std::pair { pi * shape, rate.kinkSlope },
                                                std::pair { pi * (2.0f - shape), -rate.kinkSlope } })
                c += kinkCorrections (slope, since (phase, corner), until (corner, phase), rate);

        return c;
    }

    /** One smooth sample of an oscillator at phase (radians, as the plain oscillator
        holds it) advancing by increment radians per sample; shape 0 to 1. */
    inline float value (float phase, float increment, float shape) noexcept
    {
        const auto h = shape < 0.0f ? 0.0f : (shape > 1.0f ? 1.0f : shape);
        return plainValue (saw (phase), h) + correction (phase, h, rateOf (increment));
    }
}
