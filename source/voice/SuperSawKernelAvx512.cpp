// Compiled for AVX-512F (with AVX2 and FMA for the filter's 128-bit register) by
// target pragmas, like the AVX2 kernel, so that nothing outside this file carries
// its instructions. The voice calls renderAvx512 only after cpuHasAvx512, which
// checks the processor (cpuid) and that the system saves the registers (xgetbv).

#include "voice/SuperSawKernel.h"

#include <algorithm>
#include <immintrin.h>

#if defined(__clang__)
 #pragma clang attribute push (__attribute__ ((target ("avx512f,avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
 #pragma GCC push_options
 #pragma GCC target ("avx512f,avx2,fma")
 // GCC 12's own unpack and shuffle intrinsics start from an undefined register.
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace
{
    /** AVX-512F: sixteen oscillators per register, fused multiply-adds, mask registers
        for the wrap and the shape's sign. */
    struct Avx512
    {
        using vec = __m512;
        using mask = __mmask16;
        // The body works out its register count from this: 9 oscillators run as (9 + 15) / 16 = 1
        // register, 17 as 2. It also asserts that chunkSize, spanSamples and maxOscillators are
        // multiples of it.
        static constexpr int width = 16;
        // Whether the smooth stage runs beside the filter's last samples (the two chains overlap).
        static constexpr bool fuseSmoothStage = true;

        // Needs a 64-byte aligned address, which the body's alignas (64) buffers just meet. The
        // bank's arrays and the envelope levels handed in by the caller must meet it too.
        static vec load (const float* p) noexcept          { return _mm512_load_ps (p); }
        static void store (float* p, vec a) noexcept       { _mm512_store_ps (p, a); }
        static vec loadu (const float* p) noexcept         { return _mm512_loadu_ps (p); }
        static void storeu (float* p, vec a) noexcept      { _mm512_storeu_ps (p, a); }
        static vec set1 (float x) noexcept                 { return _mm512_set1_ps (x); }
        static vec zero() noexcept                         { return _mm512_setzero_ps(); }
        static vec add (vec a, vec b) noexcept             { return _mm512_add_ps (a, b); }
        static vec sub (vec a, vec b) noexcept             { return _mm512_sub_ps (a, b); }
        static vec mul (vec a, vec b) noexcept             { return _mm512_mul_ps (a, b); }
        static vec div (vec a, vec b) noexcept             { return _mm512_div_ps (a, b); }
        static vec mulAdd (vec a, vec b, vec c) noexcept   { return _mm512_fmadd_ps (a, b, c); }
        static vec min (vec a, vec b) noexcept             { return _mm512_min_ps (a, b); }
        static vec max (vec a, vec b) noexcept             { return _mm512_max_ps (a, b); }
        static mask greaterEqual (vec a, vec b) noexcept   { return _mm512_cmp_ps_mask (a, b, _CMP_GE_OQ); }
        static mask greater (vec a, vec b) noexcept        { return _mm512_cmp_ps_mask (a, b, _CMP_GT_OQ); }
        // mask_blend takes its last argument where the bit is set, so a goes last.
        static vec select (mask m, vec a, vec b) noexcept  { return _mm512_mask_blend_ps (m, b, a); }
        static mask less (vec a, vec b) noexcept           { return _mm512_cmp_ps_mask (a, b, _CMP_LT_OQ); }
        static vec keepWhere (mask m, vec a) noexcept      { return _mm512_maskz_mov_ps (m, a); }
        // ~m is computed as an int, with the bits above the low 16 set; the cast cuts it back, so
        // that m = 0x00ff gives 0xff00.
        static vec keepUnless (mask m, vec a) noexcept     { return _mm512_maskz_mov_ps ((mask) ~m, a); }

        // Bitwise operations on floats are AVX-512DQ; the integer ones are in the base set.
        static vec bitAnd (vec a, vec b) noexcept
        {
            return _mm512_castsi512_ps (_mm512_and_si512 (_mm512_castps_si512 (a), _mm512_castps_si512 (b)));
        }

        static vec bitOr (vec a, vec b) noexcept
        {
            return _mm512_castsi512_ps (_mm512_or_si512 (_mm512_castps_si512 (a), _mm512_castps_si512 (b)));
        }

        static vec bitXor (vec a, vec b) noexcept
        {
            return _mm512_castsi512_ps (_mm512_xor_si512 (_mm512_castps_si512 (a), _mm512_castps_si512 (b)));
        }

        static vec bitAndNot (vec a, vec b) noexcept
        {
            return _mm512_castsi512_ps (_mm512_andnot_si512 (_mm512_castps_si512 (a), _mm512_castps_si512 (b)));
        }

        // Bit k already stands for lane k and the upper bits are zero, so the body can shift it by
        // group * width into a 64-bit set without touching a neighbouring group's bits.
        static unsigned maskBits (mask m) noexcept         { return (unsigned) m; }

        static vec loadStrided (const float* p, int stride) noexcept
        {
            const auto indices = _mm512_mullo_epi32 (_mm512_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                                     _mm512_set1_epi32 (stride));
            // The scale of 4 turns float indices into byte offsets. With stride 3 the indices run
            // 0, 3, 6 up to 45, so p must be readable up to 15 * stride.
            return _mm512_i32gather_ps (indices, p, 4);
        }

        static vec advancePhase (vec phase, vec increment, vec twoPi) noexcept
        {
            const auto advanced = _mm512_add_ps (phase, increment);
            // Lanes whose comparison fails keep advanced, the first argument; the others take the
            // difference, so 6.4 becomes about 0.117. The test is strict: a phase exactly at 2 pi
            // stays there, as in the AVX2 kernel, so both wrap on the same sample for the same
            // phase and increment.
            return _mm512_mask_sub_ps (advanced, _mm512_cmp_ps_mask (advanced, twoPi, _CMP_GT_OQ), advanced, twoPi);
        }

        static vec sumLanes (const vec* r) noexcept
        {
            // Pairs of lanes, then quarters within each 128-bit chunk, then the chunks.
            vec a[8];

            // Interleaves rows 2i and 2i + 1 within each 128-bit chunk: a[0] starts { r0[0] +
            // r0[2], r1[0] + r1[2], r0[1] + r0[3], r1[1] + r1[3] }.
            for (int i = 0; i < 8; ++i)
                a[i] = _mm512_add_ps (_mm512_unpacklo_ps (r[2 * i], r[2 * i + 1]), _mm512_unpackhi_ps (r[2 * i], r[2 * i + 1]));

            vec b[4];

            for (int j = 0; j < 4; ++j)
            {
                // Seen as doubles, pairs of floats move together. Each chunk of b[j] then holds
                // that chunk's four-lane totals of rows 4j to 4j + 3, in row order.
                const auto x = _mm512_castps_pd (a[2 * j]), y = _mm512_castps_pd (a[2 * j + 1]);
                b[j] = _mm512_add_ps (_mm512_castpd_ps (_mm512_unpacklo_pd (x, y)), _mm512_castpd_ps (_mm512_unpackhi_pd (x, y)));
            }

            // 0x88 picks chunks 0 and 2 of each argument and 0xdd chunks 1 and 3, so the add joins
            // neighbouring chunks: e0 has two chunks for rows 0 to 3, then two for rows 4 to 7.
            const auto e0 = _mm512_add_ps (_mm512_shuffle_f32x4 (b[0], b[1], 0x88), _mm512_shuffle_f32x4 (b[0], b[1], 0xdd));
            const auto e1 = _mm512_add_ps (_mm512_shuffle_f32x4 (b[2], b[3], 0x88), _mm512_shuffle_f32x4 (b[2], b[3], 0xdd));
            // The same selection once more leaves one chunk per b[j], in the order rows 0 to 3, 4
            // to 7, 8 to 11, 12 to 15, so lane k is the total of r[k].
            return _mm512_add_ps (_mm512_shuffle_f32x4 (e0, e1, 0x88), _mm512_shuffle_f32x4 (e0, e1, 0xdd));
        }

        static vec nearestOfNonNegative (vec a) noexcept
        {
            // The upper four bits of the control count the binary fraction digits to keep; they
            // are zero here, so the result is a whole number, with ties going to even: 2.5 gives
            // 2.
            return _mm512_roundscale_ps (a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        }

        static vec exp2OfIntegral (vec n) noexcept
        {
            // The biased exponent moved to bit 23 is the whole float: n = -1 gives 126 and the
            // bits 0x3f000000, which is 0.5. At n = -127 the field would be 0 and so would the
            // result.
            return _mm512_castsi512_ps (_mm512_slli_epi32 (_mm512_add_epi32 (_mm512_cvtps_epi32 (n), _mm512_set1_epi32 (127)), 23));
        }

        using dvec = __m512d;
        static constexpr int doubleWidth = 8;

        static dvec dset1 (double x) noexcept                 { return _mm512_set1_pd (x); }
        static dvec dadd (dvec a, dvec b) noexcept            { return _mm512_add_pd (a, b); }
        static dvec dsub (dvec a, dvec b) noexcept            { return _mm512_sub_pd (a, b); }
        static dvec dmul (dvec a, dvec b) noexcept            { return _mm512_mul_pd (a, b); }
        static dvec ddiv (dvec a, dvec b) noexcept            { return _mm512_div_pd (a, b); }
        static dvec dmulAdd (dvec a, dvec b, dvec c) noexcept { return _mm512_fmadd_pd (a, b, c); }
        // Returns a mask register where the AVX2 struct returns a vector; the body holds it in an
        // auto and just hands it to dselect, so the type may differ.
        static __mmask8 dlessEqual (dvec a, dvec b) noexcept  { return _mm512_cmp_pd_mask (a, b, _CMP_LE_OQ); }
        static dvec dselect (__mmask8 m, dvec a, dvec b) noexcept { return _mm512_mask_blend_pd (m, b, a); }
        static dvec dnearestOfNonNegative (dvec a) noexcept   { return _mm512_roundscale_pd (a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }

        static dvec dexp2OfIntegral (dvec n) noexcept
        {
            const auto biased = _mm256_add_epi32 (_mm512_cvtpd_epi32 (n), _mm256_set1_epi32 (1023));
            // The eight biased exponents are 32-bit integers until here; they are widened first so
            // that the shift can reach the exponent field of a double: n = 10 gives 1033 << 52,
            // which is 1024.0.
            return _mm512_castsi512_pd (_mm512_slli_epi64 (_mm512_cvtepi32_epi64 (biased), 52));
        }

        static dvec loadAsDouble (const float* p) noexcept    { return _mm512_cvtps_pd (_mm256_load_ps (p)); }
        static void storeAsFloat (float* p, dvec a) noexcept  { _mm256_store_ps (p, _mm512_cvtpd_ps (a)); }

        using quad = __m128;
        static quad qload (const float* p) noexcept                { return _mm_load_ps (p); }
        static void qstore (float* p, quad a) noexcept             { _mm_store_ps (p, a); }
        static quad qbroadcast (const float* p) noexcept           { return _mm_broadcast_ss (p); }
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
        // Gives { a0, a1, a0, a1 }: the clipper's up feeds the early sample's two channels to both
        // quarter-band paths with it, and the late sample's through whighTwice.
        static wide wlowTwice (wide a) noexcept                     { return _mm_movelh_ps (a, a); }
        static wide whighTwice (wide a) noexcept                    { return _mm_movehl_ps (a, a); }
        static wide wswapHalves (wide a) noexcept                   { return _mm_shuffle_ps (a, a, _MM_SHUFFLE (1, 0, 3, 2)); }
        // The order of the arguments matters: the clipper's down passes the later sample as a and
        // the earlier as b, which decides the half-band path each one enters.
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
            _mm_store_ss (r, _mm_movehdup_ps (a));
        }
    };
}

#include "voice/SuperSawKernelBody.h"

namespace SuperSawKernel
{
    // When the cutoff or R2 moves, filterLevels is read in whole registers, so it must hold
    // numSamples rounded up to a multiple of 16: 32 levels for 20 samples. ampLevels is read up to
    // numSamples, the tail one by one.
    void renderAvx512 (OscillatorLanes& lanes, FilterMemory& memory, const ChunkSettings& settings,
                       const float* ampLevels, const float* filterLevels, float* left, float* right,
                       int numSamples) noexcept
    {
        KernelBody<Avx512>::render (lanes, memory, settings, ampLevels, filterLevels, left, right, numSamples);
    }
}

#if defined(__clang__)
 #pragma clang attribute pop
#elif defined(__GNUC__)
 #pragma GCC diagnostic pop
 #pragma GCC pop_options
#endif
