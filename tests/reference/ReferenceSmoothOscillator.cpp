#include "reference/ReferenceSmoothOscillator.h"

#include "voice/SmoothOscillator.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    constexpr float twoPi = 6.2831855f;
    constexpr double pi = 3.14159265358979323846;
    constexpr double reach = SmoothOscillator::reach;

    /** The modified Bessel function of the first kind, order 0, by its power series. */
    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;

        for (int k = 1; k < 200 && term > 1e-18 * sum; ++k)
        {
            term *= (0.5 * x / k) * (0.5 * x / k);
            sum += term;
        }

        return sum;
    }

    /** h before normalisation: a sinc of the design's cut-off under a Kaiser window
        over the reach. */
    double unscaledKernel (double x)
    {
        using namespace SmoothOscillator::Design;

        if (std::abs (x) >= reach)
            return 0.0;

        const auto r = x / reach;
        const auto window = besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta);
        return window * (x == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * x) / (pi * x));
    }

    /** The integral of f over a to b by 16-point Gauss-Legendre: h is smooth, and no
        interval used here is longer than a sample, where this is exact to rounding. */
    template <typename Function>
    double integrateOnce (Function&& f, double a, double b)
    {
        static constexpr double nodes[8] { 0.0950125098376374, 0.2816035507792589, 0.4580167776572274, 0.6178762444026438,
                                           0.7554044083550030, 0.8656312023878318, 0.9445750230732326, 0.9894009349916499 };
        static constexpr double weights[8] { 0.1894506104550685, 0.1826034150449236, 0.1691565193950025, 0.1495959888165767,
                                             0.1246289712555339, 0.0951585116824928, 0.0622535239386479, 0.0271524594117541 };
        const auto middle = 0.5 * (a + b), half = 0.5 * (b - a);
        double sum = 0.0;

        for (int i = 0; i < 8; ++i)
            sum += weights[i] * (f (middle + half * nodes[i]) + f (middle - half * nodes[i]));

        return sum * half;
    }

    /** The integral of f from -reach to x, a sample at a time. */
    template <typename Function>
    double integrateFromStart (Function&& f, double x)
    {
        double sum = 0.0;
        auto a = -reach;

        for (; a + 1.0 <= x; a += 1.0)
            sum += integrateOnce (f, a, a + 1.0);

        return sum + integrateOnce (f, a, x);
    }

    const double kernelArea = integrateFromStart (unscaledKernel, reach);

    /** The step's and the ramp's responses tabulated finely from the kernel, each
        sample of the grid integrated from the one before, and read back by cubic
        Hermite interpolation with their exact derivatives (h, and the step's response):
        accurate to about 1e-15, and fast enough for a voice of 64 oscillators. */
    struct Responses
    {
        static constexpr int perSample = 1024;
        std::vector<double> step, ramp;

        Responses()
        {
            const auto n = (size_t) (2.0 * reach * perSample) + 1;
            step.assign (n, 0.0);
            ramp.assign (n, 0.0);

            for (size_t i = 1; i < n; ++i)
            {
                const auto a = at (i - 1), b = at (i);
                step[i] = step[i - 1] + integrateOnce (unscaledKernel, a, b) / kernelArea;

                // The ramp's response at b is the integral of the step's up to b; on the
                // interval the step's response is its value at a plus the kernel's integral.
                const auto base = step[i - 1];
                ramp[i] = ramp[i - 1] + integrateOnce ([a, base] (double y)
                                                       { return base + integrateOnce (unscaledKernel, a, y) / kernelArea; },
                                                       a, b);
            }
        }

        static double at (size_t i) { return -reach + (double) i / perSample; }

        /** Cubic Hermite on the grid: values v, derivatives d at the interval's ends. */
        static double hermite (double v0, double v1, double d0, double d1, double t, double width)
        {
            const auto t2 = t * t, t3 = t2 * t;
            return (2 * t3 - 3 * t2 + 1) * v0 + (t3 - 2 * t2 + t) * width * d0 + (-2 * t3 + 3 * t2) * v1 + (t3 - t2) * width * d1;
        }

        double stepAt (double x) const
        {
            const auto position = (x + reach) * perSample;
            const auto i = std::min ((size_t) position, step.size() - 2);
            return hermite (step[i], step[i + 1], unscaledKernel (at (i)) / kernelArea, unscaledKernel (at (i + 1)) / kernelArea,
                            position - (double) i, 1.0 / perSample);
        }

        double rampAt (double x) const
        {
            const auto position = (x + reach) * perSample;
            const auto i = std::min ((size_t) position, ramp.size() - 2);
            return hermite (ramp[i], ramp[i + 1], step[i], step[i + 1], position - (double) i, 1.0 / perSample);
        }
    };

    const Responses& responses()
    {
        static const Responses tables;
        return tables;
    }
}

ReferenceSmoothOscillator::ReferenceSmoothOscillator (float initialPhase, float phaseIncrement, float shapeAmount)
    : phase (initialPhase), increment (phaseIncrement), shape (std::clamp (shapeAmount, 0.0f, 1.0f))
{
}

double ReferenceSmoothOscillator::kernel (double x)
{
    return unscaledKernel (x) / kernelArea;
}

double ReferenceSmoothOscillator::stepResponse (double x)
{
    if (x <= -reach)
        return 0.0;

    if (x >= reach)
        return 1.0;

    return responses().stepAt (x);
}

double ReferenceSmoothOscillator::rampResponse (double x)
{
    if (x <= -reach)
        return 0.0;

    if (x >= reach)
        return x;  // the kernel has unit area and its centre at 0

    return responses().rampAt (x);
}

float ReferenceSmoothOscillator::plain() const
{
    return plainAt (phase, shape);
}

double ReferenceSmoothOscillator::smooth() const
{
    return smoothAt (phase, increment, shape);
}

float ReferenceSmoothOscillator::plainAt (float atPhase, float shapeAmount)
{
    const auto s = (atPhase + atPhase) / twoPi - 1.0f;
    const auto h = std::clamp (shapeAmount, 0.0f, 1.0f);
    return std::clamp (s + std::copysign (h, s), -1.0f, 1.0f);
}

double ReferenceSmoothOscillator::smoothAt (float atPhase, float phaseIncrement, float shapeAmount)
{
    // The saw in double precision from the phase itself: the corners' distances in
    // samples come out exact however small the increment.
    const auto s = 2.0 * (double) atPhase / (double) twoPi - 1.0;
    const auto h = (double) std::clamp (shapeAmount, 0.0f, 1.0f);
    const auto ds = 2.0 * (double) phaseIncrement / (double) twoPi;  // rise of s per sample

    // The kinks are corrected fully for periods (2 / ds samples) of 32 or fewer, not at
    // all for 48 or more, linearly in ds between.
    const auto kinkSlope = ds * std::clamp ((ds - 1.0 / 24.0) / (1.0 / 16.0 - 1.0 / 24.0), 0.0, 1.0);

    struct Corner
    {
        double position;  // in s, within one period
        double jump;      // size of the step, or 0
        double slope;     // change of slope per sample, or 0
    };

    const Corner corners[] {
        { -1.0, -2.0, 0.0 },         // the wrap: from +1 to -1
        { 0.0, 2.0 * h, 0.0 },       // the flip that the shape adds at s = 0
        { -(1.0 - h), 0.0, kinkSlope },   // leaving -1: the wave starts to rise
        { 1.0 - h, 0.0, -kinkSlope },     // reaching +1: the wave stops rising
    };

    auto value = (double) plainAt (atPhase, shapeAmount);

    for (const auto& corner : corners)
    {
        // Every occurrence within reach; s repeats every 2.
        const auto nearest = std::floor ((s - corner.position) / 2.0 + 0.5);
        const auto periods = std::ceil (reach * ds / 2.0) + 1.0;

        for (auto period = nearest - periods; period <= nearest + periods; period += 1.0)
        {
            const auto position = corner.position + 2.0 * period;
            const auto x = (s - position) / ds;  // samples since the corner

            if (! (std::abs (x) < reach))
                continue;

            if (corner.jump != 0.0)
            {
                // Whether the plain sample already shows the jump: past it, or on it at
                // s = -1 (wrapped) or s = 0 (the sign of +0 is +); at s = +1 it has not
                // wrapped yet.
                const auto taken = s > position || (s == position && position < 1.0);
                value += corner.jump * (stepResponse (x) - (taken ? 1.0 : 0.0));
            }

            if (corner.slope != 0.0)
                value += corner.slope * (rampResponse (x) - std::max (x, 0.0));
        }
    }

    return value;
}

void ReferenceSmoothOscillator::advance()
{
    phase += increment;

    if (phase > twoPi)
        phase -= twoPi;
}
