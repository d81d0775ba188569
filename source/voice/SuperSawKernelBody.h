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
//    qmul, qmulAdd (a b + c), qnegMulAdd (c - a b), qadd, qsub, qmin, qmax,
//    qstoreChannels (lanes 0 and 1).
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
            static constexpr bool events = false;
            static constexpr bool fading = false;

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

        /** The smooth oscillator's corrections (SmoothOscillator.h), computed corner by
            corner. The bank runs the plain values and keeps the phases of each tile; after
            the tile, every corner that one of its phase steps crosses adds its 12 samples
            of correction, weighted by the oscillator's gains, into the chunk's residual,
            one vector of table columns per tap vector. Corners that no step of the chunk
            crosses but that lie within reach of its edges (behind its first sample, ahead
            of its last) are found by running the phase back or on with the current
            increment, as the definition finds every corner, and add the part of their
            correction that falls inside the chunk: nothing is carried from one chunk to
            the next. The filter takes the plain sums plus the residual, weighted by the
            crossing's weights while the voice crosses between plain and smooth.

            Which step crosses a jump is read from the kept phases, so that a correction
            lands on the plain value's own side of the jump (a rounding next to it would
            otherwise leave a full jump uncorrected for a sample); where the corner is,
            within the step, is then the phase past it over the increment. Each lane's
            crossings are predicted from its first phase of the tile, which narrows the
            search to a step and its neighbours. Per register and tile the marks cost a
            few operations; a lane needs its corrections on about one tile in
            period / (tile width) of them, and then a dozen fused operations a corner. */
        static constexpr int tapVectors = (SmoothOscillator::taps + width - 1) / width;

        /** A chunk's residual per channel, from pad samples before the chunk to pad after
            it: whole tap vectors land there, and only the chunk's samples are read. */
        struct Residual
        {
            static constexpr int pad = 16;
            static constexpr int size = pad + chunkSize + pad;
            alignas (64) float left[size];
            alignas (64) float right[size];

            // A corner behind the chunk writes from 2 reach - 1 samples before it, one ahead
            // up to a whole tap vector past its end.
            static_assert (pad >= 2 * SmoothOscillator::reach - 1 && pad + 1 >= tapVectors * width);
        };

        /** The tables of SmoothOscillator.h laid out for tap vectors: row m holds the
            coefficients of (f - 1/2)^m for the taps, zero past the last. */
        struct TapTables
        {
            static constexpr auto row = (size_t) (tapVectors * width);
            alignas (64) float step[(size_t) SmoothOscillator::stepTerms][row] {};
            alignas (64) float ramp[(size_t) SmoothOscillator::rampTerms][row] {};

            TapTables() noexcept
            {
                for (size_t t = 0; t < (size_t) SmoothOscillator::taps; ++t)
                {
                    for (size_t m = 0; m < (size_t) SmoothOscillator::stepTerms; ++m)
                        step[m][t] = SmoothOscillator::stepTable[m][t];

                    for (size_t m = 0; m < (size_t) SmoothOscillator::rampTerms; ++m)
                        ramp[m][t] = SmoothOscillator::rampTable[m][t];
                }
            }
        };

        static const TapTables& tapTables() noexcept
        {
            static const TapTables tables;
            return tables;
        }

        /** Samples whose corners the smooth form finds at once: a few tiles, so that the
            search's fixed cost per register is paid once for all of them. */
        static constexpr int spanSamples = 32;
        static_assert (chunkSize % spanSamples == 0 && spanSamples % width == 0);

        /** What the smooth form keeps during a chunk: the phases of the current span,
            register by register and step by step (the span's first phase to the one after
            it), and the chunk's residual. */
        struct SmoothScratch
        {
            alignas (64) float phases[(size_t) (maxGroups * (spanSamples + 1) * width)];
            Residual residual;
        };

        template <bool Unshaped, bool Fading>
        struct SmoothEvents
        {
            static constexpr bool events = true;
            static constexpr bool fading = Fading;

            OscillatorValue<Unshaped> plain;
            float shape;
            bool kinks;
            const float* weight;
            SmoothScratch& scratch;
            const TapTables& tables;

            /** shape 0 to 1; correctKinks when some lane gets its kinks corrected; weights,
                while crossing, for the chunk's samples. */
            SmoothEvents (float h, bool correctKinks, const float* weights, SmoothScratch& scratchSpace) noexcept
                : plain (h), shape (h), kinks (correctKinks), weight (weights), scratch (scratchSpace),
                  tables (tapTables())
            {
                std::fill_n (scratch.residual.left, Residual::size, 0.0f);
                std::fill_n (scratch.residual.right, Residual::size, 0.0f);
            }

            GLOAM_ALWAYS_INLINE vec operator() (vec phase, const SuperSawKernel::OscillatorLanes& lanes, int offset,
                                                int sample) const noexcept
            {
                return plain (phase, lanes, offset, sample);
            }

            /** Where a tile keeps the phases of the register group from its first sample
                on: its register's step firstSample % spanSamples of the span, the next
                register's span (spanSamples + 1) steps further, and the phase after the
                tile count steps on (a tile never crosses a span's end, so that is the
                step the span's corners read as the one after it). */
            GLOAM_ALWAYS_INLINE float* keptPhases (int group, int firstSample) const noexcept
            {
                if (group >= maxGroups)
                    __builtin_unreachable();  // groups never exceed the bank; the compiler cannot see it

                return scratch.phases + (group * (spanSamples + 1) + firstSample % spanSamples) * width;
            }

            /** Adds a corner's correction: size times the table's taps at f, the first
                sample after the corner being k0 of the chunk. */
            template <size_t terms>
            GLOAM_ALWAYS_INLINE void emit (const float (&table)[terms][TapTables::row], int k0, float f, float size,
                                           float gainLeft, float gainRight) const noexcept
            {
                f = std::min (std::max (f, 0.0f), 1.0f);
                const auto u = V::set1 (f - 0.5f);
                const auto left = V::set1 (size * gainLeft);
                const auto right = V::set1 (size * gainRight);
                auto* l = scratch.residual.left + Residual::pad + k0 - SmoothOscillator::reach;
                auto* r = scratch.residual.right + Residual::pad + k0 - SmoothOscillator::reach;

                for (int v = 0; v < tapVectors; ++v)
                {
                    auto poly = V::load (table[terms - 1] + v * width);

                    for (auto m = (int) terms - 2; m >= 0; --m)
                        poly = V::mulAdd (poly, u, V::load (table[(size_t) m] + v * width));

                    V::storeu (l + v * width, V::mulAdd (left, poly, V::loadu (l + v * width)));
                    V::storeu (r + v * width, V::mulAdd (right, poly, V::loadu (r + v * width)));
                }
            }

            /** The step of a tile, near the predicted step t, that crosses a corner (the
                lane's kept phases phase[0] to phase[count]), or -1. */
            template <typename Crossed>
            GLOAM_ALWAYS_INLINE static int crossingStep (const float* phase, float t, int count, Crossed crossed) noexcept
            {
                const auto m = (int) t;
                const auto steps = [&] (int c) { return c >= 0 && c < count && crossed (phase[c * width], phase[(c + 1) * width]); };

                if (steps (m))
                    return m;

                if (steps (m - 1))
                    return m - 1;

                return steps (m + 1) ? m + 1 : -1;
            }

            /** Every crossing of one corner in a span, predicted from ahead (steps to the
                first, by lane of the bank) for the lanes in near (a bit per lane of the
                bank), corrected with size (or the lane's kink slope, negated when falling)
                once each. One loop over the whole bank, rather than one per register: its
                exit is what the branch predictor misses. */
            template <bool Ramp, typename Crossed, typename Past>
            GLOAM_ALWAYS_INLINE void cornerEvents (const SuperSawKernel::OscillatorLanes& lanes, unsigned long long near,
                                                   const float* ahead, int spanStart, int count, float size,
                                                   Crossed crossed, Past past) const noexcept
            {
                for (; near != 0; near &= near - 1)
                {
                    const auto index = __builtin_ctzll (near);
                    const auto* phase = scratch.phases + (index / width) * (spanSamples + 1) * width + index % width;
                    const auto samplesPerRadian = lanes.samplesPerRadian[index];
                    const auto period = SmoothOscillator::twoPi * samplesPerRadian;
                    const auto amount = Ramp ? size * lanes.kinkSlope[index] : size;
                    int last = -1;

                    for (auto t = ahead[index]; t < (float) count + 1.0f; t += period)
                    {
                        const auto c = crossingStep (phase, t, count, crossed);

                        if (c > last)
                        {
                            const auto& table = Ramp ? tables.ramp : tables.step;
                            emit (table, spanStart + c + 1, past (phase[(c + 1) * width]) * samplesPerRadian, amount,
                                  lanes.gainLeft[index], lanes.gainRight[index]);
                            last = c;
                        }
                    }
                }
            }

            /** The corners of the span whose first sample is spanStart: for the lanes whose
                prediction from the span's first phase puts a crossing in it, each crossing
                found on the kept phases. */
            GLOAM_ALWAYS_INLINE void spanEvents (const SuperSawKernel::OscillatorLanes& lanes, int groups, int spanStart,
                                                 int count) const noexcept
            {
                constexpr auto twoPi = SmoothOscillator::twoPi;
                constexpr auto pi = SmoothOscillator::pi;
                const auto limit = V::set1 ((float) count + 1.0f);
                const auto kinkRising = pi * shape, kinkFalling = pi * (2.0f - shape);
                alignas (64) float ahead[4][SuperSawKernel::maxOscillators];
                unsigned long long near[4] {};

                const auto to = [&] (vec first, float corner) GLOAM_ALWAYS_INLINE
                {
                    const auto d = V::sub (V::set1 (corner), first);
                    return V::add (d, V::keepWhere (V::less (d, V::zero()), V::set1 (twoPi)));
                };

                // Steps from the span's first phase to each corner, and the lanes it puts in
                // reach: the wrap, the flip, the two kinks.
                for (int group = 0; group < groups; ++group)
                {
                    const auto first = V::load (scratch.phases + group * (spanSamples + 1) * width);
                    const auto spr = V::load (lanes.samplesPerRadian + group * width);
                    const auto active = (unsigned long long) V::maskBits (V::greater (spr, V::zero()));
                    const auto shift = group * width;

                    const auto predict = [&] (int corner, vec radians, unsigned long long eligible) GLOAM_ALWAYS_INLINE
                    {
                        const auto steps = V::mul (radians, spr);
                        V::store (ahead[corner] + shift, steps);
                        near[corner] |= ((unsigned long long) V::maskBits (V::less (steps, limit)) & eligible) << shift;
                    };

                    predict (0, V::sub (V::set1 (twoPi), first), active);

                    if constexpr (! Unshaped)
                    {
                        predict (1, to (first, pi), active);

                        if (kinks)
                        {
                            const auto kinked = active & V::maskBits (V::greater (V::load (lanes.kinkSlope + shift), V::zero()));
                            predict (2, to (first, kinkRising), kinked);
                            predict (3, to (first, kinkFalling), kinked);
                        }
                    }
                }

                // The wrap: the step whose phase falls; the sample after it is the phase past
                // the corner.
                cornerEvents<false> (lanes, near[0], ahead[0], spanStart, count, -2.0f,
                                     [] (float a, float b) { return b < a; }, [] (float p) { return p; });

                if constexpr (! Unshaped)
                {
                    // The flip: the step from below pi to pi or above.
                    cornerEvents<false> (lanes, near[1], ahead[1], spanStart, count, shape + shape,
                                         [] (float a, float b) { return a < pi && b >= pi && b >= a; },
                                         [] (float p) { return p - pi; });

                    if (kinks)
                    {
                        for (int k = 0; k < 2; ++k)
                        {
                            const auto corner = k == 0 ? kinkRising : kinkFalling;
                            cornerEvents<true> (lanes, near[2 + k], ahead[2 + k], spanStart, count, k == 0 ? 1.0f : -1.0f,
                                                [corner] (float a, float b)
                                                {
                                                    return b >= a ? (a < corner && corner <= b) : (a < corner || corner <= b);
                                                },
                                                [corner] (float p) { return SmoothOscillator::since (p, corner); });
                        }
                    }
                }
            }

            /** The corners within reach of the chunk that none of its steps crosses: behind
                its first sample (start, from the phases before the bank runs) or ahead of
                sample numSamples - 1 (from the phases after it, numSamples being the
                first sample of the next chunk). */
            void edgeEvents (const SuperSawKernel::OscillatorLanes& lanes, int groups, bool start, int numSamples) const noexcept
            {
                constexpr auto twoPi = SmoothOscillator::twoPi;
                constexpr auto pi = SmoothOscillator::pi;
                constexpr auto reach = (float) SmoothOscillator::reach;
                const auto kinkRising = pi * shape, kinkFalling = pi * (2.0f - shape);

                // Behind the first sample it is the distance since the corner; ahead of the
                // chunk's end, the distance to it from the next chunk's first sample, which a
                // correction reaches one sample less far back into this one.
                const auto within = V::set1 (start ? reach : reach - 1.0f);

                const auto distance = [&] (vec phase, float corner) GLOAM_ALWAYS_INLINE
                {
                    const auto d = start ? V::sub (phase, V::set1 (corner)) : V::sub (V::set1 (corner), phase);
                    return V::add (d, V::keepWhere (V::less (d, V::zero()), V::set1 (twoPi)));
                };

                // Each corner's lanes in reach, over the whole bank (a superset of those its
                // loop below corrects: the same products, but ahead of the end a phase right
                // on the corner counts as 0 here and as a whole period there): the wrap, the
                // flip, the two kinks.
                unsigned long long near[4] {};

                for (int group = 0; group < groups; ++group)
                {
                    const auto phase = V::load (lanes.phase + group * width);
                    const auto spr = V::load (lanes.samplesPerRadian + group * width);
                    const auto active = (unsigned long long) V::maskBits (V::greater (spr, V::zero()));
                    const auto shift = group * width;

                    const auto mark = [&] (int corner, vec radians, unsigned long long eligible) GLOAM_ALWAYS_INLINE
                    {
                        near[corner] |= ((unsigned long long) V::maskBits (V::less (V::mul (radians, spr), within)) & eligible) << shift;
                    };

                    // The wrap's corner is at 2 pi, which the phase never passes: behind it is
                    // the phase itself, ahead of it 2 pi minus the phase.
                    mark (0, start ? phase : V::sub (V::set1 (twoPi), phase), active);

                    if constexpr (! Unshaped)
                    {
                        mark (1, distance (phase, pi), active);

                        if (kinks)
                        {
                            const auto kinked = active & V::maskBits (V::greater (V::load (lanes.kinkSlope + shift), V::zero()));
                            mark (2, distance (phase, kinkRising), kinked);
                            mark (3, distance (phase, kinkFalling), kinked);
                        }
                    }
                }

                // Every occurrence within reach of the corner radiansOf (the lane's phase)
                // away, for the lanes in mask: a jump (table step) or a change of slope (ramp)
                // of sizeOf (the lane). One loop over the whole bank a corner: its exit is
                // what the branch predictor misses.
                const auto correct = [&] (unsigned long long mask, auto radiansOf, const auto& table, auto sizeOf)
                {
                    for (; mask != 0; mask &= mask - 1)
                    {
                        const auto index = __builtin_ctzll (mask);
                        const auto samplesPerRadian = lanes.samplesPerRadian[index];
                        const auto period = twoPi * samplesPerRadian;
                        const auto gainLeft = lanes.gainLeft[index], gainRight = lanes.gainRight[index];
                        const auto limit = start ? reach : reach - 1.0f;
                        const auto size = sizeOf (index);

                        for (auto d = radiansOf (lanes.phase[index]) * samplesPerRadian; d < limit; d += period)
                        {
                            const auto whole = (float) (int) d;

                            // Behind: the first sample after the corner is -floor (d), at
                            // frac (d) past it. Ahead: numSamples + floor (d) + 1, at
                            // floor (d) + 1 - d past it.
                            if (start)
                                emit (table, -(int) d, d - whole, size, gainLeft, gainRight);
                            else
                                emit (table, numSamples + (int) d + 1, whole + 1.0f - d, size, gainLeft, gainRight);
                        }
                    }
                };

                correct (near[0], [start] (float p) { return start ? p : twoPi - p; }, tables.step, [] (int) { return -2.0f; });

                if constexpr (! Unshaped)
                {
                    const auto from = [start] (float corner)
                    {
                        return [start, corner] (float p)
                        {
                            return start ? SmoothOscillator::since (p, corner) : SmoothOscillator::until (corner, p);
                        };
                    };

                    const auto flip = shape + shape;
                    correct (near[1], from (pi), tables.step, [flip] (int) { return flip; });

                    if (kinks)
                    {
                        correct (near[2], from (kinkRising), tables.ramp, [&lanes] (int index) { return lanes.kinkSlope[index]; });
                        correct (near[3], from (kinkFalling), tables.ramp, [&lanes] (int index) { return -lanes.kinkSlope[index]; });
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
            constexpr int keptStride = (spanSamples + 1) * width;  // from one register's kept phases to the next's
            float* kept = nullptr;

            if constexpr (Value::events)
                kept = value.keptPhases (first, firstSample);

            for (int b = 0; b < Block; ++b)
                phase[b] = V::load (lanes.phase + (first + b) * width);

            for (int step = 0; step < count; ++step)
            {
                vec left = First ? V::zero() : sumLeft[step];
                vec right = First ? V::zero() : sumRight[step];

                for (int b = 0; b < Block; ++b)
                {
                    const auto offset = (first + b) * width;
                    const auto increment = V::load (lanes.increment + offset);
                    const auto v = value (phase[b], lanes, offset, firstSample + step);

                    if constexpr (Value::events)
                        V::store (kept + b * keptStride + step * width, phase[b]);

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
            {
                V::store (lanes.phase + (first + b) * width, phase[b]);

                if constexpr (Value::events)
                    V::store (kept + b * keptStride + count * width, phase[b]);
            }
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
                              int groups, int firstSample, int count, int numSamples, float* sumLeft, float* sumRight,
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

            V::store (sumLeft, V::sumLanes (left));
            V::store (sumRight, V::sumLanes (right));

            // The smooth oscillators' corners, a span at a time, once its last tile is done.
            if constexpr (Value::events)
                if (const auto end = firstSample + count; end % spanSamples == 0 || end == numSamples)
                {
                    const auto spanStart = (end - 1) / spanSamples * spanSamples;
                    value.spanEvents (lanes, groups, spanStart, end - spanStart);
                }

            weave();
        }

        /** The bank for numSamples into sumLeft and sumRight and, woven into it, the
            filter from those sums (plus the smooth oscillators' residual) into lowLeft
            and lowRight. Everything it calls is inlined into it, so that the filter's
            memories stay in registers. */
        template <typename Value, typename Stage>
        static void bankAndFilter (SuperSawKernel::OscillatorLanes& lanes, SuperSawKernel::FilterMemory& memory,
                                   const Coefficients& c, const Value& value, int numOscillators, int numSamples,
                                   float* sumLeft, float* sumRight, float* lowLeft, float* lowRight, Stage& stage) noexcept
        {
            auto s1 = V::qload (memory.s1);
            auto s2 = V::qload (memory.s2);

            // The framework's TPT state-variable low-pass, both channels in one register;
            // the memories take the same sums as the framework's with one dependent
            // operation fewer each.
            const auto filterSample = [&] (int k) GLOAM_ALWAYS_INLINE
            {
                auto x = V::qpair (sumLeft + k, sumRight + k);

                if constexpr (Value::events)
                {
                    const auto& residual = value.scratch.residual;
                    const auto r = V::qpair (residual.left + Residual::pad + k, residual.right + Residual::pad + k);
                    x = Value::fading ? V::qmulAdd (V::qbroadcast (value.weight + k), r, x) : V::qadd (x, r);
                }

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

            // Each tile's bank runs with filter samples of earlier tiles woven in: the
            // previous tile's for plain oscillators; for smooth ones, up to a tile's worth of
            // those whose residual no later corner can reach any more (a corner's correction
            // reaches reach - 1 samples back from the step that crosses it, and the corners
            // are found a span at a time).
            int unfiltered = 0, processed = 0;

            if constexpr (Value::events)
                value.edgeEvents (lanes, groups, true, numSamples);

            for (int tile = 0; tile < numSamples; tile += width)
            {
                const auto count = std::min (width, numSamples - tile);
                const auto slots = blocksFor (groups) * count + 1;
                const auto ready = Value::events ? std::max (0, processed + 1 - SmoothOscillator::reach) : tile;
                const auto due = Value::events ? std::min (ready - unfiltered, width) : ready - unfiltered;

                // At most one filter sample per slot, spread evenly.
                int credit = slots - 1, filtered = 0;

                const auto weave = [&]() GLOAM_ALWAYS_INLINE
                {
                    credit += due;

                    if (credit >= slots && filtered < due)
                    {
                        credit -= slots;
                        filterSample (unfiltered + filtered++);
                    }
                };

                bankTile (lanes, value, groups, tile, count, numSamples, sumLeft + tile, sumRight + tile, weave);

                while (filtered < due)
                    filterSample (unfiltered + filtered++);

                unfiltered += due;

                if (const auto end = tile + count; end % spanSamples == 0 || end == numSamples)
                    processed = end;
            }

            if constexpr (Value::events)
                value.edgeEvents (lanes, groups, false, numSamples);

            if constexpr (Stage::fused)
            {
                // The filter samples left for the end form one chain of dependent
                // operations: the stage's samples, whose inputs are ready, run beside them.
                int staged = 0;

                for (int k = unfiltered; k < numSamples; ++k)
                {
                    filterSample (k);
                    stage (staged++);
                }

                while (staged < numSamples)
                    stage (staged++);
            }
            else
            {
                for (int k = unfiltered; k < numSamples; ++k)
                    filterSample (k);
            }

            V::qstore (memory.s1, s1);
            V::qstore (memory.s2, s2);
        }

        /** OversampledClipper on four lanes, { left, right } of two sections side by side,
            so that both channels and both polyphase paths of a half-band filter run in one
            register: six registers of sections for the ten of each channel, and the four
            clipped samples at four times the rate in two registers. The sections'
            recurrences are rewritten so that one fused operation a sample stands between a
            section's memory and its next value (the look-ahead form; the same filter,
            rounded differently). The lanes:
              0 up:        path 0's first section (halfBand[0]) | path 1 (halfBand[1]);
              1 upLate:    path 0's second section (halfBand[2]) | unused;
              2 upTwice:   quarterBand[0] | quarterBand[1], each on both samples in turn;
              3 downTwice: quarterBand[1] | quarterBand[0], on the clipped samples;
              4 down:      halfBand[0] | halfBand[1];
              5 downLate:  halfBand[2] | unused.
            A lane marked unused runs a stable all-pass on what the other half holds and
            is never read. */
        struct PackedClipper
        {
            using wide = typename V::wide;

            wide x1[SuperSawKernel::ClipperMemory::sections], y1[SuperSawKernel::ClipperMemory::sections];
            wide halfBandEven, halfBandLate, quarter, quarterSquared, quarterRest, quarterSwapped, quarterSwappedSquared,
                 quarterSwappedRest, minusOne, one, two, half, minusTwoThirds;

            static wide constants (float lowPair, float highPair) noexcept
            {
                alignas (16) const float lanes[4] { lowPair, lowPair, highPair, highPair };
                return V::wload (lanes);
            }

            static wide constant (float x) noexcept { return constants (x, x); }

            explicit PackedClipper (const SuperSawKernel::ClipperMemory& memory) noexcept
            {
                for (int i = 0; i < SuperSawKernel::ClipperMemory::sections; ++i)
                {
                    x1[i] = V::wload (memory.x1[i]);
                    y1[i] = V::wload (memory.y1[i]);
                }

                const auto* a = OversampledClipper::halfBand;
                const auto* b = OversampledClipper::quarterBand;
                halfBandEven = constants (a[0], a[1]);
                halfBandLate = constant (a[2]);
                quarter = constants (b[0], b[1]);
                quarterSquared = constants (b[0] * b[0], b[1] * b[1]);
                quarterRest = constants (1.0f - b[0] * b[0], 1.0f - b[1] * b[1]);
                quarterSwapped = constants (b[1], b[0]);
                quarterSwappedSquared = constants (b[1] * b[1], b[0] * b[0]);
                quarterSwappedRest = constants (1.0f - b[1] * b[1], 1.0f - b[0] * b[0]);
                minusOne = constant (-1.0f);
                one = constant (1.0f);
                two = constant (2.0f);
                half = constant (0.5f);
                minusTwoThirds = constant (-2.0f / 3.0f);
            }

            void store (SuperSawKernel::ClipperMemory& memory) const noexcept
            {
                for (int i = 0; i < SuperSawKernel::ClipperMemory::sections; ++i)
                {
                    V::wstore (memory.x1[i], x1[i]);
                    V::wstore (memory.y1[i], y1[i]);
                }
            }

            GLOAM_ALWAYS_INLINE wide clip (wide x) const noexcept
            {
                const auto c = V::wmin (V::wmax (x, minusOne), one);
                return V::wmul (c, V::wmulAdd (minusTwoThirds, V::wmul (c, c), two));
            }

            /** OversampledClipper::prime on both channels of x, { left, right } twice. */
            void prime (wide x) noexcept
            {
                const auto clipped = clip (x);

                for (int i = 0; i < SuperSawKernel::ClipperMemory::sections; ++i)
                    x1[i] = y1[i] = i < 3 ? x : clipped;
            }

            /** Section i at the voice's rate: y = (x1 + a x) - a y1. */
            GLOAM_ALWAYS_INLINE wide run (int i, wide a, wide x) noexcept
            {
                const auto y = V::wnegMulAdd (a, y1[i], V::wmulAdd (a, x, x1[i]));
                x1[i] = x;
                y1[i] = y;
                return y;
            }

            /** Section i at twice the rate, two inputs in turn:
                y0 = (x1 + a x0) - a y1, y1' = a^2 y1 + (x0 (1 - a^2) + a x1' - a x1). */
            GLOAM_ALWAYS_INLINE void runTwice (int i, wide a, wide aSquared, wide oneLessASquared, wide first, wide second,
                                               wide& outFirst, wide& outSecond) noexcept
            {
                outFirst = V::wnegMulAdd (a, y1[i], V::wmulAdd (a, first, x1[i]));
                const auto offChain = V::wnegMulAdd (a, x1[i], V::wmulAdd (a, second, V::wmul (oneLessASquared, first)));
                outSecond = V::wmulAdd (aSquared, y1[i], offChain);
                x1[i] = second;
                y1[i] = outSecond;
            }

            /** The first half of OversampledClipper::process: the driven input x, { left,
                right } twice, up to four times the rate, { a, b } then { c, d } into
                quartet's eight floats. */
            GLOAM_ALWAYS_INLINE void up (wide x, float* quartet) noexcept
            {
                // Up to twice the rate: { early, late }.
                const auto even = run (0, halfBandEven, x);
                const auto paths = V::wjoin (run (1, halfBandLate, even), even);

                // Up to four times: { a, b } from the early sample, { c, d } from the late.
                wide ab, cd;
                runTwice (2, quarter, quarterSquared, quarterRest, V::wlowTwice (paths), V::whighTwice (paths), ab, cd);
                V::wstore (quartet, ab);
                V::wstore (quartet + 4, cd);
            }

            /** The second half: quartet's samples, clipped, down to the voice's rate; the
                output in lanes 0 and 1. */
            GLOAM_ALWAYS_INLINE wide down (const float* quartet) noexcept
            {
                // { da, db } and { dc, dd }, the halves of each summed.
                wide dab, dcd;
                runTwice (3, quarterSwapped, quarterSwappedSquared, quarterSwappedRest, V::wload (quartet),
                          V::wload (quartet + 4), dab, dcd);
                const auto first = V::wadd (dab, V::wswapHalves (dab));
                const auto second = V::wadd (dcd, V::wswapHalves (dcd));

                // { second, first } through the two paths, the later one's second section after.
                const auto downEven = run (4, halfBandEven, V::wmul (half, V::wjoin (second, first)));
                return V::wmul (half, V::wadd (run (5, halfBandLate, downEven), V::wswapHalves (downEven)));
            }
        };

        /** No stage inside the bank's loop: the plain stage runs after it, vectorised. */
        struct NoStage
        {
            static constexpr bool fused = false;
            void operator() (int) noexcept {}
        };

        /** The stage with smooth oscillators: the drive and the clipper four times
            oversampled (OversampledClipper.h); while the voice crosses between plain and
            smooth, the plain clipper's output and the oversampled one's weighted by the
            crossing's weights. In three passes over the chunk, so that only the all-pass
            sections' memories chain one sample to the next: up to four times the rate
            (sample by sample beside the filter's last samples in bankAndFilter, where
            V::fuseSmoothStage), the clipper on whole registers of those samples, and down
            again. The output replaces the input in lowLeft and lowRight. */
        struct SmoothStage
        {
            static constexpr bool fused = V::fuseSmoothStage;

            SuperSawKernel::ClipperMemory& memory;
            const SuperSawKernel::ChunkSettings& s;
            float* lowLeft;
            float* lowRight;
            PackedClipper clipper;
            typename V::wide drive;
            bool primed;
            alignas (64) float quartets[chunkSize * 8];  // per sample { a, b, c, d } of both channels

            SmoothStage (SuperSawKernel::ClipperMemory& clipperMemory, const SuperSawKernel::ChunkSettings& settings,
                         float* lowPassLeft, float* lowPassRight) noexcept
                : memory (clipperMemory), s (settings), lowLeft (lowPassLeft), lowRight (lowPassRight),
                  clipper (clipperMemory), drive (PackedClipper::constant (settings.drive)),
                  primed (clipperMemory.primed)
            {
            }

            GLOAM_ALWAYS_INLINE typename V::wide input (int k) const noexcept
            {
                return V::wmul (V::wpair (lowLeft + k, lowRight + k),
                                s.drives != nullptr ? PackedClipper::constant (s.drives[k]) : drive);
            }

            /** Sample k up to four times the rate, once the filter has given it. */
            GLOAM_ALWAYS_INLINE void operator() (int k) noexcept
            {
                const auto x = input (k);

                if (! primed)
                {
                    clipper.prime (x);
                    primed = true;
                }

                clipper.up (x, quartets + 8 * k);
            }

            /** The rest, after the chunk's last sample has gone up. */
            void finish (int numSamples) noexcept
            {
                // The clipper 2 (c - c^3 / 3) of c limited to +-1, on whole registers; the
                // lanes past the chunk's are set first.
                const auto count = 8 * numSamples;
                const auto rounded = (count + width - 1) / width * width;
                std::fill (quartets + count, quartets + rounded, 0.0f);
                const auto minusOne = V::set1 (-1.0f), one = V::set1 (1.0f), two = V::set1 (2.0f);
                const auto minusTwoThirds = V::set1 (-2.0f / 3.0f);

                for (int i = 0; i < rounded; i += width)
                {
                    const auto c = V::min (V::max (V::load (quartets + i), minusOne), one);
                    V::store (quartets + i, V::mul (c, V::mulAdd (minusTwoThirds, V::mul (c, c), two)));
                }

                for (int k = 0; k < numSamples; ++k)
                {
                    auto y = clipper.down (quartets + 8 * k);

                    if (s.correctionWeight != nullptr)
                    {
                        const auto plain = clipper.clip (input (k));
                        y = V::wmulAdd (PackedClipper::constant (s.correctionWeight[k]), V::wsub (y, plain), plain);
                    }

                    V::wstoreChannels (y, lowLeft + k, lowRight + k);
                }

                clipper.store (memory);

                // Crossed back to plain: cold from here on, primed again at the next crossing.
                memory.primed = primed && ! (s.correctionWeight != nullptr && ! s.smooth && s.correctionWeight[numSamples - 1] == 0.0f);
            }
        };

        static float softClipScalar (float x) noexcept
        {
            const auto c = std::min (std::max (x, -1.0f), 1.0f);
            return c * (2.0f - (2.0f / 3.0f) * (c * c));
        }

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

            const auto bank = [&] (const auto& value, auto& stage)
            {
                bankAndFilter (lanes, memory, c, value, s.numOscillators, numSamples, sumLeft, sumRight, lowLeft, lowRight,
                               stage);
            };

            if (! s.smooth && s.correctionWeight == nullptr)
            {
                NoStage none;

                if (s.shape == 0.0f)
                    bank (OscillatorValue<true> (0.0f), none);
                else
                    bank (OscillatorValue<false> (s.shape), none);
            }
            else
            {
                // The fastest lane has the largest kink weight: when it gets none, no lane does.
                const auto h = std::min (std::max (s.shape, 0.0f), 1.0f);
                const auto kinks = SmoothOscillator::hasKinks (h) && lanes.fastestKinkSlope > 0.0f;
                const auto* weights = s.correctionWeight;
                SmoothScratch scratch;
                SmoothStage stage (memory.clipper, s, lowLeft, lowRight);

                if (h == 0.0f)
                {
                    if (weights != nullptr)
                        bank (SmoothEvents<true, true> (h, false, weights, scratch), stage);
                    else
                        bank (SmoothEvents<true, false> (h, false, nullptr, scratch), stage);
                }
                else if (weights != nullptr)
                    bank (SmoothEvents<false, true> (h, kinks, weights, scratch), stage);
                else
                    bank (SmoothEvents<false, false> (h, kinks, nullptr, scratch), stage);

                if constexpr (! SmoothStage::fused)
                    for (int k = 0; k < numSamples; ++k)
                        stage (k);

                stage.finish (numSamples);

                // The velocity gain and the amplitude level, added into the output.
                const auto gain = V::set1 (s.velocityGain);
                int k = 0;

                for (; k + width <= numSamples; k += width)
                {
                    const auto level = V::mul (gain, V::load (ampLevels + k));
                    V::storeu (left + k, V::add (V::loadu (left + k), V::mul (V::load (lowLeft + k), level)));
                    V::storeu (right + k, V::add (V::loadu (right + k), V::mul (V::load (lowRight + k), level)));
                }

                for (; k < numSamples; ++k)
                {
                    const auto level = s.velocityGain * ampLevels[k];
                    left[k] += lowLeft[k] * level;
                    right[k] += lowRight[k] * level;
                }

                return;
            }

            // Playing plain, the oversampled clipper stands still and goes cold.
            memory.clipper.primed = false;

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
