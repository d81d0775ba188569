// Compiled for AVX2 with FMA by target pragmas, as the voice's AVX2 kernel is; called
// only where the processor has both.

#include "SmoothOscillatorLoops.h"

#include <immintrin.h>

#if defined(__clang__)
 #pragma clang attribute push (__attribute__ ((target ("avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
 #pragma GCC push_options
 #pragma GCC target ("avx2,fma")
#endif

namespace
{
    /** AVX2 with FMA: eight oscillators per register. */
    struct Avx2
    {
        using vec = __m256;
        // Splits the 64 oscillators into 8 groups; LoopBody requires the number of groups to be a
        // multiple of 4.
        static constexpr int width = 8;

        // Needs a 32-byte aligned address. Lanes is aligned so, and steps of 8 floats keep it.
        static vec load (const float* p) noexcept             { return _mm256_load_ps (p); }
        static void store (float* p, vec a) noexcept          { _mm256_store_ps (p, a); }
        static vec set1 (float x) noexcept                    { return _mm256_set1_ps (x); }
        static vec add (vec a, vec b) noexcept                { return _mm256_add_ps (a, b); }
        static vec sub (vec a, vec b) noexcept                { return _mm256_sub_ps (a, b); }
        static vec mul (vec a, vec b) noexcept                { return _mm256_mul_ps (a, b); }
        static vec mulAdd (vec a, vec b, vec c) noexcept      { return _mm256_fmadd_ps (a, b, c); }
        // c - a x b, rounded once.
        static vec negMulAdd (vec a, vec b, vec c) noexcept   { return _mm256_fnmadd_ps (a, b, c); }
        static vec min (vec a, vec b) noexcept                { return _mm256_min_ps (a, b); }
        static vec bitAnd (vec a, vec b) noexcept             { return _mm256_and_ps (a, b); }
        static vec bitOr (vec a, vec b) noexcept              { return _mm256_or_ps (a, b); }
        static vec bitXor (vec a, vec b) noexcept             { return _mm256_xor_ps (a, b); }
        // Inverts the first operand, not the second: with the sign bit as a, the result is the
        // magnitude of b.
        static vec bitAndNot (vec a, vec b) noexcept          { return _mm256_andnot_ps (a, b); }
        static vec less (vec a, vec b) noexcept               { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
        static vec greater (vec a, vec b) noexcept            { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
        // The intrinsic takes its second operand where the mask is set, hence b before a.
        static vec select (vec m, vec a, vec b) noexcept      { return _mm256_blendv_ps (b, a, m); }


        // Bit i stands for lane i, which lets addCorner walk the lanes by their lowest set bit.
        static int movemask (vec m) noexcept                  { return _mm256_movemask_ps (m); }

        // Compares the bit patterns as integers, which orders floats correctly as long as they are
        // not both negative. The phases and two pi meet this: 1.0 is 0x3f800000, below 2.0 at
        // 0x40000000.
        static vec greaterPositive (vec a, vec b) noexcept
        {
            return _mm256_castsi256_ps (_mm256_cmpgt_epi32 (_mm256_castps_si256 (a), _mm256_castps_si256 (b)));
        }

        /** The voice kernel's correctly rounded quotient: reciprocal, product, one
            correction by the exact remainder. */
        static vec quotient (vec a, vec b) noexcept
        {
            const auto reciprocal = _mm256_div_ps (_mm256_set1_ps (1.0f), b);
            const auto q = _mm256_mul_ps (a, reciprocal);
            // The fused operation forms a - q x b without rounding the product first, so the small
            // remainder survives to correct q. b must not be zero, or the remainder becomes NaN.
            return _mm256_fmadd_ps (_mm256_fnmadd_ps (q, b, a), reciprocal, q);
        }
    };
}

#include "SmoothOscillatorLoopsBody.h"

// Lies inside the target region like the loops themselves, so the processor check has to come
// before this call, not just before the returned function is run.
SmoothOscillatorLoops::LoopFunction SmoothOscillatorLoops::avx2 (Form form) noexcept
{
    return LoopBody<Avx2>::select (form);
}

#if defined(__clang__)
 #pragma clang attribute pop
#elif defined(__GNUC__)
 #pragma GCC pop_options
#endif
