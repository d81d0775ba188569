// The SSE2 baseline every x86-64 processor has: four oscillators per register.

#include "voice/SuperSawKernel.h"

#include <algorithm>
#include <emmintrin.h>

namespace
{
    // Supplies the vector operations that KernelBody is instantiated with. It has no state: its
    // functions are static, and vec, mask, quad and wide are the same 128-bit register of four
    // floats, while dvec holds two doubles. The struct has to be complete before renderSse2
    // instantiates the body over it.
    struct Sse2
    {
        using vec = __m128;
        using mask = __m128;
        static constexpr int width = 4;
        // Whether the smooth stage runs beside the filter's last samples (the two chains
        // overlap). Not here: without fused multiply-adds the clipper alone keeps the
        // processor busy, and beside the filter it costs more (the engine benchmark).
        static constexpr bool fuseSmoothStage = false;

        // Needs a 16-byte aligned address, as store does; an unaligned one can fault. Use loadu
        // and storeu where alignment is not guaranteed.
        static vec load (const float* p) noexcept          { return _mm_load_ps (p); }
        static void store (float* p, vec a) noexcept       { _mm_store_ps (p, a); }
        static vec loadu (const float* p) noexcept         { return _mm_loadu_ps (p); }
        static void storeu (float* p, vec a) noexcept      { _mm_storeu_ps (p, a); }
        static vec set1 (float x) noexcept                 { return _mm_set1_ps (x); }
        static vec zero() noexcept                         { return _mm_setzero_ps(); }
        static vec add (vec a, vec b) noexcept             { return _mm_add_ps (a, b); }
        static vec sub (vec a, vec b) noexcept             { return _mm_sub_ps (a, b); }
        static vec mul (vec a, vec b) noexcept             { return _mm_mul_ps (a, b); }
        static vec div (vec a, vec b) noexcept             { return _mm_div_ps (a, b); }
        // Rounds twice, once after the product and once after the sum, so the last bit can differ
        // from that of a fused multiply-add.
        static vec mulAdd (vec a, vec b, vec c) noexcept   { return _mm_add_ps (_mm_mul_ps (a, b), c); }
        // If either operand is NaN the instruction returns b, so swapping the arguments of min or
        // max changes what a NaN turns into.
        static vec min (vec a, vec b) noexcept             { return _mm_min_ps (a, b); }
        static vec max (vec a, vec b) noexcept             { return _mm_max_ps (a, b); }
        // A comparison gives all one bits in a lane where it holds and all zero bits where it does
        // not, NaN included. The bitwise select and keep operations rely on such whole-lane masks.
        static mask greaterEqual (vec a, vec b) noexcept   { return _mm_cmpge_ps (a, b); }
        static mask greater (vec a, vec b) noexcept        { return _mm_cmpgt_ps (a, b); }
        // Takes a's bits where m is set and b's elsewhere. Both inputs are computed beforehand, so
        // this replaces a branch but saves no work.
        static vec select (mask m, vec a, vec b) noexcept  { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }
        static mask less (vec a, vec b) noexcept           { return _mm_cmplt_ps (a, b); }
        static vec keepWhere (mask m, vec a) noexcept      { return _mm_and_ps (m, a); }
        static vec keepUnless (mask m, vec a) noexcept     { return _mm_andnot_ps (m, a); }
        static vec bitAnd (vec a, vec b) noexcept          { return _mm_and_ps (a, b); }
        static vec bitOr (vec a, vec b) noexcept           { return _mm_or_ps (a, b); }
        static vec bitXor (vec a, vec b) noexcept          { return _mm_xor_ps (a, b); }
        // The complement is taken of a, the first argument: the result is (~a) & b.
        static vec bitAndNot (vec a, vec b) noexcept       { return _mm_andnot_ps (a, b); }
        // Packs the four lanes' sign bits into an integer with lane 0 in bit 0, so a mask set in
        // lanes 0 and 2 gives 5, and 0 means no lane is set.
        static unsigned maskBits (mask m) noexcept         { return (unsigned) _mm_movemask_ps (m); }

        static vec loadStrided (const float* p, int stride) noexcept
        {
            // A stride of 8 gathers elements 0, 8, 16 and 24. The memory must reach p[3 * stride],
            // but it needs no alignment beyond a float's.
            return _mm_setr_ps (p[0], p[stride], p[2 * stride], p[3 * stride]);
        }

        // Wraps by one conditional subtraction, so the increment must stay below twoPi for the
        // phase to stay in range. A phase of 6.0 plus 0.5 gives 6.5 and wraps to about 0.217,
        // while a sum exactly equal to twoPi is kept, because the comparison is strict.
        static vec advancePhase (vec phase, vec increment, vec twoPi) noexcept
        {
            const auto advanced = _mm_add_ps (phase, increment);
            return _mm_sub_ps (advanced, _mm_and_ps (_mm_cmpgt_ps (advanced, twoPi), twoPi));
        }

        // Reduces four registers at once: lane i of the result is the sum of the four lanes of
        // r[i]. The order is (lane 0 + lane 2) + (lane 1 + lane 3), so a register of 1, 2, 3, 4
        // gives 4 + 6 = 10.
        static vec sumLanes (const vec* r) noexcept
        {
            const auto a0 = _mm_add_ps (_mm_unpacklo_ps (r[0], r[1]), _mm_unpackhi_ps (r[0], r[1]));
            const auto a1 = _mm_add_ps (_mm_unpacklo_ps (r[2], r[3]), _mm_unpackhi_ps (r[2], r[3]));
            // movehl puts the upper half of its second argument into the low lanes, hence a1
            // before a0. The other order would add the sums of r[0] and r[1] to those of r[2] and
            // r[3].
            return _mm_add_ps (_mm_movelh_ps (a0, a1), _mm_movehl_ps (a1, a0));
        }

        // Goes through 32-bit integers because SSE2 has no rounding instruction for floats. Under
        // the default rounding mode ties go to the even number (2.5 gives 2, 3.5 gives 4), and the
        // input must fit a 32-bit integer.
        static vec nearestOfNonNegative (vec a) noexcept { return _mm_cvtepi32_ps (_mm_cvtps_epi32 (a)); }

        // Builds 2^n directly in the float's exponent field: n = 3 gives 130 shifted left by 23,
        // which is 8.0. It holds for n from -126 to 127; callers must keep n within that range.
        static vec exp2OfIntegral (vec n) noexcept
        {
            return _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (_mm_cvtps_epi32 (n), _mm_set1_epi32 (127)), 23));
        }

        using dvec = __m128d;
        static constexpr int doubleWidth = 2;

        static dvec dset1 (double x) noexcept                 { return _mm_set1_pd (x); }
        static dvec dadd (dvec a, dvec b) noexcept            { return _mm_add_pd (a, b); }
        static dvec dsub (dvec a, dvec b) noexcept            { return _mm_sub_pd (a, b); }
        static dvec dmul (dvec a, dvec b) noexcept            { return _mm_mul_pd (a, b); }
        static dvec ddiv (dvec a, dvec b) noexcept            { return _mm_div_pd (a, b); }
        static dvec dmulAdd (dvec a, dvec b, dvec c) noexcept { return _mm_add_pd (_mm_mul_pd (a, b), c); }
        static dvec dlessEqual (dvec a, dvec b) noexcept      { return _mm_cmple_pd (a, b); }
        static dvec dselect (dvec m, dvec a, dvec b) noexcept { return _mm_or_pd (_mm_and_pd (m, a), _mm_andnot_pd (m, b)); }
        // The integer conversion leaves its two results in the low half of the register, which is
        // the half that the conversion back reads.
        static dvec dnearestOfNonNegative (dvec a) noexcept   { return _mm_cvtepi32_pd (_mm_cvtpd_epi32 (a)); }

        static dvec dexp2OfIntegral (dvec n) noexcept
        {
            const auto biased = _mm_add_epi32 (_mm_cvtpd_epi32 (n), _mm_set1_epi32 (1023));
            // Interleaving with zeros widens the two low integers to 64 bits, so that the shift
            // reaches the double's exponent field: n = 1 gives 1024 shifted left by 52, which is
            // 2.0. Valid for n from -1022 to 1023.
            return _mm_castsi128_pd (_mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52));
        }

        static dvec loadAsDouble (const float* p) noexcept
        {
            // Reads just two floats and needs no 16-byte alignment; the __m64 pointer is merely
            // the parameter type the intrinsic asks for.
            return _mm_cvtps_pd (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)));
        }

        static void storeAsFloat (float* p, dvec a) noexcept
        {
            // Rounds both doubles to float and writes eight bytes, leaving p[2] and p[3] alone.
            _mm_storel_pi (reinterpret_cast<__m64*> (p), _mm_cvtpd_ps (a));
        }

        using quad = __m128;
        static quad qload (const float* p) noexcept                { return _mm_load_ps (p); }
        static void qstore (float* p, quad a) noexcept             { _mm_store_ps (p, a); }
        static quad qbroadcast (const float* p) noexcept           { return _mm_load1_ps (p); }
        // Interleaves two broadcasts, giving l, r, l, r: the left channel sits in the even lanes
        // and the right in the odd ones.
        static quad qpair (const float* l, const float* r) noexcept { return _mm_unpacklo_ps (_mm_load1_ps (l), _mm_load1_ps (r)); }
        static quad qmul (quad a, quad b) noexcept                 { return _mm_mul_ps (a, b); }
        static quad qsub (quad a, quad b) noexcept                 { return _mm_sub_ps (a, b); }
        static quad qadd (quad a, quad b) noexcept                 { return _mm_add_ps (a, b); }
        static quad qmin (quad a, quad b) noexcept                 { return _mm_min_ps (a, b); }
        static quad qmax (quad a, quad b) noexcept                 { return _mm_max_ps (a, b); }
        static quad qmulAdd (quad a, quad b, quad c) noexcept      { return _mm_add_ps (_mm_mul_ps (a, b), c); }
        // Computes c - a * b, with the product rounded before the subtraction.
        static quad qnegMulAdd (quad a, quad b, quad c) noexcept   { return _mm_sub_ps (c, _mm_mul_ps (a, b)); }

        // Four independent lanes for the oversampled clipper (two channels by two
        // polyphase paths): wjoin takes lanes 0 and 1 of a and 2 and 3 of b.
        using wide = __m128;
        static wide wload (const float* p) noexcept                 { return _mm_load_ps (p); }
        static void wstore (float* p, wide a) noexcept              { _mm_store_ps (p, a); }
        static void wstoreChannels (wide a, float* l, float* r) noexcept { qstoreChannels (a, l, r); }
        static wide wpair (const float* l, const float* r) noexcept { return _mm_unpacklo_ps (_mm_load1_ps (l), _mm_load1_ps (r)); }
        static wide wlowTwice (wide a) noexcept                     { return _mm_movelh_ps (a, a); }
        static wide whighTwice (wide a) noexcept                    { return _mm_movehl_ps (a, a); }
        // Lanes 0, 1, 2, 3 become 2, 3, 0, 1, so applying it twice restores the register.
        static wide wswapHalves (wide a) noexcept                   { return _mm_shuffle_ps (a, a, _MM_SHUFFLE (1, 0, 3, 2)); }
        static wide wjoin (wide a, wide b) noexcept                 { return _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 2, 1, 0)); }
        static wide wmul (wide a, wide b) noexcept                  { return _mm_mul_ps (a, b); }
        static wide wadd (wide a, wide b) noexcept                  { return _mm_add_ps (a, b); }
        static wide wsub (wide a, wide b) noexcept                  { return _mm_sub_ps (a, b); }
        static wide wmin (wide a, wide b) noexcept                  { return _mm_min_ps (a, b); }
        static wide wmax (wide a, wide b) noexcept                  { return _mm_max_ps (a, b); }
        static wide wmulAdd (wide a, wide b, wide c) noexcept       { return _mm_add_ps (_mm_mul_ps (a, b), c); }
        static wide wnegMulAdd (wide a, wide b, wide c) noexcept    { return _mm_sub_ps (c, _mm_mul_ps (a, b)); }

        // Writes lane 0 to l and lane 1 to r, one float each, and drops lanes 2 and 3. A wide must
        // therefore have its result in the lower half before wstoreChannels passes it here.
        static void qstoreChannels (quad a, float* l, float* r) noexcept
        {
            _mm_store_ss (l, a);
            _mm_store_ss (r, _mm_shuffle_ps (a, a, _MM_SHUFFLE (1, 1, 1, 1)));
        }
    };
}

#include "voice/SuperSawKernelBody.h"

namespace SuperSawKernel
{
    // Compiles the shared body for this instruction set behind a plain function, whose address
    // kernelFor can hand out. Sse2 lives in an unnamed namespace, so the instantiation stays local
    // to this source file.
    void renderSse2 (OscillatorLanes& lanes, FilterMemory& memory, const ChunkSettings& settings,
                     const float* ampLevels, const float* filterLevels, float* left, float* right,
                     int numSamples) noexcept
    {
        KernelBody<Sse2>::render (lanes, memory, settings, ampLevels, filterLevels, left, right, numSamples);
    }
}
