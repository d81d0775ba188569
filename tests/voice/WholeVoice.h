#pragma once

#include "voice/OscillatorChoice.h"

#include <vector>

/** The whole voice as the aliasing goals measure it: one note, "Unison" 4, "Spread" 0,
    "Shape" 0, the filter open ("Cutoff" 20 kHz, no sweep), a given "Dirt", instant
    envelopes at full level, the voices alone (no effects, whose memories and
    modulation would smear the spectrum), 44.1 kHz in blocks of 512: one second of the
    left channel once the note has settled for 0.1 s. */
namespace WholeVoice
{
    constexpr double sampleRate = 44100.0;

    struct Render
    {
        std::vector<float> samples;
        double fundamentalHz = 0.0;
    };

    Render render (OscillatorKind kind, int note, float dirt);
}
