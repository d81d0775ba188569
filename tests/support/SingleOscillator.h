#pragma once

#include <vector>

/** One unison oscillator of the bank on its own, as the aliasing tests and the
    aliasing report play it: "Spread" 0, so that it runs at the note's frequency,
    with the voice's phase arithmetic (SmoothOscillator.h), plain or smooth. */
namespace SingleOscillator
{
    enum class Kind
    {
        plain,
        smooth
    };

    /** The phase increment (radians per sample) the voice gives a note at "Spread" 0
        and the pitch wheel centred: the note's frequency in single precision over the
        sample rate, times 2 pi. */
    float incrementForNote (int midiNote, double sampleRate);

    /** The fundamental that an increment plays, in Hz: the oscillator wraps at the
        single-precision 2 pi it adds up to. */
    double fundamentalHz (float increment, double sampleRate);

    /** numSamples samples from startPhase (radians); shape 0 to 1. */
    std::vector<float> render (Kind kind, float increment, float shape, int numSamples, float startPhase = 0.0f);
}
