#pragma once

/** The inner loops of SuperSawVoice: the unison bank, the swept state-variable
    low-pass, the drive and the clipper, for one chunk of samples. One body
    (SuperSawKernelBody.h) is compiled over several vector-operation types: on x86-64
    for the SSE2 baseline, for AVX2 with FMA and for AVX-512, chosen at run time; and
    everywhere as plain C++ (the portable kernel), which is the only one built for
    other architectures or when GLOAM_PORTABLE_KERNEL is set. See the notes at the top
    of SuperSawVoice.h. This header includes nothing architecture-specific. */

// The smooth oscillator's definition, which the kernels vectorise. Included here, so
// that each kernel's file has it before it switches its target on: its inline
// functions must not be compiled for a newer instruction set than the caller's.
#include "voice/SmoothOscillator.h"
#include "voice/OversampledClipper.h"

namespace SuperSawKernel
{
    constexpr int maxOscillators = 64;

    /** Samples per kernel call: the voice fills this many envelope levels, the kernel
        turns them into filter coefficients in one vectorised pass. */
    constexpr int chunkSize = 64;

    /** The unison bank laid out one field per array, so that one vector register holds
        the same field of 4, 8 or 16 oscillators. Lanes at and above the oscillator
        count have zero increment and zero gains. */
    struct alignas (64) OscillatorLanes
    {
        float phase[maxOscillators] {};      // radians, as in the voice's table
        float increment[maxOscillators] {};  // radians per sample
        float gainLeft[maxOscillators] {};   // unison gain x (1 - w), w = (pan + 1) / 2
        float gainRight[maxOscillators] {};  // unison gain x w

        // What the smooth oscillator needs of each increment (SmoothOscillator::rateOf),
        // kept with it: samples per radian of phase (0 for an unused lane and for notes
        // above half the sample rate, which get no correction), and the kinks' corrected
        // change of slope.
        float samplesPerRadian[maxOscillators] {};
        float kinkSlope[maxOscillators] {};

        // The largest kink slope of the lanes: 0 when no lane gets its kinks corrected.
        float fastestKinkSlope = 0.0f;
    };

    /** The smooth mode's oversampled clipper (OversampledClipper.h) as the kernels run
        it: its ten all-pass sections of each channel packed into six registers of four
        lanes { left, right, left, right }, two sections side by side where the clipper's
        two polyphase paths run alike (see KernelBody::PackedClipper). */
    struct alignas (16) ClipperMemory
    {
        static constexpr int sections = 6;
        float x1[sections][4] {};
        float y1[sections][4] {};
        bool primed = false;  // false: cold, or left cold while the voice played plain
    };

    /** The two channels' integrator memories of the state-variable filter, in the
        lanes { left, right, left, right }, and the smooth mode's oversampled clipper. */
    struct alignas (16) FilterMemory
    {
        float s1[4] {};
        float s2[4] {};
        ClipperMemory clipper;
    };

    /** Everything a render call holds constant, and what moves per sample. */
    struct ChunkSettings
    {
        int numOscillators = 32;        // 4 to 64
        float shape = 0.0f;             // "Shape", 0 to 1
        float cutoffHz = 20000.0f;      // "Cutoff"
        float sweepOctaves = 0.0f;      // "FilterEnv" x 4: octaves at the envelope's peak
        float cutoffLimitHz = 20000.0f; // top of the sweep, below half the sample rate
        double sampleRate = 44100.0;    // the filter's, Hz
        float r2 = 1.0f;                // 1 / "Resonance", as the framework filter rounds it
        bool cutoffIsSwept = false;     // false: g and h below hold for every sample
        float g = 0.0f, h = 0.0f;       // the framework filter's coefficients for a fixed cutoff
        float drive = 0.5f;             // into the clipper
        float velocityGain = 0.0f;

        // "Cutoff", R2 (1 / "Resonance") and the drive of each sample while they move
        // across the host's block (ParameterRamp), each null or chunkSize values; null
        // takes cutoffHz, r2 and drive for every sample. A moving cutoff or R2 takes the
        // per-sample coefficients, as a sweep does.
        const float* cutoffs = nullptr;
        const float* r2s = nullptr;
        const float* drives = nullptr;

        // The smooth oscillator: the plain value plus band-limited corrections at its
        // corners (SmoothOscillator.h), weighted by correctionWeight[k] on sample k while
        // the voice crosses between plain and smooth, else by smooth ? 1 : 0.
        bool smooth = false;
        const float* correctionWeight = nullptr; // null, or chunkSize weights from 0 to 1
    };

    /** Adds numSamples (1 to chunkSize) samples of one voice into left and right.
        ampLevels and filterLevels hold the envelopes' levels for those samples and must
        be readable up to chunkSize entries. */
    using RenderFunction = void (*) (OscillatorLanes& lanes,
                                     FilterMemory& memory,
                                     const ChunkSettings& settings,
                                     const float* ampLevels,
                                     const float* filterLevels,
                                     float* left,
                                     float* right,
                                     int numSamples) noexcept;

    /** Plain C++, compiled on every architecture. */
    void renderPortable (OscillatorLanes&, FilterMemory&, const ChunkSettings&,
                         const float*, const float*, float*, float*, int) noexcept;

    // x86-64 only, unless the portable kernel is forced: call each only where the
    // matching check below is true.
    void renderSse2 (OscillatorLanes&, FilterMemory&, const ChunkSettings&,
                     const float*, const float*, float*, float*, int) noexcept;
    void renderAvx2 (OscillatorLanes&, FilterMemory&, const ChunkSettings&,
                     const float*, const float*, float*, float*, int) noexcept;
    void renderAvx512 (OscillatorLanes&, FilterMemory&, const ChunkSettings&,
                       const float*, const float*, float*, float*, int) noexcept;

    /** True when this build carries the x86-64 kernels. */
    bool hasX86Kernels() noexcept;

    /** True when the processor runs AVX2 and FMA and the system saves their registers. */
    bool cpuHasAvx2Fma() noexcept;

    /** True when the processor runs AVX-512F (with AVX2 and FMA) and the system saves
        the 512-bit and mask registers. */
    bool cpuHasAvx512() noexcept;

    /** Fills the smooth oscillator's fields of the lanes (sawRate, kinkSlope and the
        fastest lane's) from their increments; call it whenever the increments change. */
    void updateSmoothRates (OscillatorLanes& lanes) noexcept;

    /** The framework filter's g and h for a fixed cutoff, computed as it does. */
    void fixedCoefficients (float cutoffHz, double sampleRate, float r2, float& g, float& h) noexcept;
}
