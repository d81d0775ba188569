/*
 * Provides the SSE2 variant of the smooth oscillator loops. Sse2 gives the intrinsics a fixed set
 * of names, and the function at the end instantiates LoopBody with it and returns the loop for the
 * requested form. Comparisons yield lanes of all ones or all zeros, which select, movemask and the
 * bit operations then consume.
 */
#include "SmoothOscillatorLoops.h"

#include <emmintrin.h>

namespace
{
    /** SSE2: four oscillators per register; no fused multiply-add, no blend. */
    struct Sse2
    {
        using vec = __m128;
        static constexpr int width = 4;

        // p must lie on a 16-byte boundary, as for store; an unaligned address faults.
        static vec load (const float* p) noexcept             { return _mm_load_ps (p); }
        static void store (float* p, vec a) noexcept          { _mm_store_ps (p, a); }
        static vec set1 (float x) noexcept                    { return _mm_set1_ps (x); }
        static vec add (vec a, vec b) noexcept                { return _mm_add_ps (a, b); }
        static vec sub (vec a, vec b) noexcept                { return _mm_sub_ps (a, b); }
        static vec mul (vec a, vec b) noexcept                { return _mm_mul_ps (a, b); }
        // Rounds after the product and again after the sum, so last bits can differ from a fused
        // version.
        static vec mulAdd (vec a, vec b, vec c) noexcept      { return _mm_add_ps (_mm_mul_ps (a, b), c); }
        static vec negMulAdd (vec a, vec b, vec c) noexcept   { return _mm_sub_ps (c, _mm_mul_ps (a, b)); }
        static vec quotient (vec a, vec b) noexcept           { return _mm_div_ps (a, b); }
        static vec min (vec a, vec b) noexcept                { return _mm_min_ps (a, b); }
        static vec bitAnd (vec a, vec b) noexcept             { return _mm_and_ps (a, b); }
        static vec bitOr (vec a, vec b) noexcept              { return _mm_or_ps (a, b); }
        static vec bitXor (vec a, vec b) noexcept             { return _mm_xor_ps (a, b); }
        // Inverts the first operand, not the second: (~a) & b.
        static vec bitAndNot (vec a, vec b) noexcept          { return _mm_andnot_ps (a, b); }
        static vec less (vec a, vec b) noexcept               { return _mm_cmplt_ps (a, b); }
        static vec greater (vec a, vec b) noexcept            { return _mm_cmpgt_ps (a, b); }
        // Blends bit by bit, so each lane of m must be all ones (takes a) or all zeros (takes b).
        static vec select (vec m, vec a, vec b) noexcept      { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }


        // Bit i is the sign of lane i: a mask true in lanes 0 and 2 gives 5.
        static int movemask (vec m) noexcept                  { return _mm_movemask_ps (m); }

        // Compares the float bits as signed integers, which order like the floats while neither is
        // negative: 1.0f is 0x3f800000, below 2.0f at 0x40000000. Two negative inputs would
        // compare in reverse.
        static vec greaterPositive (vec a, vec b) noexcept
        {
            return _mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_castps_si128 (a), _mm_castps_si128 (b)));
        }
    };
}

#include "SmoothOscillatorLoopsBody.h"

SmoothOscillatorLoops::LoopFunction SmoothOscillatorLoops::sse2 (Form form) noexcept
{
    return LoopBody<Sse2>::select (form);
}
