/*
 * Supplies the vector operations that a kernel body, written once against an operations type, is
 * instantiated with. The functions are static and keep no state between calls: values are loaded
 * from float arrays, pass through lane-wise arithmetic, and are stored back. Comparisons yield
 * masks, which the select and keep functions turn into branch-free choices. Beside the main float
 * vectors stand three smaller families: doubles at half the lane count, a left/right pair, and a
 * vector fixed at four lanes. The unnamed namespace gives each source file that includes this its
 * own copy of the types.
 */
#pragma once

#include <algorithm>

// The portable kernel's vector operations: lanes of the compilers' generic vector
// extension (GCC and Clang, every architecture), whose operators work lane by lane and
// become the target's vector instructions (NEON on arm64, SSE2 on x86-64), with no
// intrinsics and no instruction-set checks. The shipped portable kernel uses four
// lanes; the width is a parameter so that the tests can also run the kernel's body at
// the width of the widest instruction set.

#include <cstdint>
#include <cstring>

namespace
{
    /** The generic vector types of a width. Spelled out per width: GCC drops a vector
        size that depends on a template parameter. */
    template <int Width> struct GenericVectors;

    // Only widths 4 and 16 are defined, so any other width fails to compile. The mask's lanes must
    // match the float lanes in number and size, because comparisons produce masks lane for lane
    // and the bitwise functions cast between the two types.
    template <> struct GenericVectors<4>
    {
        typedef float vec __attribute__ ((vector_size (16)));
        typedef std::int32_t mask __attribute__ ((vector_size (16)));
    };

    template <> struct GenericVectors<16>
    {
        typedef float vec __attribute__ ((vector_size (64)));
        typedef std::int32_t mask __attribute__ ((vector_size (64)));
    };

    template <int Width>
    struct PortableKernelOps
    {
        static constexpr int width = Width;
        // Whether the smooth stage runs beside the filter's last samples (the two chains overlap).
        static constexpr bool fuseSmoothStage = true;

        using vec = typename GenericVectors<Width>::vec;
        using mask = typename GenericVectors<Width>::mask;

        // Copying the bytes puts no alignment requirement on p, which is why loadu and storeu can
        // simply forward to load and store.
        static vec load (const float* p) noexcept          { vec a; std::memcpy (&a, p, sizeof (a)); return a; }
        static void store (float* p, vec a) noexcept       { std::memcpy (p, &a, sizeof (a)); }
        static vec loadu (const float* p) noexcept         { return load (p); }
        static void storeu (float* p, vec a) noexcept      { store (p, a); }
        static vec set1 (float x) noexcept                 { return x - vec {}; }  // keeps -0, which 0 + x would not
        static vec zero() noexcept                         { return vec {}; }
        static vec add (vec a, vec b) noexcept             { return a + b; }
        static vec sub (vec a, vec b) noexcept             { return a - b; }
        static vec mul (vec a, vec b) noexcept             { return a * b; }
        static vec div (vec a, vec b) noexcept             { return a / b; }
        // Whether the product is rounded before the addition depends on the compiler's
        // floating-point contraction setting, so the last bit may differ between builds.
        static vec mulAdd (vec a, vec b, vec c) noexcept   { return a * b + c; }
        // With a NaN in either operand the comparison is false and a is returned, so a NaN in b is
        // dropped while one in a passes through. max, qmin, qmax, wmin and wmax follow the same
        // rule, so operand order matters.
        static vec min (vec a, vec b) noexcept             { return b < a ? b : a; }
        static vec max (vec a, vec b) noexcept             { return a < b ? b : a; }
        static mask greaterEqual (vec a, vec b) noexcept   { return a >= b; }
        static mask greater (vec a, vec b) noexcept        { return a > b; }
        static vec select (mask m, vec a, vec b) noexcept  { return m ? a : b; }
        static mask less (vec a, vec b) noexcept           { return a < b; }
        // The cast reinterprets the float's bits rather than converting its value. Each mask lane
        // must be all ones or all zeros, as the comparisons produce; a lane holding 1 would keep
        // only the lowest bit, whereas select accepts any nonzero lane.
        static vec keepWhere (mask m, vec a) noexcept      { return (vec) (m & (mask) a); }
        static vec keepUnless (mask m, vec a) noexcept     { return (vec) (~m & (mask) a); }
        static vec bitAnd (vec a, vec b) noexcept          { return (vec) ((mask) a & (mask) b); }
        static vec bitOr (vec a, vec b) noexcept           { return (vec) ((mask) a | (mask) b); }
        static vec bitXor (vec a, vec b) noexcept          { return (vec) ((mask) a ^ (mask) b); }
        // The first operand is the one inverted: the result holds the bits of b that are clear in
        // a.
        static vec bitAndNot (vec a, vec b) noexcept       { return (vec) (~(mask) a & (mask) b); }

        // Lane i becomes bit i, so a mask true in lanes 0 and 2 gives 1 + 4 = 5.
        static unsigned maskBits (mask m) noexcept
        {
            unsigned bits = 0;

            for (int i = 0; i < Width; ++i)
                bits |= m[i] != 0 ? 1u << i : 0u;

            return bits;
        }

        // Lane i comes from p[i * stride]: four lanes with stride 3 read p[0], p[3], p[6] and
        // p[9], so p must be readable that far.
        static vec loadStrided (const float* p, int stride) noexcept
        {
            vec a;

            for (int i = 0; i < Width; ++i)
                a[i] = p[i * stride];

            return a;
        }

        // Wraps by at most one turn, so a phase from 0 to twoPi stays in that range only if the
        // increment is also between 0 and twoPi. The comparison is strict: a phase of exactly
        // twoPi is left as it is.
        static vec advancePhase (vec phase, vec increment, vec twoPi) noexcept
        {
            const auto advanced = phase + increment;
            return advanced > twoPi ? advanced - twoPi : advanced;
        }

        /** Each register's lanes summed by halves: lane k with lane k + width / 2, and so
            on down to one lane (for four lanes: (x0 + x2) + (x1 + x3)). */
        static vec sumLanes (const vec* r) noexcept
        {
            // r must point to Width registers, and lane k of the result is the total of r[k]. The
            // order of additions is part of the result, since float sums round differently when
            // regrouped.
            vec sums;

            for (int k = 0; k < Width; ++k)
            {
                float lanes[(size_t) Width];
                std::memcpy (lanes, &r[k], sizeof (lanes));

                // Writes stay below half and reads of the upper part start at half, so folding in
                // place is sound for a power-of-two width. Lanes 1, 2, 3, 4 become 4, 6 and then
                // 10.
                for (int half = Width / 2; half > 0; half /= 2)
                    for (int i = 0; i < half; ++i)
                        lanes[i] = lanes[i] + lanes[i + half];

                sums[k] = lanes[0];
            }

            return sums;
        }

        // Adds a half and truncates toward zero, so 2.4 gives 2 and 2.5 gives 3. A negative input
        // goes wrong (-1.4 gives 0), and the sum must fit a 32-bit integer.
        static vec nearestOfNonNegative (vec a) noexcept
        {
            return __builtin_convertvector (__builtin_convertvector (a + 0.5f, mask), vec);
        }

        // Builds the float directly from its exponent field: n = 3 gives 130 in the exponent bits,
        // which is 8.0. n must be a whole number from -126 to 127; -127 already yields 0 and 128
        // yields infinity.
        static vec exp2OfIntegral (vec n) noexcept
        {
            const auto bits = (__builtin_convertvector (n, mask) + 127) << 23;
            vec value;
            std::memcpy (&value, &bits, sizeof (value));
            return value;
        }

        // Half as many doubles fill the same number of bytes as one float vector, so covering a
        // whole vec takes two dvecs.
        static constexpr int doubleWidth = Width / 2;
        struct alignas (16) dvec { double v[(size_t) doubleWidth]; };
        struct dmask { bool m[(size_t) doubleWidth]; };

        // Calls op once per lane with the lane index and collects the results. The lambdas below
        // may capture their arguments by reference because op has finished before deach returns.
        template <typename Op>
        static dvec deach (Op op) noexcept
        {
            dvec r;
            for (int i = 0; i < doubleWidth; ++i)
                r.v[i] = op (i);
            return r;
        }

        static dvec dset1 (double x) noexcept                 { return deach ([x] (int) { return x; }); }
        static dvec dadd (dvec a, dvec b) noexcept            { return deach ([&] (int i) { return a.v[i] + b.v[i]; }); }
        static dvec dsub (dvec a, dvec b) noexcept            { return deach ([&] (int i) { return a.v[i] - b.v[i]; }); }
        static dvec dmul (dvec a, dvec b) noexcept            { return deach ([&] (int i) { return a.v[i] * b.v[i]; }); }
        static dvec ddiv (dvec a, dvec b) noexcept            { return deach ([&] (int i) { return a.v[i] / b.v[i]; }); }
        static dvec dmulAdd (dvec a, dvec b, dvec c) noexcept { return deach ([&] (int i) { return a.v[i] * b.v[i] + c.v[i]; }); }

        static dmask dlessEqual (dvec a, dvec b) noexcept
        {
            dmask m;
            for (int i = 0; i < doubleWidth; ++i)
                m.m[i] = a.v[i] <= b.v[i];
            return m;
        }

        static dvec dselect (dmask m, dvec a, dvec b) noexcept { return deach ([&] (int i) { return m.m[i] ? a.v[i] : b.v[i]; }); }
        static dvec dnearestOfNonNegative (dvec a) noexcept    { return deach ([&] (int i) { return (double) (std::int64_t) (a.v[i] + 0.5); }); }

        // The double counterpart of exp2OfIntegral, valid from -1022 to 1023. The bias is added
        // while the number is still signed, so a negative n works: -1 gives 1022 in the exponent
        // field, which is 0.5.
        static dvec dexp2OfIntegral (dvec n) noexcept
        {
            return deach ([&] (int i)
            {
                const auto bits = (std::uint64_t) ((std::int64_t) n.v[i] + 1023) << 52;
                double value;
                std::memcpy (&value, &bits, sizeof (value));
                return value;
            });
        }

        // Reads only doubleWidth floats; the upper half of a full vector needs a second call at p
        // + doubleWidth. storeAsFloat writes the same count.
        static dvec loadAsDouble (const float* p) noexcept    { return deach ([p] (int i) { return (double) p[i]; }); }

        static void storeAsFloat (float* p, dvec a) noexcept
        {
            for (int i = 0; i < doubleWidth; ++i)
                p[i] = (float) a.v[i];
        }

        // The filter's two channels; stored as { left, right, left, right }.
        struct quad { float l, r; };
        static quad qload (const float* p) noexcept                { return { p[0], p[1] }; }
        // Writes four floats although the pair holds two, so p needs room for all four; qload
        // reads back just the first two.
        static void qstore (float* p, quad a) noexcept             { p[0] = p[2] = a.l; p[1] = p[3] = a.r; }
        static quad qbroadcast (const float* p) noexcept           { return { *p, *p }; }
        static quad qpair (const float* l, const float* r) noexcept { return { *l, *r }; }
        static quad qmul (quad a, quad b) noexcept                 { return { a.l * b.l, a.r * b.r }; }
        static quad qsub (quad a, quad b) noexcept                 { return { a.l - b.l, a.r - b.r }; }
        static quad qadd (quad a, quad b) noexcept                 { return { a.l + b.l, a.r + b.r }; }
        static quad qmin (quad a, quad b) noexcept                 { return { std::min (a.l, b.l), std::min (a.r, b.r) }; }
        static quad qmax (quad a, quad b) noexcept                 { return { std::max (a.l, b.l), std::max (a.r, b.r) }; }
        static quad qmulAdd (quad a, quad b, quad c) noexcept      { return { a.l * b.l + c.l, a.r * b.r + c.r }; }
        // Computes c - a * b, with the subtracted product first in the argument list: 2, 3 and 10
        // give 4. wnegMulAdd uses the same order.
        static quad qnegMulAdd (quad a, quad b, quad c) noexcept   { return { c.l - a.l * b.l, c.r - a.r * b.r }; }
        // Four independent lanes for the oversampled clipper (two channels by two
        // polyphase paths): wjoin takes lanes 0 and 1 of a and 2 and 3 of b.
        typedef float wide __attribute__ ((vector_size (16)));
        static wide wload (const float* p) noexcept                 { wide a; std::memcpy (&a, p, sizeof (a)); return a; }
        static void wstore (float* p, wide a) noexcept              { std::memcpy (p, &a, sizeof (a)); }
        // Stores lanes 0 and 1 only. To store the upper two lanes, first bring them down with
        // wswapHalves or whighTwice.
        static void wstoreChannels (wide a, float* l, float* r) noexcept { *l = a[0]; *r = a[1]; }
        static wide wpair (const float* l, const float* r) noexcept { return wide { *l, *r, *l, *r }; }
        static wide wlowTwice (wide a) noexcept                     { return wide { a[0], a[1], a[0], a[1] }; }
        static wide whighTwice (wide a) noexcept                    { return wide { a[2], a[3], a[2], a[3] }; }
        static wide wswapHalves (wide a) noexcept                   { return wide { a[2], a[3], a[0], a[1] }; }
        static wide wjoin (wide a, wide b) noexcept                 { return wide { a[0], a[1], b[2], b[3] }; }
        static wide wmul (wide a, wide b) noexcept                  { return a * b; }
        static wide wadd (wide a, wide b) noexcept                  { return a + b; }
        static wide wsub (wide a, wide b) noexcept                  { return a - b; }
        static wide wmin (wide a, wide b) noexcept                  { return b < a ? b : a; }
        static wide wmax (wide a, wide b) noexcept                  { return a < b ? b : a; }
        static wide wmulAdd (wide a, wide b, wide c) noexcept       { return a * b + c; }
        static wide wnegMulAdd (wide a, wide b, wide c) noexcept    { return c - a * b; }

        static void qstoreChannels (quad a, float* l, float* r) noexcept { *l = a.l; *r = a.r; }
    };
}
