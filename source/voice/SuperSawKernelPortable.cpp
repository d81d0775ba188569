// The kernel in plain C++ for any architecture: four-lane arrays whose loops the
// compiler turns into the target's vector instructions (NEON on arm64, SSE2 on
// x86-64), with no intrinsics and no instruction-set checks.

#include "voice/SuperSawKernel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
    struct Portable
    {
        static constexpr int width = 4;

        struct alignas (16) vec { float v[width]; };
        struct mask { bool m[width]; };

        template <typename Op>
        static vec each (Op op) noexcept
        {
            vec r;
            for (int i = 0; i < width; ++i)
                r.v[i] = op (i);
            return r;
        }

        static vec load (const float* p) noexcept          { return each ([p] (int i) { return p[i]; }); }
        static void store (float* p, vec a) noexcept       { std::memcpy (p, a.v, sizeof (a.v)); }
        static vec loadu (const float* p) noexcept         { return load (p); }
        static void storeu (float* p, vec a) noexcept      { store (p, a); }
        static vec set1 (float x) noexcept                 { return each ([x] (int) { return x; }); }
        static vec zero() noexcept                         { return set1 (0.0f); }
        static vec add (vec a, vec b) noexcept             { return each ([&] (int i) { return a.v[i] + b.v[i]; }); }
        static vec sub (vec a, vec b) noexcept             { return each ([&] (int i) { return a.v[i] - b.v[i]; }); }
        static vec mul (vec a, vec b) noexcept             { return each ([&] (int i) { return a.v[i] * b.v[i]; }); }
        static vec div (vec a, vec b) noexcept             { return each ([&] (int i) { return a.v[i] / b.v[i]; }); }
        static vec mulAdd (vec a, vec b, vec c) noexcept   { return each ([&] (int i) { return a.v[i] * b.v[i] + c.v[i]; }); }
        static vec min (vec a, vec b) noexcept             { return each ([&] (int i) { return b.v[i] < a.v[i] ? b.v[i] : a.v[i]; }); }
        static vec max (vec a, vec b) noexcept             { return each ([&] (int i) { return a.v[i] < b.v[i] ? b.v[i] : a.v[i]; }); }

        static mask greaterEqual (vec a, vec b) noexcept
        {
            mask m;
            for (int i = 0; i < width; ++i)
                m.m[i] = a.v[i] >= b.v[i];
            return m;
        }

        static mask greater (vec a, vec b) noexcept
        {
            mask m;
            for (int i = 0; i < width; ++i)
                m.m[i] = a.v[i] > b.v[i];
            return m;
        }

        static vec select (mask m, vec a, vec b) noexcept { return each ([&] (int i) { return m.m[i] ? a.v[i] : b.v[i]; }); }

        static vec advancePhase (vec phase, vec increment, vec twoPi) noexcept
        {
            return each ([&] (int i)
            {
                const auto advanced = phase.v[i] + increment.v[i];
                return advanced > twoPi.v[i] ? advanced - twoPi.v[i] : advanced;
            });
        }

        static vec sumLanes (const vec* r) noexcept
        {
            return each ([r] (int k) { return (r[k].v[0] + r[k].v[2]) + (r[k].v[1] + r[k].v[3]); });
        }

        static vec nearestOfNonNegative (vec a) noexcept
        {
            return each ([&] (int i) { return (float) (std::int32_t) (a.v[i] + 0.5f); });
        }

        static vec exp2OfIntegral (vec n) noexcept
        {
            return each ([&] (int i)
            {
                const auto bits = (std::uint32_t) ((std::int32_t) n.v[i] + 127) << 23;
                float value;
                std::memcpy (&value, &bits, sizeof (value));
                return value;
            });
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
