#pragma once

/** One unison oscillator of a voice. */
struct UnisonOscillator
{
    float phase = 0.0f;        // radians, 0 to 2 pi
    float frequency = 440.0f;  // Hz, after detune
    float increment = 0.0f;    // radians per sample
    float pan = 0.0f;          // -1 (left) to +1 (right)
    float detune = 0.0f;       // the note's random draw, 0 to just below 1
};
