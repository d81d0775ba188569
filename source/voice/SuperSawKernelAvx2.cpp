// Compiled for AVX2 with FMA by target pragmas rather than by command-line flags, so
// that nothing outside this file (no inline function of a shared header) can come
// out of it with instructions an older processor lacks. The voice calls renderAvx2
// only after cpuHasAvx2Fma.

#include "voice/SuperSawKernel.h"

#include <algorithm>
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
        using mask = __m256;
        static constexpr int width = 8;
        // Whether the smooth stage runs beside the filter's last samples (the two chains overlap).
        static constexpr bool fuseSmoothStage = true;

        // The address must be 32-byte aligned or the load may fault. Besides the body's own
        // alignas (64) buffers this applies to the bank's arrays and the envelope levels; the
        // output goes through loadu and storeu instead.
        static vec load (const float* p) noexcept          { return _mm256_load_ps (p); }
        static void store (float* p, vec a) noexcept       { _mm256_store_ps (p, a); }
        static vec loadu (const float* p) noexcept         { return _mm256_loadu_ps (p); }
        static void storeu (float* p, vec a) noexcept      { _mm256_storeu_ps (p, a); }
        static vec set1 (float x) noexcept                 { return _mm256_set1_ps (x); }
        static vec zero() noexcept                         { return _mm256_setzero_ps(); }
        static vec add (vec a, vec b) noexcept             { return _mm256_add_ps (a, b); }
        static vec sub (vec a, vec b) noexcept             { return _mm256_sub_ps (a, b); }
        static vec mul (vec a, vec b) noexcept             { return _mm256_mul_ps (a, b); }
        static vec div (vec a, vec b) noexcept             { return _mm256_div_ps (a, b); }
        static vec mulAdd (vec a, vec b, vec c) noexcept   { return _mm256_fmadd_ps (a, b, c); }
        static vec min (vec a, vec b) noexcept             { return _mm256_min_ps (a, b); }
        // When either operand is NaN the instruction returns the second one, so the order matters:
        // the body's max (x, minusOne) turns a NaN sample into -1 before the upper limit is
        // applied.
        static vec max (vec a, vec b) noexcept             { return _mm256_max_ps (a, b); }
        static mask greaterEqual (vec a, vec b) noexcept   { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
        static mask greater (vec a, vec b) noexcept        { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
        // blendv picks its second argument where the mask lane's sign bit is set, so a and b go in
        // swapped to give a where m is set.
        static vec select (mask m, vec a, vec b) noexcept  { return _mm256_blendv_ps (b, a, m); }
        static mask less (vec a, vec b) noexcept           { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
        static vec keepWhere (mask m, vec a) noexcept      { return _mm256_and_ps (m, a); }
        static vec keepUnless (mask m, vec a) noexcept     { return _mm256_andnot_ps (m, a); }
        static vec bitAnd (vec a, vec b) noexcept          { return _mm256_and_ps (a, b); }
        static vec bitOr (vec a, vec b) noexcept           { return _mm256_or_ps (a, b); }
        static vec bitXor (vec a, vec b) noexcept          { return _mm256_xor_ps (a, b); }
        static vec bitAndNot (vec a, vec b) noexcept       { return _mm256_andnot_ps (a, b); }
        // Gathers the lanes' sign bits, lane 0 in bit 0. The body shifts the eight bits up by
        // group * width to make one set over the whole bank.
        static unsigned maskBits (mask m) noexcept         { return (unsigned) _mm256_movemask_ps (m); }

        static vec loadStrided (const float* p, int stride) noexcept
        {
            return _mm256_setr_ps (p[0], p[stride], p[2 * stride], p[3 * stride],
                                   p[4 * stride], p[5 * stride], p[6 * stride], p[7 * stride]);
        }

        /** The wrap chosen by the sign of 2 pi - p: set exactly when p > 2 pi, and the
            dependency chain is an add, a subtract and a blend. */
        static vec advancePhase (vec phase, vec increment, vec twoPi) noexcept
        {
            const auto advanced = _mm256_add_ps (phase, increment);
            // blendv reads the sign of 2 pi - advanced. From 6.2 by 0.2, advanced is 6.4 and the
            // difference about -0.117, so the lane takes 6.4 - 2 pi, about 0.117. Exactly at 2 pi
            // the difference is +0 and the phase stays. One subtraction is enough only while the
            // increment is no more than 2 pi.
            return _mm256_blendv_ps (advanced, _mm256_sub_ps (advanced, twoPi), _mm256_sub_ps (twoPi, advanced));
        }

        static vec sumLanes (const vec* r) noexcept
        {
            vec a[4];

            // In each 128-bit half, a[0] becomes { r0[0] + r0[2], r1[0] + r1[2], r0[1] + r0[3],
            // r1[1] + r1[3] }: two rows interleaved, each already folded once.
            for (int i = 0; i < 4; ++i)
                a[i] = _mm256_add_ps (_mm256_unpacklo_ps (r[2 * i], r[2 * i + 1]), _mm256_unpackhi_ps (r[2 * i], r[2 * i + 1]));

            vec b[2];

            for (int j = 0; j < 2; ++j)
            {
                // The casts to double change no bits; they let unpack move pairs of floats. b[0]
                // then holds, in each half, that half's four-lane totals of r0, r1, r2 and r3.
                const auto x = _mm256_castps_pd (a[2 * j]), y = _mm256_castps_pd (a[2 * j + 1]);
                b[j] = _mm256_add_ps (_mm256_castpd_ps (_mm256_unpacklo_pd (x, y)), _mm256_castpd_ps (_mm256_unpackhi_pd (x, y)));
            }

            // 0x20 joins the low halves of b[0] and b[1], 0x31 the high halves, so the last add
            // meets both halves of each row and lane k ends as the total of r[k].
            return _mm256_add_ps (_mm256_permute2f128_ps (b[0], b[1], 0x20), _mm256_permute2f128_ps (b[0], b[1], 0x31));
        }

        static vec nearestOfNonNegative (vec a) noexcept
        {
            // Ties go to the even integer, whatever rounding mode the thread has set: 2.5 gives 2
            // and 3.5 gives 4.
            return _mm256_round_ps (a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        }

        static vec exp2OfIntegral (vec n) noexcept
        {
            // Builds the float from its exponent field: n = 3 gives 130, and shifted by 23 the
            // bits 0x41000000, which is 8.0. Outside -126 to 127 the field leaves the normal
            // range: n = 128 would read as infinity.
            return _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (_mm256_cvtps_epi32 (n), _mm256_set1_epi32 (127)), 23));
        }

        using dvec = __m256d;
        static constexpr int doubleWidth = 4;

        static dvec dset1 (double x) noexcept                 { return _mm256_set1_pd (x); }
        static dvec dadd (dvec a, dvec b) noexcept            { return _mm256_add_pd (a, b); }
        static dvec dsub (dvec a, dvec b) noexcept            { return _mm256_sub_pd (a, b); }
        static dvec dmul (dvec a, dvec b) noexcept            { return _mm256_mul_pd (a, b); }
        static dvec ddiv (dvec a, dvec b) noexcept            { return _mm256_div_pd (a, b); }
        static dvec dmulAdd (dvec a, dvec b, dvec c) noexcept { return _mm256_fmadd_pd (a, b, c); }
        static dvec dlessEqual (dvec a, dvec b) noexcept      { return _mm256_cmp_pd (a, b, _CMP_LE_OQ); }
        // The arguments are swapped as in select. The body's tan calls it twice with one mask,
        // exchanging numerator and denominator above pi/4 to get the reciprocal.
        static dvec dselect (dvec m, dvec a, dvec b) noexcept { return _mm256_blendv_pd (b, a, m); }
        static dvec dnearestOfNonNegative (dvec a) noexcept   { return _mm256_round_pd (a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }

        static dvec dexp2OfIntegral (dvec n) noexcept
        {
            const auto biased = _mm_add_epi32 (_mm256_cvtpd_epi32 (n), _mm_set1_epi32 (1023));
            // Widening to 64 bits has to come before the shift, since a double's exponent field
            // starts at bit 52: n = 3 gives 1026 << 52, which is 8.0.
            return _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_cvtepi32_epi64 (biased), 52));
        }

        static dvec loadAsDouble (const float* p) noexcept    { return _mm256_cvtps_pd (_mm_load_ps (p)); }
        static void storeAsFloat (float* p, dvec a) noexcept  { _mm_store_ps (p, _mm256_cvtpd_ps (a)); }

        using quad = __m128;
        static quad qload (const float* p) noexcept                { return _mm_load_ps (p); }
        static void qstore (float* p, quad a) noexcept             { _mm_store_ps (p, a); }
        static quad qbroadcast (const float* p) noexcept           { return _mm_broadcast_ss (p); }
        // Unpacking { l, l, l, l } with { r, r, r, r } gives { l, r, l, r }, so one register
        // carries both channels through the filter.
        static quad qpair (const float* l, const float* r) noexcept { return _mm_unpacklo_ps (_mm_broadcast_ss (l), _mm_broadcast_ss (r)); }
        static quad qmul (quad a, quad b) noexcept                 { return _mm_mul_ps (a, b); }
        static quad qsub (quad a, quad b) noexcept                 { return _mm_sub_ps (a, b); }
        static quad qadd (quad a, quad b) noexcept                 { return _mm_add_ps (a, b); }
        static quad qmin (quad a, quad b) noexcept                 { return _mm_min_ps (a, b); }
        static quad qmax (quad a, quad b) noexcept                 { return _mm_max_ps (a, b); }
        static quad qmulAdd (quad a, quad b, quad c) noexcept      { return _mm_fmadd_ps (a, b, c); }
        static quad qnegMulAdd (quad a, quad b, quad c) noexcept   { return _mm_fnmadd_ps (a, b, c); }

        // Four independent lanes for the oversampled clipper (two channels by two
        // polyphase paths): wjoin takes lanes 0 and 1 of a and 2 and 3 of b.
        using wide = __m128;
        static wide wload (const float* p) noexcept                 { return _mm_load_ps (p); }
        static void wstore (float* p, wide a) noexcept              { _mm_store_ps (p, a); }
        static void wstoreChannels (wide a, float* l, float* r) noexcept { qstoreChannels (a, l, r); }
        static wide wpair (const float* l, const float* r) noexcept { return _mm_unpacklo_ps (_mm_broadcast_ss (l), _mm_broadcast_ss (r)); }
        static wide wlowTwice (wide a) noexcept                     { return _mm_movelh_ps (a, a); }
        static wide whighTwice (wide a) noexcept                    { return _mm_movehl_ps (a, a); }
        // Gives { a2, a3, a0, a1 }; added to the unswapped register in the clipper's down, it sums
        // the two paths for each channel.
        static wide wswapHalves (wide a) noexcept                   { return _mm_shuffle_ps (a, a, _MM_SHUFFLE (1, 0, 3, 2)); }
        static wide wjoin (wide a, wide b) noexcept                 { return _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 2, 1, 0)); }
        static wide wmul (wide a, wide b) noexcept                  { return _mm_mul_ps (a, b); }
        static wide wadd (wide a, wide b) noexcept                  { return _mm_add_ps (a, b); }
        static wide wsub (wide a, wide b) noexcept                  { return _mm_sub_ps (a, b); }
        static wide wmin (wide a, wide b) noexcept                  { return _mm_min_ps (a, b); }
        static wide wmax (wide a, wide b) noexcept                  { return _mm_max_ps (a, b); }
        static wide wmulAdd (wide a, wide b, wide c) noexcept       { return _mm_fmadd_ps (a, b, c); }
        static wide wnegMulAdd (wide a, wide b, wide c) noexcept    { return _mm_fnmadd_ps (a, b, c); }

        static void qstoreChannels (quad a, float* l, float* r) noexcept
        {
            _mm_store_ss (l, a);
            // movehdup copies lane 1 into lane 0, where store_ss can write it. Each pointer gets
            // exactly one float, and lanes 2 and 3 are dropped.
            _mm_store_ss (r, _mm_movehdup_ps (a));
        }
    };
}

#include "voice/SuperSawKernelBody.h"

namespace SuperSawKernel
{
    // Runs one chunk. The phases in lanes and the filter and clipper state in memory are updated
    // in place, so a voice's chunks must come in order. numSamples may not exceed chunkSize, the
    // length of the body's stack buffers, and the result is added to left and right rather than
    // replacing what they hold.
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
