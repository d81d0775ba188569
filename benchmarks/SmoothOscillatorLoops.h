#pragma once

/** The unison bank's per-sample loop alone, as the voice kernels run it (a group of
    oscillators per register, four groups side by side, tiles of 16 samples stored one
    register per group and sample), in the plain form and in the smooth oscillator's
    vectorised forms (voice/SmoothOscillator.h). Built for SSE2 and for AVX2 with FMA,
    so that what the correction costs per oscillator and sample is measured in the
    kernels' own layout. */
namespace SmoothOscillatorLoops
{
    constexpr int maxOscillators = 64;
    constexpr int tileSamples = 16;

    struct alignas (32) Lanes
    {
        float phase[maxOscillators] {};      // radians
        float increment[maxOscillators] {};  // radians per sample
    };

    enum class Form
    {
        plain,     // the plain saw, shaped and limited
        merged,    // plus one step polynomial for both jumps and, where a lane's kinks are weighted, one ramp polynomial for both
        separate,  // plus each of the four corners on its own
        sparse,    // plus each corner's term only at the samples of a tile within its reach
        unshaped   // "Shape" 0: plus the wrap's correction only
    };

    /** Runs numTiles tiles of the whole bank of 64 oscillators at the given shape (the
        unshaped form ignores it), writing each tile's values over values: tileSamples x
        64 floats, one register of width lanes per group of oscillators and sample. */
    using LoopFunction = void (*) (Lanes& lanes, float shape, float* values, int numTiles) noexcept;

    LoopFunction sse2 (Form form) noexcept;
    LoopFunction avx2 (Form form) noexcept;
}
