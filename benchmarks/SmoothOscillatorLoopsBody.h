// The loops over a vector type V, included once per instruction set (see
// SmoothOscillatorLoopsSse2.cpp and SmoothOscillatorLoopsAvx2.cpp). The per-lane
// formulas are those of SmoothOscillator::mergedCorrection and
// SmoothOscillator::correction; with FMA the step's (J x) P + k and the ramp's
// q(x^2) - |x| / 2 round once instead of twice.

#include "voice/SmoothOscillator.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace
{
    template <typename V>
    struct LoopBody
    {
        using vec = typename V::vec;
        using Form = SmoothOscillatorLoops::Form;
        static constexpr int width = V::width;
        // Groups whose phase chains run side by side: four for the plain loop, as in the
        // kernels; two for the smooth forms, whose polynomials give the processor enough
        // independent work and whose constants would not fit the registers beside four.
        template <Form form>
        static constexpr int blockFor = form == Form::plain ? 4 : 2;
        static constexpr int groups = SmoothOscillatorLoops::maxOscillators / width;
        static constexpr int tileSamples = SmoothOscillatorLoops::tileSamples;
        static_assert (groups % 4 == 0);

        struct Constants
        {
            vec one = V::set1 (1.0f), two = V::set1 (2.0f), half = V::set1 (0.5f), minusOne = V::set1 (-1.0f);
            vec pi = V::set1 (SmoothOscillator::twoPi * 0.5f), twoPi = V::set1 (SmoothOscillator::twoPi);
            vec signBit = V::set1 (-0.0f), reach = V::set1 (SmoothOscillator::halfWidth), minusTwo = V::set1 (-2.0f);
            vec p[5], q[6];
            vec h, twoH, flatStart;

            explicit Constants (float shape)
            {
                for (int i = 0; i < 5; ++i)
                    p[i] = V::set1 (SmoothOscillator::p[i]);

                for (int i = 0; i < 6; ++i)
                    q[i] = V::set1 (SmoothOscillator::q[i]);

                h = V::set1 (shape);
                twoH = V::set1 (shape + shape);
                flatStart = V::set1 (1.0f - shape);
            }
        };

        /** What a group's increments give every sample of a call. */
        struct GroupRate
        {
            vec ds, rs, kinkSlope;
            bool kinks;  // some lane's kinks are weighted
        };

        static GroupRate groupRate (const Constants& c, const float* increment, bool shapeHasKinks) noexcept
        {
            alignas (32) float slopes[width];

            for (int i = 0; i < width; ++i)
                slopes[i] = SmoothOscillator::rateOf (increment[i]).kinkSlope;

            const auto inc = V::load (increment);
            GroupRate rate;
            rate.ds = V::quotient (V::add (inc, inc), c.twoPi);
            rate.rs = V::quotient (c.one, rate.ds);
            rate.kinkSlope = V::load (slopes);
            rate.kinks = shapeHasKinks && V::movemask (V::greater (rate.kinkSlope, V::set1 (0.0f))) != 0;
            return rate;
        }

        static vec stepPolynomial (const Constants& c, vec x2) noexcept
        {
            auto r = V::mulAdd (c.p[4], x2, c.p[3]);
            r = V::mulAdd (r, x2, c.p[2]);
            r = V::mulAdd (r, x2, c.p[1]);
            return V::mulAdd (r, x2, c.p[0]);
        }

        /** Q(x) where |x| < reach, else 0. */
        static vec rampResidual (const Constants& c, vec x) noexcept
        {
            const auto magnitude = V::bitAndNot (c.signBit, x);
            const auto x2 = V::mul (x, x);
            auto r = V::mulAdd (c.q[5], x2, c.q[4]);
            r = V::mulAdd (r, x2, c.q[3]);
            r = V::mulAdd (r, x2, c.q[2]);
            r = V::mulAdd (r, x2, c.q[1]);
            r = V::mulAdd (r, x2, c.q[0]);
            return V::bitAnd (V::negMulAdd (c.half, magnitude, r), V::less (magnitude, c.reach));
        }

        /** (J x) P(x) / x + k where |x| < reach, else 0. */
        static vec stepCorrection (const Constants& c, vec jump, vec x, vec k) noexcept
        {
            const auto inReach = V::less (V::bitAndNot (c.signBit, x), c.reach);
            return V::bitAnd (V::mulAdd (V::mul (jump, x), stepPolynomial (c, V::mul (x, x)), k), inReach);
        }

        template <Form form>
        static vec value (const Constants& c, vec saw, const GroupRate& rate) noexcept
        {
            const auto sign = V::bitAnd (saw, c.signBit);
            const auto magnitude = V::bitAndNot (c.signBit, saw);
            const auto plain = V::bitOr (V::min (V::add (magnitude, c.h), c.one), sign);

            if constexpr (form == Form::plain || form == Form::sparse)
                return plain;

            const auto sigma = V::bitOr (c.one, sign);

            if constexpr (form == Form::unshaped)
            {
                return V::add (plain, stepCorrection (c, c.minusTwo, V::mul (V::sub (saw, sigma), rate.rs),
                                                      V::bitXor (sigma, c.signBit)));
            }
            else if constexpr (form == Form::merged)
            {
                // The nearer jump: the wrap where |s| > 1/2, else the flip.
                const auto nearWrap = V::greater (magnitude, c.half);
                const auto x = V::mul (V::sub (saw, V::bitAnd (nearWrap, sigma)), rate.rs);
                const auto jump = V::select (nearWrap, c.minusTwo, c.twoH);
                const auto k = V::bitXor (V::bitOr (V::select (nearWrap, c.one, c.h), sign), c.signBit);
                auto corrections = stepCorrection (c, jump, x, k);

                // The nearer kink, at |s| = 1 - h, its slope change opposite to s's sign.
                if (rate.kinks)
                {
                    const auto slope = V::bitXor (rate.kinkSlope, V::bitAndNot (sign, c.signBit));
                    corrections = V::add (corrections, V::mul (slope, rampResidual (c, V::mul (V::sub (magnitude, c.flatStart), rate.rs))));
                }

                return V::add (plain, corrections);
            }
            else
            {
                const auto wrap = stepCorrection (c, c.minusTwo, V::mul (V::sub (saw, sigma), rate.rs), V::bitXor (sigma, c.signBit));
                const auto flip = stepCorrection (c, c.twoH, V::mul (saw, rate.rs), V::bitXor (V::bitOr (c.h, sign), c.signBit));
                auto corrections = V::add (wrap, flip);

                if (rate.kinks)
                {
                    auto fromRising = V::add (saw, c.flatStart);
                    fromRising = V::sub (fromRising, V::bitAnd (V::greater (fromRising, c.one), c.two));
                    auto fromFalling = V::sub (saw, c.flatStart);
                    fromFalling = V::add (fromFalling, V::bitAnd (V::less (fromFalling, c.minusOne), c.two));

                    const auto rising = V::mul (rate.kinkSlope, rampResidual (c, V::mul (fromRising, rate.rs)));
                    const auto falling = V::mul (V::bitXor (rate.kinkSlope, c.signBit), rampResidual (c, V::mul (fromFalling, rate.rs)));
                    corrections = V::add (corrections, V::add (rising, falling));
                }

                return V::add (plain, corrections);
            }
        }

        /** One corner's term of SmoothOscillator::correction at four samples whose
            saws are s, in four lanes of SSE2 (which every x86-64 has), with the
            definition's own operations: corner 0 is the wrap, 1 the flip, 2 the kink at
            -(1 - h), 3 the kink at +(1 - h). */
        template <int corner>
        static __m128 cornerTerm (__m128 s, float shape, SmoothOscillator::Rate rate) noexcept
        {
            using SmoothOscillator::p;
            using SmoothOscillator::q;
            const auto signBit = _mm_set1_ps (-0.0f), one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f);
            const auto rs = _mm_set1_ps (rate.rs);
            const auto sign = _mm_and_ps (s, signBit);
            __m128 x, term;

            if constexpr (corner <= 1)
            {
                const auto sigma = _mm_or_ps (one, sign);
                x = corner == 0 ? _mm_mul_ps (_mm_sub_ps (s, sigma), rs) : _mm_mul_ps (s, rs);
                const auto jump = _mm_set1_ps (corner == 0 ? -2.0f : shape + shape);
                const auto k = corner == 0 ? _mm_xor_ps (sigma, signBit)
                                           : _mm_xor_ps (_mm_or_ps (_mm_set1_ps (shape), sign), signBit);
                const auto x2 = _mm_mul_ps (x, x);
                auto poly = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (p[4]), x2), _mm_set1_ps (p[3]));
                poly = _mm_add_ps (_mm_mul_ps (poly, x2), _mm_set1_ps (p[2]));
                poly = _mm_add_ps (_mm_mul_ps (poly, x2), _mm_set1_ps (p[1]));
                poly = _mm_add_ps (_mm_mul_ps (poly, x2), _mm_set1_ps (p[0]));
                term = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (jump, x), poly), k);
            }
            else
            {
                const auto flatStart = _mm_set1_ps (1.0f - shape);
                auto offset = corner == 2 ? _mm_add_ps (s, flatStart) : _mm_sub_ps (s, flatStart);
                offset = corner == 2 ? _mm_sub_ps (offset, _mm_and_ps (_mm_cmpgt_ps (offset, one), two))
                                     : _mm_add_ps (offset, _mm_and_ps (_mm_cmplt_ps (offset, _mm_set1_ps (-1.0f)), two));
                x = _mm_mul_ps (offset, rs);
                const auto x2 = _mm_mul_ps (x, x);
                auto poly = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (q[5]), x2), _mm_set1_ps (q[4]));
                poly = _mm_add_ps (_mm_mul_ps (poly, x2), _mm_set1_ps (q[3]));
                poly = _mm_add_ps (_mm_mul_ps (poly, x2), _mm_set1_ps (q[2]));
                poly = _mm_add_ps (_mm_mul_ps (poly, x2), _mm_set1_ps (q[1]));
                poly = _mm_add_ps (_mm_mul_ps (poly, x2), _mm_set1_ps (q[0]));
                const auto ramp = _mm_sub_ps (poly, _mm_mul_ps (_mm_set1_ps (0.5f), _mm_andnot_ps (signBit, x)));
                term = _mm_mul_ps (_mm_set1_ps (corner == 2 ? rate.kinkSlope : -rate.kinkSlope), ramp);
            }

            return _mm_and_ps (term, _mm_cmplt_ps (_mm_andnot_ps (signBit, x), _mm_set1_ps (SmoothOscillator::halfWidth)));
        }

        /** For every lane of group g that meets the corner within reach of the tile:
            the corner's term at the four samples around it, added into the values. */
        template <int corner>
        static void addCorner (const Constants& c, int g, float position, float shape, const GroupRate& rate,
                               const SmoothOscillator::Rate* rates, const float* saws, float* values) noexcept
        {
            // Samples from the tile's first to the corner's next occurrence, (c - s0) mod 2
            // over ds; the occurrence before it lies a period, 2 rs, earlier.
            const auto s0 = V::load (saws + g * tileSamples * width);
            auto distance = V::sub (V::set1 (position), s0);
            distance = V::add (distance, V::bitAnd (V::less (distance, V::set1 (0.0f)), c.two));
            const auto next = V::mul (distance, rate.rs);
            const auto previous = V::sub (next, V::add (rate.rs, rate.rs));
            const auto lowest = V::set1 (-SmoothOscillator::halfWidth - 1.0f);
            const auto highest = V::set1 ((float) tileSamples + SmoothOscillator::halfWidth);
            auto lanesNear = V::movemask (V::bitOr (V::less (next, highest), V::greater (previous, lowest)));

            if (lanesNear == 0)
                return;

            alignas (32) float times[width], periods[width];
            V::store (times, previous);
            V::store (periods, V::add (rate.rs, rate.rs));

            while (lanesNear != 0)
            {
                const auto lane = __builtin_ctz ((unsigned) lanesNear);
                lanesNear &= lanesNear - 1;

                // Every occurrence from the one before the next onwards, a period apart,
                // while it still reaches the tile.
                for (auto at = times[lane]; at < (float) tileSamples + SmoothOscillator::halfWidth; at += periods[lane])
                {
                    if (! (at > -SmoothOscillator::halfWidth - 1.0f))
                        continue;

                    // The four samples m with |m - at| < 2 (the fifth, at a distance of
                    // exactly 2, gets nothing), those inside the tile.
                    const auto first = (int) (at + 64.0f) - 64 - 1;
                    int slot[4];
                    alignas (16) float gathered[4];

                    for (int i = 0; i < 4; ++i)
                    {
                        const auto m = std::min (std::max (first + i, 0), tileSamples - 1);
                        slot[i] = (g * tileSamples + m) * width + lane;
                        gathered[i] = saws[slot[i]];
                    }

                    alignas (16) float term[4];
                    _mm_store_ps (term, cornerTerm<corner> (_mm_load_ps (gathered), shape, rates[g * width + lane]));

                    for (int i = 0; i < 4; ++i)
                        if (first + i >= 0 && first + i < tileSamples)
                            values[slot[i]] += term[i];
                }
            }
        }

        template <Form form>
        static void run (SmoothOscillatorLoops::Lanes& lanes, float shape, float* values, int numTiles) noexcept
        {
            constexpr auto block = blockFor<form>;
            const auto h = form == Form::unshaped ? 0.0f : shape;
            const Constants c (h);
            const auto shapeHasKinks = SmoothOscillator::hasKinks (h);
            GroupRate rates[groups];
            SmoothOscillator::Rate laneRates[SmoothOscillatorLoops::maxOscillators];
            alignas (32) float saws[form == Form::sparse ? groups * tileSamples * width : 1];

            // Constant over a call, as the increments are over a kernel's chunk.
            for (int g = 0; g < groups; ++g)
                rates[g] = groupRate (c, lanes.increment + g * width, shapeHasKinks);

            for (int i = 0; i < SmoothOscillatorLoops::maxOscillators; ++i)
                laneRates[i] = SmoothOscillator::rateOf (lanes.increment[i]);

            for (int tile = 0; tile < numTiles; ++tile)
            {
                for (int first = 0; first < groups; first += block)
                {
                    vec phase[block], increment[block];

                    for (int b = 0; b < block; ++b)
                    {
                        phase[b] = V::load (lanes.phase + (first + b) * width);
                        increment[b] = V::load (lanes.increment + (first + b) * width);
                    }

                    for (int step = 0; step < tileSamples; ++step)
                    {
                        for (int b = 0; b < block; ++b)
                        {
                            const auto saw = V::sub (V::quotient (phase[b], c.pi), c.one);
                            const auto slot = ((first + b) * tileSamples + step) * width;

                            if constexpr (form == Form::sparse)
                                V::store (saws + slot, saw);

                            V::store (values + slot, value<form> (c, saw, rates[first + b]));

                            const auto advanced = V::add (phase[b], increment[b]);
                            phase[b] = V::sub (advanced, V::bitAnd (V::greaterPositive (advanced, c.twoPi), c.twoPi));
                        }
                    }

                    for (int b = 0; b < block; ++b)
                        V::store (lanes.phase + (first + b) * width, phase[b]);
                }

                // The sparse form: per register, the lanes that meet a corner within reach
                // of the tile get that corner's term at the samples around it, from their
                // own saws as the per-sample definition computes it. Stateless: a corner
                // near a tile's edge is visited by both tiles, each correcting its own
                // samples.
                if constexpr (form == Form::sparse)
                {
                    for (int g = 0; g < groups; ++g)
                    {
                        addCorner<0> (c, g, 1.0f, h, rates[g], laneRates, saws, values);

                        if (h > 0.0f)
                            addCorner<1> (c, g, 0.0f, h, rates[g], laneRates, saws, values);

                        if (rates[g].kinks)
                        {
                            addCorner<2> (c, g, -(1.0f - h), h, rates[g], laneRates, saws, values);
                            addCorner<3> (c, g, 1.0f - h, h, rates[g], laneRates, saws, values);
                        }
                    }
                }
            }
        }

        static SmoothOscillatorLoops::LoopFunction select (Form form) noexcept
        {
            switch (form)
            {
                case Form::plain:    return run<Form::plain>;
                case Form::merged:   return run<Form::merged>;
                case Form::separate: return run<Form::separate>;
                case Form::sparse:   return run<Form::sparse>;
                case Form::unshaped: return run<Form::unshaped>;
            }

            return run<Form::plain>;
        }
    };
}
