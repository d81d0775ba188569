// What every build shares: the fixed-cutoff coefficients and the processor checks
// behind the run-time choice of kernel. The checks exist only in builds that carry
// the x86-64 kernels (GLOAM_X86_KERNELS); elsewhere nothing x86-specific is compiled.

#include "voice/SuperSawKernel.h"

#include <algorithm>
#include <cmath>

#if GLOAM_X86_KERNELS
 #include <cpuid.h>
#endif

namespace SuperSawKernel
{
   #if GLOAM_X86_KERNELS
    namespace
    {
        struct Features
        {
            bool avx2Fma = false;
            bool avx512 = false;
        };

        /** The extended state the operating system saves on a context switch. */
        unsigned long long savedStateMask() noexcept
        {
            unsigned int low = 0, high = 0;
            __asm__ volatile ("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            return ((unsigned long long) high << 32) | low;
        }

        // Both flags stay false on every early return, so a missing prerequisite rules out AVX2
        // and AVX-512 together. The OSXSAVE test has to come before savedStateMask(), because
        // xgetbv raises an invalid-opcode fault where the system has not enabled it.
        Features detect() noexcept
        {
            Features features;
            unsigned int a = 0, b = 0, c = 0, d = 0;

            if (! __get_cpuid (1, &a, &b, &c, &d))
                return features;

            const auto osSavesState = (c & bit_OSXSAVE) != 0;
            const auto hasAvx = (c & bit_AVX) != 0;
            const auto hasFma = (c & bit_FMA) != 0;

            if (! (osSavesState && hasAvx && hasFma))
                return features;

            const auto state = savedStateMask();
            constexpr unsigned long long sseAndAvxState = 0x6;      // XMM and YMM registers
            constexpr unsigned long long avx512State = 0xe0;        // mask, ZMM 0-15 upper halves, ZMM 16-31

            // The leaf 7 query overwrites a to d, which is why the leaf 1 bits were copied out
            // first; it returns 0 when the processor has no such leaf.
            if ((state & sseAndAvxState) != sseAndAvxState || ! __get_cpuid_count (7, 0, &a, &b, &c, &d))
                return features;

            features.avx2Fma = (b & bit_AVX2) != 0;
            features.avx512 = features.avx2Fma && (b & bit_AVX512F) != 0 && (state & avx512State) == avx512State;
            return features;
        }

        const Features& features() noexcept
        {
            // Detection runs once, on the first call; the language makes this initialisation
            // thread-safe.
            static const Features detected = detect();
            return detected;
        }
    }

    bool hasX86Kernels() noexcept  { return true; }
    bool cpuHasAvx2Fma() noexcept  { return features().avx2Fma; }
    bool cpuHasAvx512() noexcept   { return features().avx512; }
   #else
    bool hasX86Kernels() noexcept  { return false; }
    bool cpuHasAvx2Fma() noexcept  { return false; }
    bool cpuHasAvx512() noexcept   { return false; }
   #endif

    void updateSmoothRates (OscillatorLanes& lanes) noexcept
    {
        // Cleared first because the loop can only raise it; otherwise the slope of an earlier,
        // faster note would persist.
        lanes.fastestKinkSlope = 0.0f;

        // Covers unused lanes too: rateOf gives zeros for a zero increment. An increment of 0.16
        // gives 6.25 samples per radian, ds of about 0.0509, weight 0.445 and a kink slope of
        // about 0.0226.
        for (int i = 0; i < maxOscillators; ++i)
        {
            const auto increment = lanes.increment[i];
            const auto rate = SmoothOscillator::rateOf (increment);
            lanes.samplesPerRadian[i] = rate.samplesPerRadian;
            lanes.kinkSlope[i] = rate.kinkSlope;

            lanes.fastestKinkSlope = std::max (lanes.fastestKinkSlope, rate.kinkSlope);
        }
    }

    // Needs cutoffHz below half of sampleRate, where the tangent diverges. At a quarter of the
    // rate g is 1, and r2 = 1 then gives h = 1/3. h is computed from g already rounded to float.
    void fixedCoefficients (float cutoffHz, double sampleRate, float r2, float& g, float& h) noexcept
    {
        constexpr auto pi = 3.141592653589793238;
        g = (float) std::tan (pi * cutoffHz / sampleRate);
        h = (float) (1.0 / (1.0 + r2 * g + g * g));
    }
}
