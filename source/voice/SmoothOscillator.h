#pragma once

#include <cmath>

/*  The smooth oscillator: the plain unison saw with its corners band-limited.

    The plain oscillator samples an ideal wave that has corners: the wrap of the phase
    (a jump of -2), the sign flip that "Shape" adds in the middle of the period (a jump
    of 2 x shape at s = 0) and, for 0 < shape < 1, the two kinks where the shaped wave
    meets +-1 and flattens (a change of slope). Sampling such a wave folds its
    harmonics above half the sample rate back into the audible band. The smooth
    oscillator keeps the plain oscillator's phase arithmetic, and so its phases,
    detunes and pitch, and adds to each plain sample, for every corner within two
    samples of it, the difference between that corner passed through a short low-pass
    kernel h and the corner itself. The result is the ideal wave filtered by h, then
    sampled: its harmonics are the ideal ones times h's frequency response H(f), and
    so are the images that fold back. There is no latency (h is symmetric about the
    corner) and no state (each correction follows from the phase and the increment).

    The kernel, h(x) = c (1 - r^2) (1 + a1 r^2 + a2 r^4 + a3 r^6), r = x / 2, on
    |x| < 2 samples, c making its integral 1, was designed for the two things a
    listener notices: H stays within 0.14 dB of 1 up to 0.18 of the sample rate (8 kHz
    at 44.1 kHz: the harmonics are not dulled), and lies 38 to 43 dB down from 0.77 to
    1.23 times the sample rate, where the images that fold below 10 kHz at 44.1 kHz
    come from. Measured on one oscillator that removes 42 to 43 dB of the aliasing
    below 10 kHz and 26 to 31 dB below 20 kHz, at C5 and C7 and any shape. The
    textbook polynomial steps either do less or dull the top: the two-sample one (a
    triangular kernel) removes 33 dB below 10 kHz and 18 dB below 20 kHz and takes
    0.9 dB off 8 kHz; the four-sample B-spline one removes more but takes 1.9 dB off
    8 kHz. The kinks are corrected with the same kernel (a cheaper kernel for them
    alone would move harmonics at "Shape" 0.8 by nearly 1 dB), and only where it
    measurably matters: left alone they leave 5 dB more aliasing at C7 and 3 dB at
    F6, but less than 1 dB at C6 (a period of 42 samples at 44.1 kHz) and below. So
    their weight w (kinkWeight) is 0 for periods of 48 samples or more (below 919 Hz at
    44.1 kHz), rising linearly in ds to 1 at 32 samples (1378 Hz). That leaves most of
    the keyboard, and the voices' worst case, with one polynomial per oscillator and
    sample.

    Because h is an even polynomial on its support, each residual is one polynomial
    over the whole support plus a sign or an absolute value, with no pieces to select:

    - A unit step at x = 0 (x in samples, positive after the step) leaves the residual
      R(x) = (integral of h from -2 to x) - u(x) = P(x) + 1/2 - u, for |x| < 2, where P
      is the odd integral of h from 0 (P(2) = 1/2) and u is the plain sample's own
      side of the step: 0 before it, 1 after it.
    - A unit change of slope (a ramp x for x > 0) leaves Q(x) = integral of R from -2
      to x = Pi(x) - Pi(2) + (2 - |x|) / 2, with Pi the even integral of P from 0.

    In terms of the plain saw s = (phase + phase) / 2 pi - 1, which rises by
    ds = (increment + increment) / 2 pi per sample, and rs = 1 / ds (samples per unit of
    s), with sigma = copysign (1, s) and h the shape limited to 0 to 1:

    - wrap, jump -2 at s = +-1:        x = (s - sigma) rs,     add -2 P(x) - sigma
    - flip, jump 2 h at s = 0:          x = s rs,               add 2 h P(x) - h sigma
    - kink at s = -(1 - h), slope +ds:  x = (s + (1 - h)) rs,   add w ds Q(x)
    - kink at s = +(1 - h), slope -ds:  x = (s - (1 - h)) rs,   add -w ds Q(x)

    each only where |x| < 2, each kink's offset first brought into -1 to 1 (its nearest
    occurrence; s has period 2). With "Shape" 0 there is no flip and the kinks merge
    into the wrap; with "Shape" 1 they merge into the flip, where they cancel. The sum
    is exact, corner by corner, while the period is at least 4 samples (11 kHz at
    44.1 kHz); above that only the nearest occurrence of each corner is corrected,
    which stays bounded and finite. A zero increment (an unused lane) makes x NaN or
    infinite, which fails |x| < 2: no correction, and no NaN.

    Vectorised, per lane and sample (mergedCorrection): while the period is at least
    8 samples the wrap and the flip are never both within reach, so one evaluation of
    P serves both, the nearer chosen by |s| > 1/2; while each kink is at least a reach
    from the other across the jump between them (2 ds <= min (h, 1 - h)), one
    evaluation of Q at (|s| - (1 - h)) rs serves both; and where w is 0 for every lane
    the kinks are skipped. The merged forms perform the same float operations on the
    one term that is not zero, so they give the same results bit for bit; the kernels
    test mergedFormsHold once per chunk for the bank's fastest lane (the increments
    are constant over a chunk, and what holds for it holds for the slower ones) and
    take the separate forms where it fails. Where the periods are long, a lane needs
    a correction on only a few per cent of its samples, and the kernels compute it
    for those lanes alone (SuperSawKernelBody.h, SparseSmoothValue). */
namespace SmoothOscillator
{
    /** Reach of the kernel on either side of a corner, in samples. */
    constexpr float halfWidth = 2.0f;

    /** The plain oscillator's 2 pi, and its phase arithmetic. */
    constexpr float twoPi = 6.2831855f;

    namespace Design
    {
        // h(x) = c (1 - r^2) (1 + a1 r^2 + a2 r^4 + a3 r^6), r = x / halfWidth.
        constexpr double a1 = -5.039267, a2 = 7.459858, a3 = -4.181760;
        constexpr double w = (double) halfWidth;

        // The same polynomial as b0 + b1 r^2 + ... + b4 r^8.
        constexpr double b[5] { 1.0, a1 - 1.0, a2 - a1, a3 - a2, -a3 };

        constexpr double power (double x, int n) { return n == 0 ? 1.0 : x * power (x, n - 1); }

        // c from the integral of h over -w..w, 2 w sum b_j / (2 j + 1), being 1.
        constexpr double c = 1.0 / (2.0 * w * (b[0] + b[1] / 3.0 + b[2] / 5.0 + b[3] / 7.0 + b[4] / 9.0));

        // P(x) = sum c b_j x^(2j+1) / ((2j+1) w^(2j)): coefficient of x^(2j+1).
        constexpr double stepCoefficient (int j) { return c * b[j] / ((2 * j + 1) * power (w, 2 * j)); }

        // Pi(x) = sum c b_j x^(2j+2) / ((2j+1)(2j+2) w^(2j)): coefficient of x^(2j+2).
        constexpr double rampCoefficient (int j) { return c * b[j] / ((2 * j + 1) * (2 * j + 2) * power (w, 2 * j)); }

        constexpr double rampAtHalfWidth = rampCoefficient (0) * power (w, 2) + rampCoefficient (1) * power (w, 4)
                                         + rampCoefficient (2) * power (w, 6) + rampCoefficient (3) * power (w, 8)
                                         + rampCoefficient (4) * power (w, 10);
    }

    /** P(x) = x (p0 + p1 x^2 + ... + p4 x^8). */
    constexpr float p[5] { (float) Design::stepCoefficient (0), (float) Design::stepCoefficient (1),
                           (float) Design::stepCoefficient (2), (float) Design::stepCoefficient (3),
                           (float) Design::stepCoefficient (4) };

    /** Pi(x) - Pi(2) + 1 = q0 + q1 x^2 + ... + q5 x^10, so that Q(x) = that - |x| / 2. */
    constexpr float q[6] { (float) (1.0 - Design::rampAtHalfWidth), (float) Design::rampCoefficient (0),
                           (float) Design::rampCoefficient (1), (float) Design::rampCoefficient (2),
                           (float) Design::rampCoefficient (3), (float) Design::rampCoefficient (4) };

    /** P(x) / x as a polynomial in x^2. */
    inline float stepPolynomial (float x2) noexcept
    {
        return (((p[4] * x2 + p[3]) * x2 + p[2]) * x2 + p[1]) * x2 + p[0];
    }

    /** Q(x), the residual of a unit change of slope, for |x| < halfWidth. */
    inline float rampResidual (float x) noexcept
    {
        const auto x2 = x * x;
        return (((((q[5] * x2 + q[4]) * x2 + q[3]) * x2 + q[2]) * x2 + q[1]) * x2 + q[0]) - 0.5f * std::abs (x);
    }

    /** The correction for a jump of size J at x samples from the sample, written
        J P(x) + J (1/2 - u): (J x) P(x) / x + k, where k = J (1/2 - u) is exact
        (u is 1 once the plain sample has taken the jump, 0 before). */
    inline float stepCorrection (float jump, float x, float k) noexcept
    {
        return (jump * x) * stepPolynomial (x * x) + k;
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

    /** What one oscillator's increment gives every sample: the saw's rise per sample,
        and its reciprocal. Constant over a chunk. */
    struct Rate
    {
        float ds = 0.0f;         // rise of s per sample
        float rs = 0.0f;         // samples per unit of s
        float kinkSlope = 0.0f;  // the kinks' change of slope as corrected: ds times kinkWeight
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

    inline Rate rateOf (float increment) noexcept
    {
        const auto ds = (increment + increment) / twoPi;
        return { ds, 1.0f / ds, ds * kinkWeight (ds) };
    }

    /** True for the shapes whose wave has kinks (0 < shape < 1); at 0 they merge into
        the wrap and at 1 into the flip, where they cancel. */
    inline bool hasKinks (float shape) noexcept
    {
        return shape > 0.0f && shape < 1.0f;
    }

    /** True when the kinks get a correction: a shape with kinks and a short enough period. */
    inline bool correctsKinks (float shape, Rate rate) noexcept
    {
        return hasKinks (shape) && rate.kinkSlope > 0.0f;
    }

    /** The four corners' corrections, each from its nearest occurrence; shape 0 to 1. */
    inline float correction (float s, float shape, Rate rate) noexcept
    {
        const auto sigma = std::copysign (1.0f, s);
        auto wrap = 0.0f, flip = 0.0f, rising = 0.0f, falling = 0.0f;

        // Wrap, -2 at s = +-1: the plain sample has wrapped when s < 0, so
        // -2 (1/2 - u) = -sigma.
        if (const auto x = (s - sigma) * rate.rs; std::abs (x) < halfWidth)
            wrap = stepCorrection (-2.0f, x, -sigma);

        // Flip, 2 h at s = 0: taken when s >= 0, so 2 h (1/2 - u) = -h sigma.
        if (const auto x = s * rate.rs; shape > 0.0f && std::abs (x) < halfWidth)
            flip = stepCorrection (shape + shape, x, -(shape * sigma));

        if (correctsKinks (shape, rate))
        {
            const auto flatStart = 1.0f - shape;  // |s| where the shaped wave meets +-1

            auto fromRising = s + flatStart;      // the kink at s = -(1 - h), slope +ds
            if (fromRising > 1.0f)
                fromRising -= 2.0f;

            auto fromFalling = s - flatStart;     // the kink at s = +(1 - h), slope -ds
            if (fromFalling < -1.0f)
                fromFalling += 2.0f;

            if (const auto x = fromRising * rate.rs; std::abs (x) < halfWidth)
                rising = rate.kinkSlope * rampResidual (x);

            if (const auto x = fromFalling * rate.rs; std::abs (x) < halfWidth)
                falling = -rate.kinkSlope * rampResidual (x);
        }

        return (wrap + flip) + (rising + falling);
    }

    /** True when mergedCorrection equals correction for every phase: the wrap and the
        flip never both within reach (a period of at least 8 samples), nor the two kinks
        (each at least a reach from the other across the jump between them). A margin
        of 1/1000 keeps rounding at the edge of reach from deciding. */
    inline bool mergedFormsHold (float shape, Rate rate) noexcept
    {
        const auto reach = halfWidth * rate.ds * 1.001f;
        return reach + reach <= 1.0f && (! correctsKinks (shape, rate) || (reach <= shape && reach <= 1.0f - shape));
    }

    /** The same corrections with one polynomial for both jumps and one for both kinks,
        as the kernels compute them lane by lane; equal to correction, bit for bit,
        whenever mergedFormsHold. */
    inline float mergedCorrection (float s, float shape, Rate rate) noexcept
    {
        const auto sigma = std::copysign (1.0f, s);
        const auto magnitude = std::abs (s);
        const auto nearWrap = magnitude > 0.5f;
        auto jumps = 0.0f, kinks = 0.0f;

        // The nearer jump: the wrap where |s| > 1/2, else the flip (size 0 at shape 0).
        const auto x = (nearWrap ? s - sigma : s) * rate.rs;
        const auto jump = nearWrap ? -2.0f : shape + shape;
        const auto k = nearWrap ? -sigma : -(shape * sigma);

        if (std::abs (x) < halfWidth)
            jumps = stepCorrection (jump, x, k);

        // The nearer kink lies on the side of s's sign, at |s| = 1 - h; Q is even, and
        // the slope changes by -ds where s > 0, +ds where s < 0.
        if (correctsKinks (shape, rate))
            if (const auto xk = (magnitude - (1.0f - shape)) * rate.rs; std::abs (xk) < halfWidth)
                kinks = (s < 0.0f ? rate.kinkSlope : -rate.kinkSlope) * rampResidual (xk);

        return jumps + kinks;
    }

    /** One smooth sample of an oscillator at phase (radians, as the plain oscillator
        holds it) advancing by increment radians per sample; shape 0 to 1. */
    inline float value (float phase, float increment, float shape) noexcept
    {
        const auto h = shape < 0.0f ? 0.0f : (shape > 1.0f ? 1.0f : shape);
        const auto s = saw (phase);
        return plainValue (s, h) + correction (s, h, rateOf (increment));
    }
}
