// Compiled for AVX2 with FMA by target pragmas rather than by command-line flags, so
// that nothing outside this file (no inline function of a shared header) can come
// out of it with instructions an older processor lacks. The voice calls renderAvx2
// only after cpuHasAvx2Fma.

#include "voice/SuperSawKernel.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

#if defined(__clang__)
 #pragma clang attribute push (__attribute__ ((target ("avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
 #pragma GCC push_options
 #pragma GCC target ("avx2,fma")
#endif

namespace
{
    /** AVX2 with FMA: eight oscillators per register, fused multiply-adds. */
    struct Avx2
    {
        using vec = __m256;
        static constexpr int width = 8;

        static vec load (const float* p) noexcept         { return _mm256_load_ps (p); }
        static void store (float* p, vec a) noexcept      { _mm256_store_ps (p, a); }
        static vec set1 (float x) noexcept                { return _mm256_set1_ps (x); }
        static vec zero() noexcept                        { return _mm256_setzero_ps(); }
        static vec add (vec a, vec b) noexcept            { return _mm256_add_ps (a, b); }
        static vec sub (vec a, vec b) noexcept            { return _mm256_sub_ps (a, b); }
        static vec mul (vec a, vec b) noexcept            { return _mm256_mul_ps (a, b); }
        static vec min (vec a, vec b) noexcept            { return _mm256_min_ps (a, b); }
        static vec bitAnd (vec a, vec b) noexcept         { return _mm256_and_ps (a, b); }
        static vec bitOr (vec a, vec b) noexcept          { return _mm256_or_ps (a, b); }
        static vec bitAndNot (vec a, vec b) noexcept      { return _mm256_andnot_ps (a, b); }

        /** For non-negative floats the bit patterns order as the values do, and an
            integer comparison leaves the floating-point adders free. */
        static vec greaterPositive (vec a, vec b) noexcept
        {
            return _mm256_castsi256_ps (_mm256_cmpgt_epi32 (_mm256_castps_si256 (a), _mm256_castps_si256 (b)));
        }

        /** a / b correctly rounded without a division: the product with the rounded
            reciprocal, corrected once by its exact remainder (Markstein). For the
            divisor 2 pi (and so for pi, the same quotients scaled by 2) this equals
            the division for every float a from 1e-31 up, checked exhaustively;
            phases are 0 or far above that. */
        static vec quotient (vec a, vec b) noexcept
        {
            const auto reciprocal = _mm256_div_ps (_mm256_set1_ps (1.0f), b);
            const auto q = _mm256_mul_ps (a, reciprocal);
            const auto remainder = _mm256_fnmadd_ps (q, b, a);
            return _mm256_fmadd_ps (remainder, reciprocal, q);
        }

        static void transpose (vec* r) noexcept
        {
            const auto t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpackhi_ps (r[0], r[1]);
            const auto t2 = _mm256_unpacklo_ps (r[2], r[3]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
            const auto t4 = _mm256_unpacklo_ps (r[4], r[5]), t5 = _mm256_unpackhi_ps (r[4], r[5]);
            const auto t6 = _mm256_unpacklo_ps (r[6], r[7]), t7 = _mm256_unpackhi_ps (r[6], r[7]);
            const auto u0 = _mm256_shuffle_ps (t0, t2, 0x44), u1 = _mm256_shuffle_ps (t0, t2, 0xee);
            const auto u2 = _mm256_shuffle_ps (t1, t3, 0x44), u3 = _mm256_shuffle_ps (t1, t3, 0xee);
            const auto u4 = _mm256_shuffle_ps (t4, t6, 0x44), u5 = _mm256_shuffle_ps (t4, t6, 0xee);
            const auto u6 = _mm256_shuffle_ps (t5, t7, 0x44), u7 = _mm256_shuffle_ps (t5, t7, 0xee);
            r[0] = _mm256_permute2f128_ps (u0, u4, 0x20);
            r[1] = _mm256_permute2f128_ps (u1, u5, 0x20);
            r[2] = _mm256_permute2f128_ps (u2, u6, 0x20);
            r[3] = _mm256_permute2f128_ps (u3, u7, 0x20);
            r[4] = _mm256_permute2f128_ps (u0, u4, 0x31);
            r[5] = _mm256_permute2f128_ps (u1, u5, 0x31);
            r[6] = _mm256_permute2f128_ps (u2, u6, 0x31);
            r[7] = _mm256_permute2f128_ps (u3, u7, 0x31);
        }

        using dvec = __m256d;
        static constexpr int doubleWidth = 4;

        static dvec dset1 (double x) noexcept                 { return _mm256_set1_pd (x); }
        static dvec dadd (dvec a, dvec b) noexcept            { return _mm256_add_pd (a, b); }
        static dvec dsub (dvec a, dvec b) noexcept            { return _mm256_sub_pd (a, b); }
        static dvec dmul (dvec a, dvec b) noexcept            { return _mm256_mul_pd (a, b); }
        static dvec ddiv (dvec a, dvec b) noexcept            { return _mm256_div_pd (a, b); }
        static dvec dmulAdd (dvec a, dvec b, dvec c) noexcept { return _mm256_fmadd_pd (a, b, c); }
        static dvec dmin (dvec a, dvec b) noexcept            { return _mm256_min_pd (a, b); }
        static dvec dmax (dvec a, dvec b) noexcept            { return _mm256_max_pd (a, b); }
        static dvec dlessEqual (dvec a, dvec b) noexcept      { return _mm256_cmp_pd (a, b, _CMP_LE_OQ); }
        static dvec dselect (dvec m, dvec a, dvec b) noexcept { return _mm256_blendv_pd (b, a, m); }
        static dvec dround (dvec a) noexcept                  { return _mm256_round_pd (a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }

        static dvec dexp2OfIntegral (dvec n) noexcept
        {
            const auto biased = _mm_add_epi32 (_mm256_cvtpd_epi32 (n), _mm_set1_epi32 (1023));
            return _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_cvtepi32_epi64 (biased), 52));
        }

        static dvec loadAsDouble (const float* p) noexcept    { return _mm256_cvtps_pd (_mm_load_ps (p)); }
        static void storeAsFloat (float* p, dvec a) noexcept  { _mm_store_ps (p, _mm256_cvtpd_ps (a)); }
    };
}

#include "voice/SuperSawKernelBody.h"

namespace SuperSawKernel
{
    void renderAvx2 (OscillatorLanes& lanes, FilterMemory& memory, const ChunkSettings& settings,
                     const float* ampLevels, const float* filterLevels, float* left, float* right,
                     int numSamples) noexcept
    {
        KernelBody<Avx2>::render (lanes, memory, settings, ampLevels, filterLevels, left, right, numSamples);
    }
}

#if defined(__clang__)
 #pragma clang attribute pop
#elif defined(__GNUC__)
 #pragma GCC pop_options
#endif
