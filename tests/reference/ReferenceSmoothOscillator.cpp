#include "reference/ReferenceSmoothOscillator.h"

#include "voice/SmoothOscillator.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float twoPi = 6.2831855f;
    constexpr double reach = SmoothOscillator::halfWidth;

    /** h before normalisation: (1 - r^2) (1 + a1 r^2 + a2 r^4 + a3 r^6), r = x / reach. */
    double unscaledKernel (double x)
    {
        using namespace SmoothOscillator::Design;

        if (std::abs (x) >= reach)
            return 0.0;

        const auto r2 = (x / reach) * (x / reach);
        return (1.0 - r2) * (1.0 + a1 * r2 + a2 * r2 * r2 + a3 * r2 * r2 * r2);
    }

    /** The integral of f over a to b by five-point Gauss-Legendre: exact to degree 9. */
    template <typename Function>
    double integrate (Function&& f, double a, double b)
    {
        static constexpr double nodes[5] { -0.9061798459386640, -0.5384693101056831, 0.0,
                                           0.5384693101056831, 0.9061798459386640 };
        static constexpr double weights[5] { 0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                             0.4786286704993665, 0.2369268850561891 };
        const auto middle = 0.5 * (a + b), half = 0.5 * (b - a);
        double sum = 0.0;

        for (int i = 0; i < 5; ++i)
            sum += weights[i] * f (middle + half * nodes[i]);

        return sum * half;
    }

    const double kernelArea = integrate (unscaledKernel, -reach, reach);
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

    return integrate (kernel, -reach, x);
}

double ReferenceSmoothOscillator::rampResponse (double x)
{
    if (x <= -reach)
        return 0.0;

    if (x >= reach)
        return x;  // the kernel has unit area and its centre at 0

    return integrate ([x] (double y) { return (x - y) * kernel (y); }, -reach, x);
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
    const auto s = (double) ((atPhase + atPhase) / twoPi - 1.0f);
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
