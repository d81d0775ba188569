#pragma once

#include <algorithm>

/*  The filter stage's soft clipper as smooth oscillators play it: four times
    oversampled, so that what it adds above half the sample rate is filtered out
    instead of folding back.

    The clipper 2 (c - c^3 / 3) of the driven input c, limited to +-1, triples the
    bandwidth where it is a cubic ("Dirt" 0: x - x^3 / 12) and has corners where it
    limits (any "Dirt" past a loud enough input): at the sample rate it folds
    harmonics back into the audible band, most of the whole voice's aliasing once the
    oscillators are clean. Here the driven input is interpolated to twice and four
    times the rate, clipped there, and brought back down, each factor of two by a
    polyphase half-band filter of two all-pass chains (the elliptic design of
    Valenzuela and Constantinides): three coefficients between the sample rate and
    twice it (transition band 0.2 of the rate), two between twice and four times
    (0.3), where the signal is already band-limited to a quarter of the rate.

    Why this design. Twice oversampled, the cubic is clean but the corners are not
    (at "Dirt" 0.5 the voice gains 11 to 14 dB); four times gains 28 to 30. An
    antiderivative form of the clipper at twice the rate gains as much, but its
    averaging dulls the harmonics near 8 kHz by a further 0.35 dB, and linear-phase
    interpolators long enough for the job delay the sound by 8 samples or more. The
    all-pass half-bands are cheap and delay it by 2.1 samples (at low frequencies; 47
    microseconds at 44.1 kHz), which smooth mode compensates by running its oscillators
    ahead (leadSamples below); their phase is not linear, which moves the cubic's
    harmonics below 8 kHz by up to 0.3 dB against plain.

    Its state is the all-pass memories; it starts cold with a note (the filter is
    silent then) and is primed, when a sounding voice crosses from plain to smooth, as
    if its input had been that sample's value for ever, so that it starts without a
    transient. */
struct OversampledClipper
{
    /** The half-band all-pass coefficients: path 0 takes the first and third of
        halfBand, path 1 the second; quarterBand one each. */
    static constexpr float halfBand[3] { 0.0814300232f, 0.3156598402f, 0.7097708001f };
    static constexpr float quarterBand[2] { 0.1247445257f, 0.5625849529f };

    /** A first-order all-pass section at its rate: y = a (x - y1) + x1. */
    struct Section
    {
        float x1 = 0.0f, y1 = 0.0f;

        float run (float a, float x) noexcept
        {
            const auto y = a * (x - y1) + x1;
            x1 = x;
            y1 = y;
            return y;
        }

        void hold (float x) noexcept { x1 = y1 = x; }
    };

    struct Channel
    {
        Section up[3], upTwice[2], downTwice[2], down[3];
    };

    /** How far the clipper delays what it passes at low frequencies, in samples of the
        voice's rate (2.065 at 131 Hz, 2.075 at 2.1 kHz). */
    static constexpr double latencySamples = 2.07;

    /*  The delay, compensated. A voice playing smooth oscillators runs its oscillators
        leadSamples ahead of the plain ones (its phases lead by leadSamples increments),
        so that what leaves the clipper lines up with what the plain voice plays. The
        lead follows the crossing's weight w: leadSamples x w increments. While the
        weight moves (1/64 a sample), the oscillators step by their increment times
        crossingStep; a note starts with its lead, and a change of increment moves the
        phases by the change of lead. The filter stage sees its envelope leadSamples
        early, 47 microseconds at 44.1 kHz. Plain oscillators (w = 0) have no lead. */
    static constexpr float leadSamples = (float) latencySamples;

    /** The step of a phase, in increments, on a sample where the crossing's weight
        moves towards smooth (rising) or towards plain. */
    static float crossingStep (bool rising) noexcept
    {
        return rising ? 1.0f + leadSamples / 64.0f : 1.0f - leadSamples / 64.0f;
    }

    /** phase moved by radians (either way, less than 2 pi), wrapped into 0 to 2 pi as the
        oscillators keep it. */
    static float movePhase (float phase, float radians) noexcept
    {
        constexpr float twoPi = 6.2831855f;
        phase += radians;

        if (phase > twoPi)
            phase -= twoPi;
        else if (phase < 0.0f)
            phase += twoPi;

        return phase;
    }

    Channel channels[2];
    bool primed = false;  // false: cold, or left cold while the voice played plain

    /** The stage's clipper at any rate: 2 (c - c^3 / 3), c the input limited to +-1. */
    static float clip (float x) noexcept
    {
        const auto c = std::min (std::max (x, -1.0f), 1.0f);
        return c * (2.0f - (2.0f / 3.0f) * (c * c));
    }

    /** One output sample of channel from the driven input x. */
    static float process (Channel& channel, float x) noexcept
    {
        // Up to twice the rate: path 0 gives the earlier sample, path 1 the later.
        const auto early = channel.up[2].run (halfBand[2], channel.up[0].run (halfBand[0], x));
        const auto late = channel.up[1].run (halfBand[1], x);

        // Up to four times, each of the two in turn through the same sections.
        const auto a = channel.upTwice[0].run (quarterBand[0], early);
        const auto b = channel.upTwice[1].run (quarterBand[1], early);
        const auto c = channel.upTwice[0].run (quarterBand[0], late);
        const auto d = channel.upTwice[1].run (quarterBand[1], late);

        // Clipped, and down again: of each pair, path 0 takes the later sample.
        const auto first = 0.5f * (channel.downTwice[0].run (quarterBand[0], clip (b))
                                   + channel.downTwice[1].run (quarterBand[1], clip (a)));
        const auto second = 0.5f * (channel.downTwice[0].run (quarterBand[0], clip (d))
                                    + channel.downTwice[1].run (quarterBand[1], clip (c)));

        return 0.5f * (channel.down[2].run (halfBand[2], channel.down[0].run (halfBand[0], second))
                       + channel.down[1].run (halfBand[1], first));
    }

    /** Sets channel's memories as a constant driven input x for ever would leave them. */
    static void prime (Channel& channel, float x) noexcept
    {
        for (auto& section : channel.up)
            section.hold (x);

        for (auto& section : channel.upTwice)
            section.hold (x);

        for (auto& section : channel.downTwice)
            section.hold (clip (x));

        for (auto& section : channel.down)
            section.hold (clip (x));
    }
};
