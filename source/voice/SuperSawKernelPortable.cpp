// The kernel in plain C++ for any architecture: four-lane vectors of the compilers'
// generic vector extension, which GCC and Clang turn into the target's vector
// instructions (NEON on arm64, SSE2 on x86-64), with no intrinsics and no
// instruction-set checks.

#include "voice/SuperSawKernel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
    struct Portable
    {
        static constexpr int width = 4;

        // The compilers' generic vector types (GCC and Clang, every architecture): the
        // operators work lane by lane and become the target's vector instructions.
        typedef float vec __attribute__ ((vector_size (16)));
        typedef std::int32_t mask __attribute__ ((vector_size (16)));

        static vec load (const float* p) noexcept          { vec a; std::memcpy (&a, p, sizeof (a)); return a; }
        static void store (float* p, vec a) noexcept       { std::memcpy (p, &a, sizeof (a)); }
        static vec loadu (const float* p) noexcept         { return load (p); }
        static void storeu (float* p, vec a) noexcept      { store (p, a); }
        static vec set1 (float x) noexcept                 { return vec { x, x, x, x }; }
        static vec zero() noexcept                         { return vec {}; }
        static vec add (vec a, vec b) noexcept             { return a + b; }
        static vec sub (vec a, vec b) noexcept             { return a - b; }
        static vec mul (vec a, vec b) noexcept             { return a * b; }
        static vec div (vec a, vec b) noexcept             { return a / b; }
        static vec mulAdd (vec a, vec b, vec c) noexcept   { return a * b + c; }
        static vec min (vec a, vec b) noexcept             { return b < a ? b : a; }
        static vec max (vec a, vec b) noexcept             { return a < b ? b : a; }
        static mask greaterEqual (vec a, vec b) noexcept   { return a >= b; }
        static mask greater (vec a, vec b) noexcept        { return a > b; }
        static vec select (mask m, vec a, vec b) noexcept  { return m ? a : b; }

        static vec advancePhase (vec phase, vec increment, vec twoPi) noexcept
        {
            const auto advanced = phase + increment;
            return advanced > twoPi ? advanced - twoPi : advanced;
        }

        static vec sumLanes (const vec* r) noexcept
        {
            return vec { (r[0][0] + r[0][2]) + (r[0][1] + r[0][3]), (r[1][0] + r[1][2]) + (r[1][1] + r[1][3]),
                         (r[2][0] + r[2][2]) + (r[2][1] + r[2][3]), (r[3][0] + r[3][2]) + (r[3][1] + r[3][3]) };
        }

        static vec nearestOfNonNegative (vec a) noexcept
        {
            return __builtin_convertvector (__builtin_convertvector (a + 0.5f, mask), vec);
        }

        static vec exp2OfIntegral (vec n) noexcept
        {
            const auto bits = (__builtin_convertvector (n, mask) + 127) << 23;
            vec value;
            std::memcpy (&value, &bits, sizeof (value));
            return value;
        }

        static constexpr int doubleWidth = 2;
        struct alignas (16) dvec { double v[doubleWidth]; };
        struct dmask { bool m[doubleWidth]; };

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

        static dvec loadAsDouble (const float* p) noexcept    { return deach ([p] (int i) { return (double) p[i]; }); }

        static void storeAsFloat (float* p, dvec a) noexcept
        {
            for (int i = 0; i < doubleWidth; ++i)
                p[i] = (float) a.v[i];
        }

        // The filter's two channels; stored as { left, right, left, right }.
        struct quad { float l, r; };
        static quad qload (const float* p) noexcept                { return { p[0], p[1] }; }
        static void qstore (float* p, quad a) noexcept             { p[0] = p[2] = a.l; p[1] = p[3] = a.r; }
        static quad qbroadcast (const float* p) noexcept           { return { *p, *p }; }
        static quad qpair (const float* l, const float* r) noexcept { return { *l, *r }; }
        static quad qmul (quad a, quad b) noexcept                 { return { a.l * b.l, a.r * b.r }; }
        static quad qsub (quad a, quad b) noexcept                 { return { a.l - b.l, a.r - b.r }; }
        static quad qadd (quad a, quad b) noexcept                 { return { a.l + b.l, a.r + b.r }; }
        static quad qmulAdd (quad a, quad b, quad c) noexcept      { return { a.l * b.l + c.l, a.r * b.r + c.r }; }
        static quad qnegMulAdd (quad a, quad b, quad c) noexcept   { return { c.l - a.l * b.l, c.r - a.r * b.r }; }
        static void qstoreChannels (quad a, float* l, float* r) noexcept { *l = a.l; *r = a.r; }
    };
}

#include "voice/SuperSawKernelBody.h"

namespace SuperSawKernel
{
    void renderPortable (OscillatorLanes& lanes, FilterMemory& memory, const ChunkSettings& settings,
                         const float* ampLevels, const float* filterLevels, float* left, float* right,
                         int numSamples) noexcept
    {
        KernelBody<Portable>::render (lanes, memory, settings, ampLevels, filterLevels, left, right, numSamples);
    }
}
