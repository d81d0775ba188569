// The kernel, written once over a vector type. Included by exactly one source file
// per instruction set, after that file has defined its operations struct V (and,
// for AVX2, switched the target on), so each copy is compiled for its own set and
// stays private to its file.
//
// Float operations, `width` lanes: load, store, set1, zero, add, sub, mul, min,
// bitAnd, bitAndNot (~a & b), bitOr, greaterPositive (a > b for non-negative
// floats), quotient (a / b correctly rounded), transpose (width registers). Double operations, `doubleWidth` lanes: dset1, dadd, dsub, dmul, ddiv,
// dmulAdd (a b + c, rounding once or twice), dmin, dmax, dlessEqual, dselect,
// dround, dexp2OfIntegral, loadAsDouble (floats widened), storeAsFloat (rounded).
//
// Every float operation that shapes the sound is the reference's own operation in
// the reference's order, so that the fast engine differs from it only where the
// library's pow and tan are replaced (by double-precision approximations rounded
// to float, which agree with them but for a rare last bit).

namespace
{
    template <typename V>
    struct KernelBody
    {
        using vec = typename V::vec;
        using dvec = typename V::dvec;
        static constexpr int width = V::width;
        static constexpr int doubleWidth = V::doubleWidth;

        static_assert (SuperSawKernel::chunkSize % (2 * width) == 0);
        static_assert (SuperSawKernel::maxOscillators % width == 0);

        // 2^y: 2^n exactly times the Taylor series of 2^f to degree 12 for
        // f = y - n in [-0.5, 0.5], relative error below 2e-16.
        static dvec exp2 (dvec y) noexcept
        {
            y = V::dmin (V::dmax (y, V::dset1 (-1000.0)), V::dset1 (1000.0));
            const auto n = V::dround (y);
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

        // tan x for x in (0, pi/2): the [9/8] Pade approximant of tan (Lambert's
        // continued fraction), relative error below 5e-16 on [0, pi/4]; above pi/4
        // as 1 / tan (pi/2 - x), whose argument is exact to a rounding.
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

        /** The framework filter's g, g + R2 and h for the swept cutoff
            min (limit, cutoff x 2^(octaves x e)) of every sample, computed in its order:
            the power and the tangent in double precision, rounded to float. */
        static void sweptCoefficients (const SuperSawKernel::ChunkSettings& s,
                                       const float* filterLevels, int count,
                                       float* g, float* gPlusR2, float* h) noexcept
        {
            using SuperSawKernel::chunkSize;
            alignas (32) float scratch[chunkSize];

            // Whole registers: the envelope buffers hold chunkSize levels.
            count = (count + width - 1) / width * width;

            for (int k = 0; k < count; ++k)
                scratch[k] = s.sweepOctaves * filterLevels[k];

            for (int k = 0; k < count; k += doubleWidth)
                V::storeAsFloat (scratch + k, exp2 (V::loadAsDouble (scratch + k)));

            for (int k = 0; k < count; ++k)
                scratch[k] = std::min (scratch[k] * s.cutoffHz, s.cutoffLimitHz);

            const auto pi = V::dset1 (3.141592653589793238);
            const auto sampleRate = V::dset1 (s.sampleRate);

            for (int k = 0; k < count; k += doubleWidth)
                V::storeAsFloat (g + k, tan (V::ddiv (V::dmul (pi, V::loadAsDouble (scratch + k)), sampleRate)));

            const auto r2 = s.r2;

            for (int k = 0; k < count; ++k)
            {
                gPlusR2[k] = g[k] + r2;
                const auto r2g = r2 * g[k];
                const auto gg = g[k] * g[k];
                h[k] = (float) (1.0 / (1.0 + (double) r2g + (double) gg));
            }
        }

        /** Samples per tile: two registers' worth, so that the two halves' summation
            chains, serial by nature, run side by side. */
        static constexpr int tileSamples = 2 * width;

        /** Groups of oscillators whose phases stay in registers through a tile. */
        static constexpr int maxBlock = 4;

        /** How often oscillatorTile calls weave() for a bank of the given groups. */
        static int weaveSlots (int groups) noexcept
        {
            return (groups + maxBlock - 1) / maxBlock * tileSamples + 2 * groups;
        }

        /** Block groups from first on: count samples, then zeros up to tileSamples.
            Unshaped: "Shape" is 0, where the reference's s + copysign (0, s) is s and
            its limit to [-1, 1] only ever cuts above (s >= -1 for every phase from 0
            up), so the saw limited to 1 is the same value. */
        template <int Block, bool Unshaped, typename Values, typename Interleaved>
        static void phaseBlock (SuperSawKernel::OscillatorLanes& lanes,
                                const SuperSawKernel::ChunkSettings& s,
                                int first, int count, Values& values, Interleaved& weave) noexcept
        {
            const auto pi = V::set1 (6.2831855f * 0.5f);
            const auto twoPi = V::set1 (6.2831855f);
            const auto one = V::set1 (1.0f);
            const auto signBit = V::set1 (-0.0f);
            const auto shapeMagnitude = V::set1 (std::abs (s.shape));

            vec phase[(size_t) Block];

            for (int b = 0; b < Block; ++b)
                phase[b] = V::load (lanes.phase + (first + b) * width);

            for (int step = 0; step < count; ++step)
            {
                for (int b = 0; b < Block; ++b)
                {
                    // (p + p) / 2 pi - 1, the halving of both sides being exact.
                    const auto saw = V::sub (V::quotient (phase[b], pi), one);

                    // Limited s + copysign (shape, s), as |s| + |shape| limited to 1 with
                    // the sign of s: rounding is symmetric in sign, so this is the same.
                    if constexpr (Unshaped)
                    {
                        V::store (values[first + b][step], V::min (saw, one));
                    }
                    else
                    {
                        const auto magnitude = V::min (V::add (V::bitAndNot (signBit, saw), shapeMagnitude), one);
                        V::store (values[first + b][step], V::bitOr (magnitude, V::bitAnd (saw, signBit)));
                    }

                    const auto advanced = V::add (phase[b], V::load (lanes.increment + (first + b) * width));
                    phase[b] = V::sub (advanced, V::bitAnd (V::greaterPositive (advanced, twoPi), twoPi));
                }

                weave();
            }

            for (int step = count; step < tileSamples; ++step)
            {
                for (int b = 0; b < Block; ++b)
                    V::store (values[first + b][step], V::zero());

                weave();
            }

            for (int b = 0; b < Block; ++b)
                V::store (lanes.phase + (first + b) * width, phase[b]);
        }

        template <bool Unshaped, typename Values, typename Interleaved>
        static void phaseBlocks (SuperSawKernel::OscillatorLanes& lanes,
                                 const SuperSawKernel::ChunkSettings& s,
                                 int groups, int count, Values& values, Interleaved& weave) noexcept
        {
            for (int first = 0; first < groups; first += maxBlock)
            {
                switch (std::min (maxBlock, groups - first))
                {
                    case 1: phaseBlock<1, Unshaped> (lanes, s, first, count, values, weave); break;
                    case 2: phaseBlock<2, Unshaped> (lanes, s, first, count, values, weave); break;
                    case 3: phaseBlock<3, Unshaped> (lanes, s, first, count, values, weave); break;
                    default: phaseBlock<4, Unshaped> (lanes, s, first, count, values, weave); break;
                }
            }
        }

        /** count (1 to tileSamples) samples of the unison bank: left and right sums
            with one sample per lane, each summed over the oscillators in index order.
            weave() runs once per slot of independent work (weaveSlots of them: each
            sample step of each block of groups, then each transposed block of the
            summation): the caller's
            serial filter work is spread over those slots, so that the two overlap in
            the processor. */
        template <typename Interleaved>
        static void oscillatorTile (SuperSawKernel::OscillatorLanes& lanes,
                                    const SuperSawKernel::ChunkSettings& s,
                                    int count, float* sumLeft, float* sumRight,
                                    Interleaved&& weave) noexcept
        {
            constexpr int maxGroups = SuperSawKernel::maxOscillators / width;
            const auto groups = (s.numOscillators + width - 1) / width;

            const auto unisonGain = V::set1 (s.unisonGain);

            // values[group][sample]. Groups advance in blocks held in registers, every
            // group of a block one sample before any the next, so that their phase
            // chains run side by side without a round trip through memory.
            alignas (32) float values[(size_t) maxGroups][(size_t) tileSamples][(size_t) width];

            if (s.shape == 0.0f)
                phaseBlocks<true> (lanes, s, groups, count, values, weave);
            else
                phaseBlocks<false> (lanes, s, groups, count, values, weave);

            vec left[2] { V::zero(), V::zero() };
            vec right[2] { V::zero(), V::zero() };

            for (int j = 0; j < groups; ++j)
            {
                for (int half = 0; half < 2; ++half)
                {
                    // One oscillator per register, its samples across the lanes.
                    vec oscillator[(size_t) width];

                    for (int i = 0; i < width; ++i)
                        oscillator[i] = V::load (values[j][half * width + i]);

                    V::transpose (oscillator);

                    for (int i = 0; i < width; ++i)
                    {
                        const auto gv = V::mul (unisonGain, oscillator[i]);
                        left[half] = V::add (left[half], V::mul (V::set1 (lanes.oneMinusPanWeight[j * width + i]), gv));
                        right[half] = V::add (right[half], V::mul (gv, V::set1 (lanes.panWeight[j * width + i])));
                    }

                    weave();
                }
            }

            for (int half = 0; half < 2; ++half)
            {
                V::store (sumLeft + half * width, left[half]);
                V::store (sumRight + half * width, right[half]);
            }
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
            using SuperSawKernel::chunkSize;

            alignas (32) float g[chunkSize], gPlusR2[chunkSize], h[chunkSize];
            alignas (32) float sumLeft[chunkSize], sumRight[chunkSize];
            alignas (32) float lowPass[2 * chunkSize + 4];

            if (s.cutoffIsSwept)
            {
                sweptCoefficients (s, filterLevels, numSamples, g, gPlusR2, h);
            }
            else
            {
                for (int k = 0; k < numSamples; ++k)
                {
                    g[k] = s.g;
                    gPlusR2[k] = s.gPlusR2;
                    h[k] = s.h;
                }
            }

            auto s1 = _mm_load_ps (memory.s1);
            auto s2 = _mm_load_ps (memory.s2);

            // The framework's TPT state-variable low-pass in its own order, both
            // channels in one register.
            const auto filterSample = [&] (int k) noexcept
            {
                const auto x = _mm_unpacklo_ps (_mm_load1_ps (sumLeft + k), _mm_load1_ps (sumRight + k));
                const auto gk = _mm_load1_ps (g + k);
                const auto yHP = _mm_mul_ps (_mm_load1_ps (h + k),
                                             _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (s1, _mm_load1_ps (gPlusR2 + k))), s2));
                const auto yBP = _mm_add_ps (_mm_mul_ps (yHP, gk), s1);
                s1 = _mm_add_ps (_mm_mul_ps (yHP, gk), yBP);
                const auto yLP = _mm_add_ps (_mm_mul_ps (yBP, gk), s2);
                s2 = _mm_add_ps (_mm_mul_ps (yBP, gk), yLP);

                _mm_storel_pi (reinterpret_cast<__m64*> (lowPass + 2 * k), yLP);
            };

            // Each tile's bank runs with the previous tile's filter samples woven in,
            // spread evenly over its slots.
            const auto groups = (s.numOscillators + width - 1) / width;
            const auto slots = weaveSlots (groups);
            int previousTile = 0, previousCount = 0;

            for (int tile = 0; tile < numSamples; tile += tileSamples)
            {
                const auto count = std::min (tileSamples, numSamples - tile);

                // There are more slots than samples: at most one sample per slot, the
                // last one by the last slot.
                int credit = slots - 1, filtered = 0;

                oscillatorTile (lanes, s, count, sumLeft + tile, sumRight + tile, [&]() noexcept
                {
                    credit += previousCount;

                    if (credit >= slots)
                    {
                        credit -= slots;
                        filterSample (previousTile + filtered++);
                    }
                });

                previousTile = tile;
                previousCount = count;
            }

            for (int i = 0; i < previousCount; ++i)
                filterSample (previousTile + i);

            _mm_store_ps (memory.s1, s1);
            _mm_store_ps (memory.s2, s2);

            for (int i = 2 * numSamples; i < 2 * numSamples + 4; ++i)
                lowPass[i] = 0.0f;

            // Drive and cubic soft clipper on both channels, two samples per register.
            const auto drive = _mm_set1_ps (s.drive);
            const auto one4 = _mm_set1_ps (1.0f);
            const auto minusOne4 = _mm_set1_ps (-1.0f);
            const auto two4 = _mm_set1_ps (2.0f);
            const auto three4 = _mm_set1_ps (3.0f);
            const auto limit4 = _mm_set1_ps (4.0f / 3.0f);
            const auto minusLimit4 = _mm_set1_ps (-4.0f / 3.0f);

            for (int i = 0; i < 2 * numSamples; i += 4)
            {
                const auto x = _mm_mul_ps (_mm_load_ps (lowPass + i), drive);
                const auto c = _mm_min_ps (_mm_max_ps (x, minusOne4), one4);
                const auto cubic = _mm_mul_ps (two4, _mm_sub_ps (c, _mm_div_ps (_mm_mul_ps (_mm_mul_ps (c, c), c), three4)));
                const auto above = _mm_cmpgt_ps (x, one4);
                const auto below = _mm_cmplt_ps (x, minusOne4);
                auto y = _mm_or_ps (_mm_and_ps (above, limit4), _mm_andnot_ps (above, cubic));
                y = _mm_or_ps (_mm_and_ps (below, minusLimit4), _mm_andnot_ps (below, y));
                _mm_store_ps (lowPass + i, y);
            }

            const auto gain = s.velocityGain;

            for (int k = 0; k < numSamples; ++k)
            {
                left[k] += lowPass[2 * k] * gain * ampLevels[k];
                right[k] += lowPass[2 * k + 1] * gain * ampLevels[k];
            }
        }
    };
}
