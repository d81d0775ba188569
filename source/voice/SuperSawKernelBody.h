// The kernel, written once over a vector-operations type. Included by exactly one
// source file per instruction set, after that file has defined its operations struct
// V (and, for the newer sets, switched the target on), so each copy is compiled for
// its own set and stays private to its file. Nothing here names an instruction.
//
// What V provides:
//  - float vectors `vec` of `width` lanes: load, store (aligned), loadu, storeu, set1,
//    zero, add, sub, mul, div, mulAdd (a b + c, fused where the set has it), min, max;
//  - masks `mask`: greaterEqual, greater, less; select (m, a, b) takes a where m is
//    set; keepWhere (m, a) and keepUnless (m, a) take a where m is set or clear, +0
//    elsewhere;
//  - the bits of float vectors: bitAnd, bitOr, bitXor, bitAndNot (a, b) = ~a & b;
//    maskBits (m): bit k set where lane k of m is; loadStrided (p, stride): lane k
//    from p[k stride];
//  - advancePhase (p, increment, twoPi): p + increment, less 2 pi once when above it,
//    exactly as the reference wraps;
//  - sumLanes (r): one vector whose lane k is the sum of the lanes of r[k], for
//    `width` vectors r (the order of the additions is V's);
//  - nearestOfNonNegative (a): a rounded to the nearest integer, for 0 <= a < 2^22;
//    exp2OfIntegral (n): 2^n for integral n from -126 to 127;
//  - double vectors `dvec` of `doubleWidth` lanes for the filter coefficients: dset1,
//    dadd, dsub, dmul, ddiv, dmulAdd, dlessEqual, dselect, dnearestOfNonNegative,
//    dexp2OfIntegral, loadAsDouble (floats widened), storeAsFloat (rounded);
//  - the filter's register `quad`, the lanes { left, right, left, right }: qload,
//    qstore, qbroadcast (one float to every lane), qpair (left and right floats),
//    qmul, qmulAdd (a b + c), qnegMulAdd (c - a b), qstoreChannels (lanes 0 and 1).
//
// A variant of the oscillator is another value type beside OscillatorValue: it sees
// each lane's phase, the lanes' fields and the sample's place in the chunk, and render
// chooses it per call as it chooses the unshaped saw. Written once here, it exists for
// every instruction set. SmoothValue is one: the plain value plus the smooth
// oscillator's corrections (SmoothOscillator.h).

#if defined(__GNUC__)
 #define GLOAM_ALWAYS_INLINE __attribute__ ((always_inline))
#else
 #define GLOAM_ALWAYS_INLINE
#endif

namespace
{
    template <typename V>
    struct KernelBody
    {
        using vec = typename V::vec;
        using quad = typename V::quad;
        static constexpr int width = V::width;
        /** Vectors of phases a block of the bank keeps in registers: four independent
            phase chains hide each other's latency, and with the smooth oscillator's
            polynomials the steps of one chain overlap in the processor too. */
        static constexpr int maxBlock = 4;
        static constexpr int chunkSize = SuperSawKernel::chunkSize;
        static constexpr int maxGroups = SuperSawKernel::maxOscillators / width;

        static_assert (chunkSize % width == 0);
        static_assert (SuperSawKernel::maxOscillators % width == 0);

        /** Per-sample coefficients of the state-variable low-pass, in the form the
            filter below runs: the high-pass output u = h (x - (g + R2) s1 - s2), the band-pass
            yBP = s1 + g u, the low-pass output s2 + g yBP, and the memories
            s1' = s1 + 2g u, s2' = s2 + 2g yBP. */
        struct Coefficients
        {
            alignas (64) float h[chunkSize];
            alignas (64) float gPlusR2[chunkSize];
            alignas (64) float g[chunkSize];
            alignas (64) float twoG[chunkSize];
        };

        static void storeCoefficients (Coefficients& c, int k, vec g, vec h, vec r2) noexcept
        {
            V::store (c.h + k, h);
            V::store (c.gPlusR2 + k, V::add (g, r2));
            V::store (c.g + k, g);
            V::store (c.twoG + k, V::add (g, g));
        }

        using dvec = typename V::dvec;
        static constexpr int doubleWidth = V::doubleWidth;

        /** 2^y for 0 <= y <= 30: 2^n exactly times the Taylor series of 2^f to degree 12
            for f = y - n in [-0.5, 0.5], relative error below 2e-16. */
        static dvec exp2 (dvec y) noexcept
        {
            const auto n = V::dnearestOfNonNegative (y);
            const auto f = V::dsub (y, n);
            auto p = V::dset1 (2.5678435993488196e-11);
            p = V::dmulAdd (p, f, V::dset1 (4.44553827187081e-10));
            p = V::dmulAdd (p, f, V::dset1 (7.054911620801121e-09));
            p = V::dmulAdd (p, f, V::dset1 (1.0178086009239696e-07));
            p = V::dmulAdd (p, f, V::dset1 (1.3215486790144305e-06));
            p = V::dmulAdd (p, f, V::dset1 (1.5252733804059838e-05));
            p = V::dmulAdd (p, f, V::dset1 (0.00015403530393381606));
            p = V::dmulAdd (p, f, V::dset1 (0.0013333558146428441));
            p = V::dmulAdd (p, f, V::dset1 (0.009618129107628477));
            p = V::dmulAdd (p, f, V::dset1 (0.055504108664821576));
            p = V::dmulAdd (p, f, V::dset1 (0.2402265069591007));
            p = V::dmulAdd (p, f, V::dset1 (0.6931471805599453));
            p = V::dmulAdd (p, f, V::dset1 (1.0));
            return V::dmul (p, V::dexp2OfIntegral (n));
        }

        /** tan x for x in (0, pi/2): the [9/8] Pade approximant of tan (Lambert's
            continued fraction), relative error below 5e-16 on [0, pi/4]; above pi/4 as
            1 / tan (pi/2 - x), whose argument is exact to a rounding. */
        static dvec tan (dvec x) noexcept
        {
            const auto lowHalf = V::dlessEqual (x, V::dset1 (0.78539816339744831));
            const auto a = V::dselect (lowHalf, x, V::dsub (V::dset1 (1.5707963267948966), x));
            const auto z = V::dmul (a, a);

            auto n = V::dset1 (1.0);
            n = V::dmulAdd (n, z, V::dset1 (-990.0));
            n = V::dmulAdd (n, z, V::dset1 (135135.0));
            n = V::dmulAdd (n, z, V::dset1 (-4729725.0));
            n = V::dmulAdd (n, z, V::dset1 (34459425.0));
            n = V::dmul (n, a);

            auto d = V::dset1 (45.0);
            d = V::dmulAdd (d, z, V::dset1 (-13860.0));
            d = V::dmulAdd (d, z, V::dset1 (945945.0));
            d = V::dmulAdd (d, z, V::dset1 (-16216200.0));
            d = V::dmulAdd (d, z, V::dset1 (34459425.0));

            return V::ddiv (V::dselect (lowHalf, n, d), V::dselect (lowHalf, d, n));
        }

        /** The framework filter's g = tan (pi fc / rate) and h = 1 / (1 + R2 g + g^2) for
            fc = min (limit, cutoff x 2^(octaves x e)) on every sample, in its order: the
            power and the tangent in double precision and rounded to float, as the
            library's powf and tan would give them but for a rare last bit. The filter
            near half the sample rate, where tan is steep and the filter's arithmetic
            cancels, is too sensitive for float approximations of these two. Cutoff and
            R2 are the sample's own where they move (ChunkSettings::cutoffs, r2s). */
        static void sweptCoefficients (const SuperSawKernel::ChunkSettings& s, const float* filterLevels,
                                       int count, Coefficients& c) noexcept
        {
            alignas (64) float scratch[chunkSize], g[chunkSize], h[chunkSize];
            const auto octaves = V::set1 (s.sweepOctaves);

            for (int k = 0; k < count; k += width)
                V::store (scratch + k, V::min (V::max (V::mul (octaves, V::load (filterLevels + k)), V::zero()), V::set1 (30.0f)));

            for (int k = 0; k < count; k += doubleWidth)
                V::storeAsFloat (scratch + k, exp2 (V::loadAsDouble (scratch + k)));

            const auto cutoff = V::set1 (s.cutoffHz);
            const auto limit = V::set1 (s.cutoffLimitHz);
            const auto cutoffAt = [&] (int k) { return s.cutoffs != nullptr ? V::load (s.cutoffs + k) : cutoff; };

            for (int k = 0; k < count; k += width)
                V::store (scratch + k, V::min (V::mul (V::load (scratch + k), cutoffAt (k)), limit));

            const auto piOverRate = V::dset1 (3.141592653589793238 / s.sampleRate);

            for (int k = 0; k < count; k += doubleWidth)
                V::storeAsFloat (g + k, tan (V::dmul (piOverRate, V::loadAsDouble (scratch + k))));

            const auto r2 = V::set1 (s.r2);
            const auto r2At = [&] (int k) { return s.r2s != nullptr ? V::load (s.r2s + k) : r2; };

            for (int k = 0; k < count; k += width)
            {
                const auto gk = V::load (g + k);
                V::store (scratch + k, V::add (V::mul (r2At (k), gk), V::mul (gk, gk)));
            }

            const auto one = V::dset1 (1.0);

            for (int k = 0; k < count; k += doubleWidth)
                V::storeAsFloat (h + k, V::ddiv (one, V::dadd (one, V::loadAsDouble (scratch + k))));

            for (int k = 0; k < count; k += width)
                storeCoefficients (c, k, V::load (g + k), V::load (h + k), r2At (k));
        }

        static void fixedCoefficients (const SuperSawKernel::ChunkSettings& s, int count, Coefficients& c) noexcept
        {
            for (int k = 0; k < count; k += width)
                storeCoefficients (c, k, V::set1 (s.g), V::set1 (s.h), V::set1 (s.r2));
        }

        /** One oscillator value per lane before the unison gain: the saw p / pi - 1, with
            "Shape" added with the saw's sign and the result limited to +-1. The sign is
            taken from the phase (p >= pi), which is exactly where the reference's
            (p + p) / 2 pi - 1 turns non-negative, so the square's edge falls on the
            reference's sample. Unshaped, the saw only ever needs its upper limit
            (phases from 0 up give saws from -1 up). */
        template <bool Unshaped>
        struct OscillatorValue
        {
            static constexpr bool sparse = false;

            vec inversePi, minusOne, one, pi, shapedAbove, shapedBelow;

            explicit OscillatorValue (float shape) noexcept
                : inversePi (V::set1 (1.0f / (6.2831855f * 0.5f))),
                  minusOne (V::set1 (-1.0f)),
                  one (V::set1 (1.0f)),
                  pi (V::set1 (6.2831855f * 0.5f)),
                  shapedAbove (V::set1 (shape - 1.0f)),
                  shapedBelow (V::set1 (-shape - 1.0f))
            {
            }

            /** The value at phase (radians, before it advances) of the lanes from offset,
                at sample of the chunk. */
            GLOAM_ALWAYS_INLINE vec operator() (vec phase, const SuperSawKernel::OscillatorLanes&, int /*offset*/,
                                                int /*sample*/) const noexcept
            {
                if constexpr (Unshaped)
                    return V::min (V::mulAdd (phase, inversePi, minusOne), one);

                const auto offset = V::select (V::greaterEqual (phase, pi), shapedAbove, shapedBelow);
                return V::min (V::max (V::mulAdd (phase, inversePi, offset), minusOne), one);
            }
        };

        /** The forms of the smooth oscillator's corrections (SmoothOscillator.h): the wrap
            alone, for "Shape" 0; one step polynomial for the nearer jump, with or without
            one ramp polynomial for the nearer kink, where SmoothOscillator::mergedFormsHold
            for the bank's fastest lane; else every corner on its own. The merged forms
            give the separate form's values bit for bit where they hold. */
        enum class Corners { wrap, merged, mergedWithKinks, separate };

        /** The plain value plus, for every corner of the ideal wave within two samples,
            the band-limited corner minus the plain one: SmoothOscillator::correction, lane
            by lane, from each lane's saw, its samples per unit of the saw (sawRate) and its
            kinks' slope. Fading, the corrections are weighted by the chunk's
            correctionWeight on each sample.

            The side of the flip that the plain value takes (phase >= pi) decides which
            side of each jump a sample is on, rather than the sign of the saw computed
            here, which may differ from it by a rounding next to the flip: what the
            correction adds on either side must match the plain value's jump exactly, while
            the rounding only moves the smooth curve by as much. */
        template <Corners corners, bool Fading>
        struct SmoothValue
        {
            static constexpr bool sparse = false;

            OscillatorValue<corners == Corners::wrap> plain;
            vec one, minusOne, two, half, minusHalf, minusZero, reach, minusTwo, h, twoH, flatStart;
            vec p[5], q[6];
            bool kinks;
            const float* weight;

            /** shape from 0 to 1; correctKinks for the separate form only (the merged forms
                know from their type); weights, while fading, for the chunk's samples. */
            SmoothValue (float shape, bool correctKinks, const float* weights) noexcept
                : plain (shape),
                  one (V::set1 (1.0f)),
                  minusOne (V::set1 (-1.0f)),
                  two (V::set1 (2.0f)),
                  half (V::set1 (0.5f)),
                  minusHalf (V::set1 (-0.5f)),
                  minusZero (V::set1 (-0.0f)),
                  reach (V::set1 (SmoothOscillator::halfWidth)),
                  minusTwo (V::set1 (-2.0f)),
                  h (V::set1 (shape)),
                  twoH (V::set1 (shape + shape)),
                  flatStart (V::set1 (1.0f - shape)),
                  kinks (correctKinks),
                  weight (weights)
            {
                for (int i = 0; i < 5; ++i)
                    p[i] = V::set1 (SmoothOscillator::p[i]);

                for (int i = 0; i < 6; ++i)
                    q[i] = V::set1 (SmoothOscillator::q[i]);
            }

            /** (J x) P(x) / x + k where |x| < reach, else 0: a jump of J at x samples. */
            GLOAM_ALWAYS_INLINE vec step (vec jump, vec x, vec k) const noexcept
            {
                const auto x2 = V::mul (x, x);
                auto poly = V::mulAdd (p[4], x2, p[3]);
                poly = V::mulAdd (poly, x2, p[2]);
                poly = V::mulAdd (poly, x2, p[1]);
                poly = V::mulAdd (poly, x2, p[0]);
                return V::keepWhere (V::less (V::bitAndNot (minusZero, x), reach), V::mulAdd (V::mul (jump, x), poly, k));
            }

            /** Q(x) where |x| < reach, else 0: a unit change of slope at x samples. */
            GLOAM_ALWAYS_INLINE vec ramp (vec x) const noexcept
            {
                const auto magnitude = V::bitAndNot (minusZero, x);
                const auto x2 = V::mul (x, x);
                auto poly = V::mulAdd (q[5], x2, q[4]);
                poly = V::mulAdd (poly, x2, q[3]);
                poly = V::mulAdd (poly, x2, q[2]);
                poly = V::mulAdd (poly, x2, q[1]);
                poly = V::mulAdd (poly, x2, q[0]);
                return V::keepWhere (V::less (magnitude, reach), V::mulAdd (minusHalf, magnitude, poly));
            }

            /** The corrections at phase for samples per unit of the saw rs and the kinks'
                slope (read only by the forms that correct the kinks). */
            GLOAM_ALWAYS_INLINE vec correction (vec phase, vec rs, const float* kinkSlope) const noexcept
            {
                const auto s = V::mulAdd (phase, plain.inversePi, minusOne);

                if constexpr (corners == Corners::wrap)
                {
                    // -2 at s = +-1: the plain sample has wrapped where s < 0.
                    const auto sigma = V::bitOr (one, V::bitAnd (s, minusZero));
                    return step (minusTwo, V::mul (V::sub (s, sigma), rs), V::bitXor (sigma, minusZero));
                }
                else
                {
                    const auto upper = V::greaterEqual (phase, plain.pi);
                    const auto flipped = V::keepWhere (upper, minusZero);   // -0 where s >= 0
                    const auto sigma = V::bitOr (one, V::keepUnless (upper, minusZero));

                    if constexpr (corners == Corners::separate)
                    {
                        // Wrap, -2 at s = +-1, taken where s < 0: k = -sigma. Flip, 2h at
                        // s = 0, taken where s >= 0: k = -h sigma.
                        auto c = V::add (step (minusTwo, V::mul (V::sub (s, sigma), rs), V::bitXor (sigma, minusZero)),
                                         step (twoH, V::mul (s, rs), V::bitXor (h, flipped)));

                        if (kinks)
                        {
                            // Each kink's nearest occurrence: its offset brought into -1 to 1.
                            auto fromRising = V::add (s, flatStart);
                            fromRising = V::sub (fromRising, V::keepWhere (V::greater (fromRising, one), two));
                            auto fromFalling = V::sub (s, flatStart);
                            fromFalling = V::add (fromFalling, V::keepWhere (V::less (fromFalling, minusOne), two));

                            const auto slope = V::load (kinkSlope);
                            const auto rising = V::mul (slope, ramp (V::mul (fromRising, rs)));
                            const auto falling = V::mul (V::bitXor (slope, minusZero), ramp (V::mul (fromFalling, rs)));
                            c = V::add (c, V::add (rising, falling));
                        }

                        return c;
                    }
                    else
                    {
                        // The nearer jump: the wrap where |s| > 1/2, else the flip.
                        const auto magnitude = V::bitAndNot (minusZero, s);
                        const auto nearWrap = V::greater (magnitude, half);
                        const auto x = V::mul (V::sub (s, V::keepWhere (nearWrap, sigma)), rs);
                        auto c = step (V::select (nearWrap, minusTwo, twoH), x, V::bitXor (V::select (nearWrap, one, h), flipped));

                        // The nearer kink lies on the side of s's sign, at |s| = 1 - h; the
                        // slope changes by -ds where s >= 0, +ds where s < 0.
                        if constexpr (corners == Corners::mergedWithKinks)
                        {
                            const auto slope = V::bitXor (V::load (kinkSlope), flipped);
                            c = V::mulAdd (slope, ramp (V::mul (V::sub (magnitude, flatStart), rs)), c);
                        }

                        return c;
                    }
                }
            }

            GLOAM_ALWAYS_INLINE vec operator() (vec phase, const SuperSawKernel::OscillatorLanes& lanes, int offset,
                                                int sample) const noexcept
            {
                auto c = correction (phase, V::load (lanes.sawRate + offset), lanes.kinkSlope + offset);

                if constexpr (Fading)
                    c = V::mul (c, V::set1 (weight[sample]));

                return V::add (plain (phase, lanes, offset, sample), c);
            }
        };

        /** The sparse form's scratch, given by the render call: the phases of one tile,
            register by register and sample by sample, and the marked lanes of each
            register. */
        struct SparseTile
        {
            alignas (64) float phases[(size_t) (maxGroups * width * width)];
            unsigned lanesNear[(size_t) maxGroups];
        };

        /** The smooth oscillator where every lane's period is long and its kinks go
            uncorrected. Then most of a lane's samples are out of every corner's reach:
            with periods of 100 to 400 samples (the voices' worst case), a lane needs a
            correction on 2 to 8 % of them, yet the lanes of a register, whose phases
            drift apart with their detune, between them need one on most samples; the
            dense forms would compute it for every lane and sample. So the bank runs the
            plain value and keeps the phases of each tile; markLanesNear marks, per
            register and tile, the lanes that come within reach of a jump (from the
            tile's first phase and the increment, with a sample to spare); and
            corrections() computes, for each marked lane alone, the jumps' correction on
            all of the tile's samples at once, from that lane's own phases, with the
            dense form's formula, and adds it, with the lane's gains, to the tile's sums.
            The phases are the plain path's own, so each jump falls on its sample. */
        template <bool Unshaped>
        struct SparseSmoothValue
        {
            static constexpr bool sparse = true;
            using Tile = SparseTile;

            SmoothValue<Unshaped ? Corners::wrap : Corners::merged, false> dense;
            vec twoPi, minusThree, pi;
            Tile& tile;

            SparseSmoothValue (float shape, Tile& scratch) noexcept
                : dense (shape, false, nullptr),
                  twoPi (V::set1 (6.2831855f)),
                  minusThree (V::set1 (-3.0f)),
                  pi (V::set1 (6.2831855f * 0.5f)),
                  tile (scratch)
            {
            }

            GLOAM_ALWAYS_INLINE vec operator() (vec phase, const SuperSawKernel::OscillatorLanes& lanes, int offset,
                                                int sample) const noexcept
            {
                return dense.plain (phase, lanes, offset, sample);
            }

            /** Marks the lanes of register group whose phase, from phase on over count
                samples (and a reach beyond either end), meets the wrap or the flip. */
            GLOAM_ALWAYS_INLINE void markLanesNear (int group, vec phase, vec increment, int count) const noexcept
            {
                const auto earliest = V::mulAdd (increment, minusThree, phase);
                const auto latest = V::mulAdd (increment, V::set1 ((float) (count + 2)), phase);
                auto near = V::maskBits (V::less (earliest, V::zero())) | V::maskBits (V::greater (latest, twoPi));

                if constexpr (! Unshaped)
                    near |= V::maskBits (V::less (earliest, pi)) & V::maskBits (V::greater (latest, pi));

                if (group >= maxGroups)
                    __builtin_unreachable();  // groups never exceed the bank; the compiler cannot see it

                tile.lanesNear[group] = near;
            }

            GLOAM_ALWAYS_INLINE void keepPhase (int group, int step, vec phase) const noexcept
            {
                V::store (tile.phases + (group * width + step) * width, phase);
            }

            /** The marked lanes' corrections over the tile's count samples, weighted by
                their gains, one vector per channel whose lane k is sample k. */
            GLOAM_ALWAYS_INLINE void corrections (const SuperSawKernel::OscillatorLanes& lanes, int groups, int count,
                                                  vec& left, vec& right) const noexcept
            {
                static constexpr float sampleIndex[16] { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
                static_assert (width <= 16);
                const auto inTile = V::less (V::loadu (sampleIndex), V::set1 ((float) count));
                left = right = V::zero();

                for (int group = 0; group < groups; ++group)
                {
                    for (auto near = tile.lanesNear[group]; near != 0; near &= near - 1)
                    {
                        const auto lane = __builtin_ctz (near);
                        const auto index = group * width + lane;
                        const auto phases = V::loadStrided (tile.phases + group * width * width + lane, width);
                        const auto c = V::keepWhere (inTile, dense.correction (phases, V::set1 (lanes.sawRate[index]), nullptr));
                        left = V::mulAdd (V::set1 (lanes.gainLeft[index]), c, left);
                        right = V::mulAdd (V::set1 (lanes.gainRight[index]), c, right);
                    }
                }
            }
        };

        /** count samples of the block of Block groups from group first on, summed
            over the block's oscillators into one vector per sample and channel (added
            to what earlier blocks left there unless First). The phases advance one
            sample at a time exactly as the reference adds them: the wrap decides where
            the saw jumps, and a wrap a sample early or late would be heard. */
        template <int Block, bool First, typename Value, typename Interleaved>
        GLOAM_ALWAYS_INLINE static void phaseBlock (SuperSawKernel::OscillatorLanes& lanes, const Value& value,
                                int first, int firstSample, int count, vec* sumLeft, vec* sumRight,
                                Interleaved& weave) noexcept
        {
            const auto twoPi = V::set1 (6.2831855f);
            vec phase[(size_t) Block];

            for (int b = 0; b < Block; ++b)
                phase[b] = V::load (lanes.phase + (first + b) * width);

            if constexpr (Value::sparse)
                for (int b = 0; b < Block; ++b)
                    value.markLanesNear (first + b, phase[b], V::load (lanes.increment + (first + b) * width), count);

            for (int step = 0; step < count; ++step)
            {
                vec left = First ? V::zero() : sumLeft[step];
                vec right = First ? V::zero() : sumRight[step];

                for (int b = 0; b < Block; ++b)
                {
                    const auto offset = (first + b) * width;
                    const auto increment = V::load (lanes.increment + offset);
                    const auto v = value (phase[b], lanes, offset, firstSample + step);

                    if constexpr (Value::sparse)
                        value.keepPhase (first + b, step, phase[b]);

                    if (First && b == 0)
                    {
                        left = V::mul (V::load (lanes.gainLeft + offset), v);
                        right = V::mul (V::load (lanes.gainRight + offset), v);
                    }
                    else
                    {
                        left = V::mulAdd (V::load (lanes.gainLeft + offset), v, left);
                        right = V::mulAdd (V::load (lanes.gainRight + offset), v, right);
                    }

                    phase[b] = V::advancePhase (phase[b], increment, twoPi);
                }

                sumLeft[step] = left;
                sumRight[step] = right;
                weave();
            }

            for (int b = 0; b < Block; ++b)
                V::store (lanes.phase + (first + b) * width, phase[b]);
        }

        template <bool First, typename Value, typename Interleaved>
        GLOAM_ALWAYS_INLINE static void phaseBlockOf (int size, SuperSawKernel::OscillatorLanes& lanes, const Value& value,
                                  int first, int firstSample, int count, vec* sumLeft, vec* sumRight,
                                  Interleaved& weave) noexcept
        {
            switch (size)
            {
                case 1:  phaseBlock<1, First> (lanes, value, first, firstSample, count, sumLeft, sumRight, weave); break;
                case 2:  phaseBlock<2, First> (lanes, value, first, firstSample, count, sumLeft, sumRight, weave); break;
                case 3:  phaseBlock<3, First> (lanes, value, first, firstSample, count, sumLeft, sumRight, weave); break;
                default: phaseBlock<4, First> (lanes, value, first, firstSample, count, sumLeft, sumRight, weave); break;
            }
        }

        /** Blocks of groups needed for a bank of the given groups. */
        static int blocksFor (int groups) noexcept { return (groups + maxBlock - 1) / maxBlock; }

        /** count (1 to width) samples of the unison bank into sumLeft and sumRight.
            weave() runs once per sample step of every block and once after the sums:
            the caller spreads its serial filter work over those calls, so that the two
            overlap in the processor. */
        template <typename Value, typename Interleaved>
        GLOAM_ALWAYS_INLINE static void bankTile (SuperSawKernel::OscillatorLanes& lanes, const Value& value,
                              int groups, int firstSample, int count, float* sumLeft, float* sumRight,
                              Interleaved& weave) noexcept
        {
            // One vector per sample and channel, its lanes the partial sums of the
            // oscillators in those lanes; reduced across the lanes once per tile.
            vec left[(size_t) width], right[(size_t) width];

            for (int first = 0; first < groups; first += maxBlock)
            {
                const auto size = std::min (maxBlock, groups - first);

                if (first == 0)
                    phaseBlockOf<true> (size, lanes, value, first, firstSample, count, left, right, weave);
                else
                    phaseBlockOf<false> (size, lanes, value, first, firstSample, count, left, right, weave);
            }

            for (int step = count; step < width; ++step)
                left[step] = right[step] = V::zero();

            if constexpr (Value::sparse)
            {
                vec correctionLeft, correctionRight;
                value.corrections (lanes, groups, count, correctionLeft, correctionRight);
                V::store (sumLeft, V::add (V::sumLanes (left), correctionLeft));
                V::store (sumRight, V::add (V::sumLanes (right), correctionRight));
            }
            else
            {
                V::store (sumLeft, V::sumLanes (left));
                V::store (sumRight, V::sumLanes (right));
            }

            weave();
        }

        /** The bank for numSamples into sumLeft and sumRight and, woven into it, the
            filter from those sums into lowLeft and lowRight. Everything it calls is
            inlined into it, so that the filter's memories stay in registers. */
        template <typename Value>
        static void bankAndFilter (SuperSawKernel::OscillatorLanes& lanes, SuperSawKernel::FilterMemory& memory,
                                   const Coefficients& c, const Value& value, int numOscillators, int numSamples,
                                   float* sumLeft, float* sumRight, float* lowLeft, float* lowRight) noexcept
        {
            auto s1 = V::qload (memory.s1);
            auto s2 = V::qload (memory.s2);

            // The framework's TPT state-variable low-pass, both channels in one register;
            // the memories take the same sums as the framework's with one dependent
            // operation fewer each.
            const auto filterSample = [&] (int k) GLOAM_ALWAYS_INLINE
            {
                const auto x = V::qpair (sumLeft + k, sumRight + k);
                const auto h = V::qbroadcast (c.h + k);
                const auto g = V::qbroadcast (c.g + k);
                const auto twoG = V::qbroadcast (c.twoG + k);
                const auto u = V::qmul (h, V::qsub (V::qnegMulAdd (V::qbroadcast (c.gPlusR2 + k), s1, x), s2));
                const auto yBP = V::qmulAdd (g, u, s1);
                const auto y = V::qmulAdd (g, yBP, s2);
                s2 = V::qmulAdd (twoG, yBP, s2);
                s1 = V::qmulAdd (twoG, u, s1);
                V::qstoreChannels (y, lowLeft + k, lowRight + k);
            };

            const auto groups = (numOscillators + width - 1) / width;
            int previousTile = 0, previousCount = 0;

            for (int tile = 0; tile < numSamples; tile += width)
            {
                const auto count = std::min (width, numSamples - tile);
                const auto slots = blocksFor (groups) * count + 1;

                // Each tile's bank runs with the previous tile's filter samples woven in,
                // at most one per slot, spread evenly.
                int credit = slots - 1, filtered = 0;

                const auto weave = [&]() GLOAM_ALWAYS_INLINE
                {
                    credit += previousCount;

                    if (credit >= slots && filtered < previousCount)
                    {
                        credit -= slots;
                        filterSample (previousTile + filtered++);
                    }
                };

                bankTile (lanes, value, groups, tile, count, sumLeft + tile, sumRight + tile, weave);

                while (filtered < previousCount)
                    filterSample (previousTile + filtered++);

                previousTile = tile;
                previousCount = count;
            }

            for (int i = 0; i < previousCount; ++i)
                filterSample (previousTile + i);

            V::qstore (memory.s1, s1);
            V::qstore (memory.s2, s2);
        }

        static float softClipScalar (float x) noexcept
        {
            const auto c = std::min (std::max (x, -1.0f), 1.0f);
            return c * (2.0f - (2.0f / 3.0f) * (c * c));
        }

        /** The sparse form serves banks whose periods are all of 32 samples or more (a
            rise of the saw of at most 1/16 a sample): at shorter periods too many
            samples need a correction for it to pay, while the merged formula it uses
            holds down to 8. */
        static constexpr float sparseLongestSawStep = 1.0f / 16.0f;

        static void render (SuperSawKernel::OscillatorLanes& lanes,
                            SuperSawKernel::FilterMemory& memory,
                            const SuperSawKernel::ChunkSettings& s,
                            const float* ampLevels,
                            const float* filterLevels,
                            float* left,
                            float* right,
                            int numSamples) noexcept
        {
            Coefficients c;
            alignas (64) float sumLeft[chunkSize], sumRight[chunkSize];
            alignas (64) float lowLeft[chunkSize], lowRight[chunkSize];

            // Whole registers: the envelope buffers hold chunkSize levels.
            const auto rounded = (numSamples + width - 1) / width * width;

            if (s.cutoffIsSwept || s.cutoffs != nullptr || s.r2s != nullptr)
                sweptCoefficients (s, filterLevels, rounded, c);
            else
                fixedCoefficients (s, rounded, c);

            const auto bank = [&] (const auto& value)
            {
                bankAndFilter (lanes, memory, c, value, s.numOscillators, numSamples, sumLeft, sumRight, lowLeft, lowRight);
            };

            if (! s.smooth && s.correctionWeight == nullptr)
            {
                if (s.shape == 0.0f)
                    bank (OscillatorValue<true> (0.0f));
                else
                    bank (OscillatorValue<false> (s.shape));
            }
            else
            {
                // The bank's fastest lane decides the form for all: what holds for it
                // holds for every slower lane, and no slower lane has its kinks weighted
                // where it has not.
                const auto h = std::min (std::max (s.shape, 0.0f), 1.0f);
                SmoothOscillator::Rate fastest;
                fastest.ds = lanes.fastestSawStep;
                fastest.kinkSlope = lanes.fastestKinkSlope;
                const auto kinks = SmoothOscillator::correctsKinks (h, fastest);

                if (s.correctionWeight != nullptr)
                    bank (SmoothValue<Corners::separate, true> (h, kinks, s.correctionWeight));
                else if (! kinks && fastest.ds <= sparseLongestSawStep)
                {
                    SparseTile scratch;

                    if (h == 0.0f)
                        bank (SparseSmoothValue<true> (h, scratch));
                    else
                        bank (SparseSmoothValue<false> (h, scratch));
                }
                else if (h == 0.0f)
                    bank (SmoothValue<Corners::wrap, false> (h, false, nullptr));
                else if (! SmoothOscillator::mergedFormsHold (h, fastest))
                    bank (SmoothValue<Corners::separate, false> (h, kinks, nullptr));
                else if (kinks)
                    bank (SmoothValue<Corners::mergedWithKinks, false> (h, true, nullptr));
                else
                    bank (SmoothValue<Corners::merged, false> (h, false, nullptr));
            }

            // Drive, cubic soft clipper 2 (c - c^3 / 3) of the input limited to +-1, the
            // velocity gain and the amplitude level, added into the output.
            const auto drive = V::set1 (s.drive);
            const auto driveAt = [&] (int k) { return s.drives != nullptr ? V::load (s.drives + k) : drive; };
            const auto minusOne = V::set1 (-1.0f);
            const auto one = V::set1 (1.0f);
            const auto two = V::set1 (2.0f);
            const auto minusTwoThirds = V::set1 (-2.0f / 3.0f);
            const auto gain = V::set1 (s.velocityGain);

            const auto stage = [&] (const float* lowPass, int k) noexcept
            {
                const auto clipped = V::min (V::max (V::mul (V::load (lowPass + k), driveAt (k)), minusOne), one);
                const auto y = V::mul (clipped, V::mulAdd (minusTwoThirds, V::mul (clipped, clipped), two));
                return V::mul (y, V::mul (gain, V::load (ampLevels + k)));
            };

            int k = 0;

            for (; k + width <= numSamples; k += width)
            {
                V::storeu (left + k, V::add (V::loadu (left + k), stage (lowLeft, k)));
                V::storeu (right + k, V::add (V::loadu (right + k), stage (lowRight, k)));
            }

            for (; k < numSamples; ++k)
            {
                const auto level = s.velocityGain * ampLevels[k];
                const auto sampleDrive = s.drives != nullptr ? s.drives[k] : s.drive;
                left[k] += softClipScalar (lowLeft[k] * sampleDrive) * level;
                right[k] += softClipScalar (lowRight[k] * sampleDrive) * level;
            }
        }
    };
}
