#include "voice/SuperSawKernel.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace
{
    /** SSE2, which every x86-64 processor has: four oscillators per register. */
    struct Sse2
    {
        using vec = __m128;
        static constexpr int width = 4;

        static vec load (const float* p) noexcept         { return _mm_load_ps (p); }
        static void store (float* p, vec a) noexcept      { _mm_store_ps (p, a); }
        static vec set1 (float x) noexcept                { return _mm_set1_ps (x); }
        static vec zero() noexcept                        { return _mm_setzero_ps(); }
        static vec add (vec a, vec b) noexcept            { return _mm_add_ps (a, b); }
        static vec sub (vec a, vec b) noexcept            { return _mm_sub_ps (a, b); }
        static vec mul (vec a, vec b) noexcept            { return _mm_mul_ps (a, b); }
        static vec quotient (vec a, vec b) noexcept       { return _mm_div_ps (a, b); }
        static vec min (vec a, vec b) noexcept            { return _mm_min_ps (a, b); }
        static vec bitAnd (vec a, vec b) noexcept         { return _mm_and_ps (a, b); }
        static vec bitOr (vec a, vec b) noexcept          { return _mm_or_ps (a, b); }
        static vec bitAndNot (vec a, vec b) noexcept      { return _mm_andnot_ps (a, b); }

        /** For non-negative floats the bit patterns order as the values do, and an
            integer comparison leaves the floating-point adders free. */
        static vec greaterPositive (vec a, vec b) noexcept
        {
            return _mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_castps_si128 (a), _mm_castps_si128 (b)));
        }

        static void transpose (vec* r) noexcept           { _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]); }

        using dvec = __m128d;
        static constexpr int doubleWidth = 2;

        static dvec dset1 (double x) noexcept                 { return _mm_set1_pd (x); }
        static dvec dadd (dvec a, dvec b) noexcept            { return _mm_add_pd (a, b); }
        static dvec dsub (dvec a, dvec b) noexcept            { return _mm_sub_pd (a, b); }
        static dvec dmul (dvec a, dvec b) noexcept            { return _mm_mul_pd (a, b); }
        static dvec ddiv (dvec a, dvec b) noexcept            { return _mm_div_pd (a, b); }
        static dvec dmulAdd (dvec a, dvec b, dvec c) noexcept { return _mm_add_pd (_mm_mul_pd (a, b), c); }
        static dvec dmin (dvec a, dvec b) noexcept            { return _mm_min_pd (a, b); }
        static dvec dmax (dvec a, dvec b) noexcept            { return _mm_max_pd (a, b); }
        static dvec dlessEqual (dvec a, dvec b) noexcept      { return _mm_cmple_pd (a, b); }
        static dvec dselect (dvec m, dvec a, dvec b) noexcept { return _mm_or_pd (_mm_and_pd (m, a), _mm_andnot_pd (m, b)); }
        static dvec dround (dvec a) noexcept                  { return _mm_cvtepi32_pd (_mm_cvtpd_epi32 (a)); }

        static dvec dexp2OfIntegral (dvec n) noexcept
        {
            const auto biased = _mm_add_epi32 (_mm_cvtpd_epi32 (n), _mm_set1_epi32 (1023));
            return _mm_castsi128_pd (_mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52));
        }

        static dvec loadAsDouble (const float* p) noexcept
        {
            return _mm_cvtps_pd (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)));
        }

        static void storeAsFloat (float* p, dvec a) noexcept
        {
            _mm_storel_pi (reinterpret_cast<__m64*> (p), _mm_cvtpd_ps (a));
        }
    };
}

#include "voice/SuperSawKernelBody.h"

namespace SuperSawKernel
{
    void renderSse2 (OscillatorLanes& lanes, FilterMemory& memory, const ChunkSettings& settings,
                     const float* ampLevels, const float* filterLevels, float* left, float* right,
                     int numSamples) noexcept
    {
        KernelBody<Sse2>::render (lanes, memory, settings, ampLevels, filterLevels, left, right, numSamples);
    }

    bool cpuHasAvx2Fma() noexcept
    {
       #if defined(__GNUC__)
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
       #else
        return false;
       #endif
    }

    void fixedCoefficients (float cutoffHz, double sampleRate, float r2,
                            float& g, float& gPlusR2, float& h) noexcept
    {
        constexpr auto pi = 3.141592653589793238;
        g = (float) std::tan (pi * cutoffHz / sampleRate);
        gPlusR2 = g + r2;
        h = (float) (1.0 / (1.0 + r2 * g + g * g));
    }
}
