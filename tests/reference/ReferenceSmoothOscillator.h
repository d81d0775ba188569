#pragma once

/** One unison oscillator written literally, as the smooth oscillator is defined: the
    plain oscillator's phase arithmetic and value, plus, for every corner of the ideal
    wave within the kernel's reach (every occurrence of the wrap, the flip and the two
    kinks, the kinks weighted by the period as the definition says), the band-limited
    corner minus the plain one. The band-limited corners come straight from the kernel
    h, the Kaiser-windowed sinc of SmoothOscillator::Design: a step's response is the
    integral of h, a ramp's the integral of the step's, both by Gauss-Legendre
    quadrature on a fine grid. Double precision after the phase, so that it checks the
    float tables of SmoothOscillator.h and the kernels' corner finding without sharing
    them.

    Deliberately plain: every occurrence of every corner, at every sample. */
class ReferenceSmoothOscillator
{
public:
    /** phase in radians (0 to 2 pi), increment in radians per sample, shape 0 to 1
        (limited to that range). */
    ReferenceSmoothOscillator (float phase, float increment, float shape);

    /** The plain oscillator's sample at the current phase. */
    float plain() const;

    /** The smooth oscillator's sample at the current phase. */
    double smooth() const;

    /** The plain oscillator's sample at phase (radians), shape limited to 0 to 1. */
    static float plainAt (float atPhase, float shapeAmount);

    /** The smooth oscillator's sample at phase (radians) advancing by increment
        (radians per sample), shape limited to 0 to 1. */
    static double smoothAt (float atPhase, float phaseIncrement, float shapeAmount);

    /** Advances the phase exactly as the plain oscillator does. */
    void advance();

    float getPhase() const { return phase; }

    /** The kernel h(x), x in samples, normalised to unit area; 0 beyond its reach. */
    static double kernel (double x);

    /** The kernel's response to a unit step at 0: the integral of h from -reach to x. */
    static double stepResponse (double x);

    /** The kernel's response to a unit ramp max (x, 0): the integral of (x - y) h(y). */
    static double rampResponse (double x);

private:
    float phase, increment, shape;
};
