// The kernel, written once over a vector-operations type. Included by exactly one
// source file per instruction set, after that file has defined its operations struct
// V (and, for the newer sets, switched the target on), so each copy is compiled for
// its own set and stays private to its file. Nothing here names an instruction.
//
// What V provides:
//  - float vectors `vec` of `width` lanes: load, store (aligned), loadu, storeu, set1,
//    zero, add, sub, mul, div, mulAdd (a b + c, fused where the set has it), min, max;
//  - masks `mask`: greaterEqual, greater; select (m, a, b) takes a where m is set;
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
// A variant of the oscillator (another waveform, a correction near the wrap or the
// shape's sign flip) is another OscillatorValue: it sees each lane's phase and
// increment, and render chooses it per call as it chooses the unshaped saw. Written
// once here, it exists for every instruction set.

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
            phase chains hide each other's latency. */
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
            cancels, is too sensitive for float approximations of these two. */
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

            for (int k = 0; k < count; k += width)
                V::store (scratch + k, V::min (V::mul (V::load (scratch + k), cutoff), limit));

            const auto piOverRate = V::dset1 (3.141592653589793238 / s.sampleRate);

            for (int k = 0; k < count; k += doubleWidth)
                V::storeAsFloat (g + k, tan (V::dmul (piOverRate, V::loadAsDouble (scratch + k))));

            const auto r2 = V::set1 (s.r2);

            for (int k = 0; k < count; k += width)
            {
                const auto gk = V::load (g + k);
                V::store (scratch + k, V::add (V::mul (r2, gk), V::mul (gk, gk)));
            }

            const auto one = V::dset1 (1.0);

            for (int k = 0; k < count; k += doubleWidth)
                V::storeAsFloat (h + k, V::ddiv (one, V::dadd (one, V::loadAsDouble (scratch + k))));

            for (int k = 0; k < count; k += width)
                storeCoefficients (c, k, V::load (g + k), V::load (h + k), r2);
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

            /** The value at phase (radians, before it advances by increment). */
            GLOAM_ALWAYS_INLINE vec operator() (vec phase, vec /*increment*/) const noexcept
            {
                if constexpr (Unshaped)
                    return V::min (V::mulAdd (phase, inversePi, minusOne), one);

                const auto offset = V::select (V::greaterEqual (phase, pi), shapedAbove, shapedBelow);
                return V::min (V::max (V::mulAdd (phase, inversePi, offset), minusOne), one);
            }
        };

        /** count samples of the block of Block groups from group first on, summed
            over the block's oscillators into one vector per sample and channel (added
            to what earlier blocks left there unless First). The phases advance one
            sample at a time exactly as the reference adds them: the wrap decides where
            the saw jumps, and a wrap a sample early or late would be heard. */
        template <int Block, bool First, typename Value, typename Interleaved>
        GLOAM_ALWAYS_INLINE static void phaseBlock (SuperSawKernel::OscillatorLanes& lanes, const Value& value,
                                int first, int count, vec* sumLeft, vec* sumRight, Interleaved& weave) noexcept
        {
            const auto twoPi = V::set1 (6.2831855f);
            vec phase[(size_t) Block];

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
                    const auto v = value (phase[b], increment);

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
                                  int first, int count, vec* sumLeft, vec* sumRight, Interleaved& weave) noexcept
        {
            switch (size)
            {
                case 1:  phaseBlock<1, First> (lanes, value, first, count, sumLeft, sumRight, weave); break;
                case 2:  phaseBlock<2, First> (lanes, value, first, count, sumLeft, sumRight, weave); break;
                case 3:  phaseBlock<3, First> (lanes, value, first, count, sumLeft, sumRight, weave); break;
                default: phaseBlock<4, First> (lanes, value, first, count, sumLeft, sumRight, weave); break;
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
                              int groups, int count, float* sumLeft, float* sumRight, Interleaved& weave) noexcept
        {
            // One vector per sample and channel, its lanes the partial sums of the
            // oscillators in those lanes; reduced across the lanes once per tile.
            vec left[(size_t) width], right[(size_t) width];

            for (int first = 0; first < groups; first += maxBlock)
            {
                const auto size = std::min (maxBlock, groups - first);

                if (first == 0)
                    phaseBlockOf<true> (size, lanes, value, first, count, left, right, weave);
                else
                    phaseBlockOf<false> (size, lanes, value, first, count, left, right, weave);
            }

            for (int step = count; step < width; ++step)
                left[step] = right[step] = V::zero();

            V::store (sumLeft, V::sumLanes (left));
            V::store (sumRight, V::sumLanes (right));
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

                bankTile (lanes, value, groups, count, sumLeft + tile, sumRight + tile, weave);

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

            if (s.cutoffIsSwept)
                sweptCoefficients (s, filterLevels, rounded, c);
            else
                fixedCoefficients (s, rounded, c);

            if (s.shape == 0.0f)
                bankAndFilter (lanes, memory, c, OscillatorValue<true> (0.0f), s.numOscillators, numSamples,
                               sumLeft, sumRight, lowLeft, lowRight);
            else
                bankAndFilter (lanes, memory, c, OscillatorValue<false> (s.shape), s.numOscillators, numSamples,
                               sumLeft, sumRight, lowLeft, lowRight);

            // Drive, cubic soft clipper 2 (c - c^3 / 3) of the input limited to +-1, the
            // velocity gain and the amplitude level, added into the output.
            const auto drive = V::set1 (s.drive);
            const auto minusOne = V::set1 (-1.0f);
            const auto one = V::set1 (1.0f);
            const auto two = V::set1 (2.0f);
            const auto minusTwoThirds = V::set1 (-2.0f / 3.0f);
            const auto gain = V::set1 (s.velocityGain);

            const auto stage = [&] (const float* lowPass, int k) noexcept
            {
                const auto clipped = V::min (V::max (V::mul (V::load (lowPass + k), drive), minusOne), one);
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
                left[k] += softClipScalar (lowLeft[k] * s.drive) * level;
                right[k] += softClipScalar (lowRight[k] * s.drive) * level;
            }
        }
    };
}
