// The three effects as a listener hears them.

#include "effects/GloamReverb.h"
#include "effects/Phaser.h"
#include "effects/StereoDelay.h"
#include "processor/GloamAudioProcessor.h"

#include "effects/PhaserLfoAdvance.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
    // The expected sample positions depend on this rate: 100 ms are 4410 samples and 50 ms are
    // 2205, whole numbers, so those echoes land on a single sample.
    constexpr double sampleRate = 44100.0;

    juce::dsp::ProcessSpec stereoSpec (int blockSize = 512) { return { sampleRate, (juce::uint32) blockSize, 2 }; }

    // Runs the effect in place over the buffer in consecutive pieces of blockSize samples, the
    // last one shorter if the length does not divide evenly. Blocks longer than the effect was
    // prepared for are passed on as they are.
    void process (juce::dsp::ProcessorBase& effect, juce::AudioBuffer<float>& buffer, int blockSize = 512)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            // The block refers to the buffer's own samples, so what the effect writes ends up in
            // the buffer without a copy back.
            juce::dsp::AudioBlock<float> block (buffer);
            auto piece = block.getSubBlock ((size_t) start, (size_t) juce::jmin (blockSize, buffer.getNumSamples() - start));
            effect.process (juce::dsp::ProcessContextReplacing<float> (piece));
        }
    }

    // Uniform noise in [-1, 1), the same on every run for a given seed. The channels are drawn one
    // after the other from one generator, so they differ and a mix-up of channels would show.
    juce::AudioBuffer<float> noise (int channels, int numSamples, int seed = 1)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (channels, numSamples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        return buffer;
    }

    juce::AudioBuffer<float> impulse (int channels, int numSamples, int at = 0)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        // A new AudioBuffer's contents are undefined, so without clear() there could be more than
        // the one impulse.
        buffer.clear();
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, at, 1.0f);
        return buffer;
    }

    /** Centre of mass of |x| over [from, to): where an interpolated echo lies, in samples. */
    double centroid (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
    {
        // Linear interpolation splits an echo over two neighbouring samples. One due at 16537.5
        // leaves half on 16537 and half on 16538, and the weighted mean gives 16537.5 back.
        double weighted = 0.0, total = 0.0;
        for (int i = from; i < to; ++i)
        {
            const auto magnitude = std::abs ((double) buffer.getSample (channel, i));
            weighted += magnitude * i;
            total += magnitude;
        }
        // Silence has no centre; -1 avoids dividing by zero and cannot be mistaken for a position.
        return total > 0.0 ? weighted / total : -1.0;
    }

    /** A delay that has already glided onto its target time. */
    struct SettledDelay
    {
        explicit SettledDelay (float timeMs, float feedback, float mix = 1.0f, int channels = 2)
        {
            delay.parameterChanged ("DelayTime", timeMs);
            delay.parameterChanged ("DelayFeedback", feedback);
            delay.parameterChanged ("DelayMix", mix);
            delay.prepare ({ sampleRate, 512, (juce::uint32) channels });

            // The glide covers 1/10,000 of the remaining way per sample. From 0.5 ms to within 0.1
            // ms of 375 ms takes about 82,300 samples (1.9 s), and 2000 ms about 2.2 s, so 3 s is
            // enough for either.
            juce::AudioBuffer<float> silence (channels, (int) (sampleRate * 3.0));
            silence.clear();
            process (delay, silence);
            // Starts the tests from a cleared delay. The time must stay settled through reset(),
            // or the echoes would not come at the exact samples the tests look at.
            delay.reset();
        }

        StereoDelay delay;
    };
}

TEST (Phaser, MixZeroLeavesTheSignalUnchanged)
{
    Phaser phaser;
    phaser.parameterChanged ("PhaserMix", 0.0f);
    phaser.prepare (stereoSpec());

    auto buffer = noise (2, 44100);
    // process() overwrites its buffer, so the dry signal has to be copied first.
    const auto input = buffer;
    process (phaser, buffer);

    // After the mixer's short glide from the fixed start, the output is the dry input.
    for (int c = 0; c < 2; ++c)
        for (int i = 22050; i < 44100; ++i)
            ASSERT_NEAR (buffer.getSample (c, i), input.getSample (c, i), 1e-6f) << c << " " << i;
}

TEST (Phaser, ColoursTheSignalAtItsDefaultsAndIgnoresOtherIDs)
{
    Phaser phaser;
    // One ID belongs to another effect and the other is only the beginning of the phaser's own
    // IDs. If either were taken for the mix, the output would become dry and the difference below
    // would vanish.
    phaser.parameterChanged ("DelayMix", 0.0f);
    phaser.parameterChanged ("Phaser", 0.0f);
    phaser.prepare (stereoSpec());

    auto buffer = noise (2, 44100);
    const auto input = buffer;
    process (phaser, buffer);

    double difference = 0.0;
    for (int i = 22050; i < 44100; ++i)
        difference = std::max (difference, (double) std::abs (buffer.getSample (0, i) - input.getSample (0, i)));
    EXPECT_GT (difference, 0.01) << "the default wet proportion 0.15 is heard";
}

TEST (Phaser, SurvivesBlocksLongerThanPrepared)
{
    Phaser phaser;
    phaser.prepare (stereoSpec (64));
    auto buffer = noise (2, 8192);
    // One call with 8192 samples, 128 times the prepared length. Only finite output is asked for
    // here; the exact samples are compared in the EffectWrappers tests.
    process (phaser, buffer, 8192);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8192; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
}

TEST (Reverb, SpaceMapsOntoRoomDampingWetAndDry)
{
    struct Case
    {
        float space, roomSize, damping, wetLevel, dryLevel;
    };

    // The three points lie on straight lines. At 0.2, room size is 0.2 + 0.8 * 0.2 = 0.36, damping
    // 0.8 - 0.7 * 0.2 = 0.66, wet 0.8 * 0.2 = 0.16 and dry 1 - 0.16 = 0.84.
    for (const auto& c : { Case { 0.0f, 0.2f, 0.8f, 0.0f, 1.0f }, Case { 0.2f, 0.36f, 0.66f, 0.16f, 0.84f }, Case { 1.0f, 1.0f, 0.1f, 0.8f, 0.2f } })
    {
        const auto settings = GloamReverb::parametersForSpace (c.space);
        EXPECT_FLOAT_EQ (settings.roomSize, c.roomSize) << c.space;
        EXPECT_FLOAT_EQ (settings.damping, c.damping) << c.space;
        EXPECT_FLOAT_EQ (settings.wetLevel, c.wetLevel) << c.space;
        EXPECT_FLOAT_EQ (settings.dryLevel, c.dryLevel) << c.space;
        EXPECT_FLOAT_EQ (settings.width, 1.0f);
        EXPECT_FLOAT_EQ (settings.freezeMode, 0.0f);
    }

    // Before any report or prepare(), a new reverb already has the settings of Space 0.2.
    GloamReverb fresh;
    EXPECT_FLOAT_EQ (fresh.processor.getParameters().roomSize, 0.36f);
    EXPECT_FLOAT_EQ (fresh.processor.getParameters().wetLevel, 0.16f);
}

TEST (Reverb, AReportedSpaceIsAppliedAtTheNextBlockAndOtherIDsAreIgnored)
{
    GloamReverb reverb;
    reverb.prepare (stereoSpec());
    reverb.parameterChanged ("Space", 1.0f);
    // Reported after the real ID on purpose: if a longer name were accepted too, this later 0
    // would win and the room size below would be 0.2 instead of 1.
    reverb.parameterChanged ("Spacey", 0.0f);
    EXPECT_FLOAT_EQ (reverb.processor.getParameters().roomSize, 0.36f) << "not while another thread may process";

    auto buffer = impulse (2, 512);
    process (reverb, buffer);
    EXPECT_FLOAT_EQ (reverb.processor.getParameters().roomSize, 1.0f);
    EXPECT_FLOAT_EQ (reverb.processor.getParameters().damping, 0.1f);
}

TEST (Reverb, SpaceZeroHearsOnlyTheDryPath)
{
    GloamReverb reverb;
    reverb.parameterChanged ("Space", 0.0f);
    reverb.prepare (stereoSpec());

    // The first second only gives the level smoothing time to settle; its output is not examined.
    auto buffer = impulse (2, 44100);
    process (reverb, buffer);
    auto later = impulse (2, 44100, 100);
    process (reverb, later);

    // Once the framework's level smoothing has settled, only the scaled dry impulse remains.
    EXPECT_GT (std::abs (later.getSample (0, 100)), 0.1f);
    // The range starts one sample after the impulse at 100 and runs to the end, so any reverb tail
    // would be caught.
    EXPECT_LT (later.getMagnitude (0, 101, 44100 - 101), 1e-6f);
}

TEST (StereoDelay, MixZeroPassesTheInputExactlyWhileTheLineIsFed)
{
    SettledDelay settled (100.0f, 0.0f, 0.0f);
    auto buffer = noise (2, 2048);
    // A known value at sample 0 gives the echo checked at the end an exact height.
    buffer.setSample (0, 0, 1.0f);
    const auto input = buffer;
    process (settled.delay, buffer);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));

    // What went in is still in the line: opening the mix lets its echo out 100 ms later.
    settled.delay.parameterChanged ("DelayMix", 1.0f);
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    process (settled.delay, silence);
    // The echo of sample 0 is due 4410 samples later. 2048 of them passed in the first buffer, so
    // it appears at 2362 in this one.
    EXPECT_NEAR (silence.getSample (0, 4410 - 2048), 1.0f, 1e-6f);
}

TEST (StereoDelay, FeedbackZeroEchoesOnceAfterTheSetTime)
{
    auto buffer = impulse (1, 20000);
    // One channel keeps the check on a single position: at 100 ms a second channel would read 100
    // * 0.01 = 1 sample later.
    SettledDelay mono (100.0f, 0.0f, 1.0f, 1);
    process (mono.delay, buffer);

    // Even at mix 1 the dry sound is untouched, because the echo is added on top of it instead of
    // replacing it.
    EXPECT_EQ (buffer.getSample (0, 0), 1.0f) << "dry at unity";
    EXPECT_NEAR (buffer.getSample (0, 4410), 1.0f, 1e-6f);
    // The 4409 samples between the dry impulse and its echo must be exactly zero; after the echo a
    // tiny rounding remainder is allowed.
    EXPECT_EQ (buffer.getMagnitude (0, 1, 4409), 0.0f);
    EXPECT_LT (buffer.getMagnitude (0, 4411, 20000 - 4411), 1e-7f);
}

TEST (StereoDelay, EachRepeatIsFeedbackTimesTheLast)
{
    for (const auto feedback : { 0.5f, 0.99f })
    {
        SettledDelay mono (50.0f, feedback, 1.0f, 1);
        auto buffer = impulse (1, 2205 * 6);
        process (mono.delay, buffer);

        // The first echo comes back at full height and each later one is scaled by the feedback:
        // 1, 0.5, 0.25 and so on at 0.5. The ratios reach up to the fifth echo at sample 11,025,
        // inside the 13,230 rendered.
        for (int repeat = 1; repeat < 5; ++repeat)
            EXPECT_NEAR (buffer.getSample (0, 2205 * (repeat + 1)) / buffer.getSample (0, 2205 * repeat), feedback, 1e-5)
                << feedback << " repeat " << repeat;
    }
}

TEST (StereoDelay, GlidesFromHalfAMillisecondAndSnapsOntoTheSetTime)
{
    for (const auto targetMs : { 375.0f, 2000.0f })
    {
        StereoDelay delay;
        delay.parameterChanged ("DelayTime", targetMs);
        delay.prepare (stereoSpec());
        EXPECT_EQ (delay.getSmoothedTimeMs(), 0.5);

        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        int blocks = 0;

        // Exact equality can end the loop because the delay snaps onto its target once it is near.
        // The limit of 1000 blocks, about 11.6 s, keeps a glide that never arrives from hanging
        // the test.
        while (delay.getSmoothedTimeMs() != (double) targetMs && blocks < 1000)
        {
            process (delay, silence);
            ++blocks;
        }

        // The formula below gives about 1.87 s for 375 ms and 2.25 s for 2000 ms. The snap waits
        // for a block start, so the measured time comes in steps of 512 samples (11.6 ms), well
        // inside the tolerance of 0.05 s.
        const auto seconds = blocks * 512 / sampleRate;
        EXPECT_EQ (delay.getSmoothedTimeMs(), (double) targetMs) << targetMs;
        // One-pole glide with a 10,000-sample time constant, from 0.5 ms to within 0.1 ms.
        EXPECT_NEAR (seconds, std::log ((targetMs - 0.5) / 0.1) * 10000.0 / sampleRate, 0.05) << targetMs;
    }
}

TEST (StereoDelay, ASmallChangeSnapsAtABlockStartAndALargeOneGlides)
{
    SettledDelay settled (300.0f, 0.5f);
    juce::AudioBuffer<float> block (2, 64);
    block.clear();

    // The target is 0.05 ms away, under the 0.1 ms limit. It is compared as a float widened to
    // double, since 300.05 written as a double is a different number.
    settled.delay.parameterChanged ("DelayTime", 300.05f);
    process (settled.delay, block);
    EXPECT_EQ (settled.delay.getSmoothedTimeMs(), (double) 300.05f) << "within 0.1 ms: taken exactly at the block start";

    settled.delay.parameterChanged ("DelayTime", 305.0f);
    process (settled.delay, block);
    // Each sample leaves 0.9999 of the remaining distance. After 64 samples 4.95 ms has shrunk to
    // about 4.918 ms, so the time stands near 300.082 ms. This relies on the step before having
    // landed exactly on 300.05f.
    const auto expected = 305.0 - (305.0 - (double) 300.05f) * std::pow (1.0 - 1e-4, 64.0);
    EXPECT_NEAR (settled.delay.getSmoothedTimeMs(), expected, 1e-6) << "one-pole glide, 10,000-sample time constant";
}

TEST (StereoDelay, TheRightChannelReadsAHundredthOfTheTimeLaterAndMonoHasNoOffset)
{
    SettledDelay stereo (375.0f, 0.0f);
    auto buffer = impulse (2, 20000);
    process (stereo.delay, buffer);

    const auto samplesPerMs = sampleRate / 1000.0;
    EXPECT_NEAR (centroid (buffer, 0, 1, 20000), 375.0 * samplesPerMs, 1e-3);
    // The offset is the time in milliseconds times 0.01, counted in samples: 3.75 samples at 375
    // ms, about 0.085 ms. The right echo is thus centred at 16541.25 and the left one at 16537.5.
    // Starting at sample 1 leaves out the dry impulse.
    EXPECT_NEAR (centroid (buffer, 1, 1, 20000), 375.0 * samplesPerMs + 3.75, 1e-3);

    SettledDelay mono (375.0f, 0.0f, 1.0f, 1);
    auto monoBuffer = impulse (1, 20000);
    process (mono.delay, monoBuffer);
    EXPECT_NEAR (centroid (monoBuffer, 0, 1, 20000), 375.0 * samplesPerMs, 1e-3);
}

TEST (StereoDelay, OtherIDsChangeNothingAndAZeroBlockOnlySnaps)
{
    SettledDelay settled (100.0f, 0.0f);
    // Taking "Delay" for the time, or the phaser's mix for its own, would move or remove the echo
    // expected at sample 4410.
    settled.delay.parameterChanged ("Delay", 5.0f);
    settled.delay.parameterChanged ("PhaserMix", 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    process (settled.delay, empty);

    auto buffer = impulse (2, 8000);
    process (settled.delay, buffer);
    EXPECT_NEAR (buffer.getSample (0, 4410), 1.0f, 1e-6f);
}

TEST (EffectChain, ProcessorRunsAllThreeEffectsAfterTheVoices)
{
    GloamAudioProcessor processor;
    processor.setPlayConfigDetails (0, 2, sampleRate, 512);
    processor.prepareToPlay (sampleRate, 512);

    // Hosts set parameters in the range 0 to 1, so the plain value is converted before it is
    // handed over.
    const auto setPlain = [&] (const char* id, float value) {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    // A short note, then listen for its echo after the default glide has settled.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer none;
    for (int i = 0; i < 200; ++i)
        processor.processBlock (block, none);

    // Without reverb and phaser, what is heard around 100 ms after the note is not blurred by
    // their own tails.
    setPlain ("Space", 0.0f);
    setPlain ("PhaserMix", 0.0f);
    setPlain ("DelayTime", 100.0f);
    // Another 200 blocks, 2.3 s, let the delay glide to its new time before the note is played.
    for (int i = 0; i < 200; ++i)
        processor.processBlock (block, none);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 400);
    // With no release the voice ends soon after the note off, so its own sound does not linger
    // into the window where the echo is measured.
    setPlain ("Amplitude.Release", 0.0f);
    processor.processBlock (block, midi);

    float echo = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        processor.processBlock (block, none);
        // Block i of this loop starts 512 * (i + 1) samples after the note. The echo begins at
        // 4410, inside block 7 (4096 to 4607), and the window runs on to block 10.
        if (i >= 7 && i <= 10)
            echo = std::max (echo, block.getMagnitude (0, 512));
    }

    EXPECT_GT (echo, 1e-3f) << "the delay repeats the note 100 ms later";
}

//==============================================================================
// The wrappers against the framework calls they wrap, driven with the same settings:
// whatever the wrappers do around them must not change a single output sample.

namespace
{
    // Takes a callable because the bare framework effects do not derive from ProcessorBase and
    // cannot go through process(). Sending the wrapper and the bare effect through the same loop
    // gives both identical block boundaries.
    void processInBlocks (const std::function<void (juce::dsp::AudioBlock<float>&)>& call,
                          juce::AudioBuffer<float>& buffer, int blockSize)
    {
        juce::dsp::AudioBlock<float> whole (buffer);

        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            auto piece = whole.getSubBlock ((size_t) start, (size_t) juce::jmin (blockSize, buffer.getNumSamples() - start));
            call (piece);
        }
    }

    void expectBitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, const std::string& what)
    {
        // The sizes are checked first because the loops index both buffers by the size of a. A
        // failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());

        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << what << ", channel " << c << ", sample " << i;
    }

    /** The delay's block loop written out literally, one operation at a time: the glide in
        double precision, the right channel's extra hundredth, the echo on top of the dry. */
    struct LiteralDelay
    {
        LiteralDelay (int channels)
        {
            line.prepare ({ sampleRate, 512, (juce::uint32) channels });
            // Room for about 92,610 samples. The longest setting, 2000 ms, needs 88,200, plus 20
            // for the right channel's offset.
            line.setMaximumDelayInSamples ((int) (sampleRate * 2.1));
        }

        float process (juce::dsp::AudioBlock<float>& block)
        {
            float peak = 0.0f;

            // The snap is tested once per block, before the glide, so the result depends on where
            // blocks begin. Both delays must therefore be driven with the same blocks.
            if (std::abs (smoothedMs - (double) targetMs) < 0.1)
                smoothedMs = (double) targetMs;

            for (size_t i = 0; i < block.getNumSamples(); ++i)
            {
                // One step per sample frame, outside the channel loop, so both channels of a frame
                // use the same time.
                smoothedMs += ((double) targetMs - smoothedMs) * 0.0001;

                for (size_t c = 0; c < block.getNumChannels(); ++c)
                {
                    // At 375 ms this is 16537.5 for channel 0 and 16541.25 for channel 1. The sum
                    // is formed in double and rounded to float once; another order of operations
                    // could change the last bit and break the exact comparison.
                    const auto d = (float) (smoothedMs * 0.01 * (double) c + (sampleRate / 1000.0) * smoothedMs);
                    const auto y = line.popSample ((int) c, d);
                    const auto x = block.getSample ((int) c, (int) i);
                    // The echo is read before this write, and the line receives the input plus the
                    // echo scaled by feedback. Mix has no part in it, so an echo muted at the
                    // output keeps circulating and also counts in the peak.
                    line.pushSample ((int) c, x + y * feedback);
                    peak = std::max (peak, std::abs (x + y * feedback));
                    block.setSample ((int) c, (int) i, x + y * mix);
                }
            }

            return peak;
        }

        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
        // The same start as StereoDelay after prepare(); from any other value the two glides would
        // never agree exactly.
        double smoothedMs = 0.5;
        float targetMs = 375.0f, feedback = 0.5f, mix = 0.3f;
    };
}

TEST (EffectWrappers, PhaserIsTheFrameworkPhaserBitForBit)
{
    for (const auto blockSize : { 1, 7, 512 })
    {
        Phaser phaser;
        juce::dsp::Phaser<float> bare;
        // These are the settings a new wrapper starts with. They are made before prepare() so that
        // both phasers enter the first block in the same state.
        bare.setCentreFrequency (1000.0f);
        bare.setDepth (0.5f);
        bare.setRate (0.2f);
        bare.setMix (0.15f);
        phaser.prepare (stereoSpec());
        bare.prepare (stereoSpec());

        auto wrapped = noise (2, 30000, blockSize);
        auto direct = wrapped;
        // Rounded down to whole blocks, such as 14,994 for blocks of 7 and 14,848 for 512, so the
        // change of settings falls on a block boundary and the first half has no short last block.
        const auto half = 15000 / blockSize * blockSize;
        // These buffers refer to the samples of b without copying them, so processing the halves
        // fills in wrapped and direct for the comparison at the end.
        auto firstHalf = [&] (juce::AudioBuffer<float>& b) { return juce::AudioBuffer<float> (b.getArrayOfWritePointers(), 2, half); };
        auto secondHalf = [&] (juce::AudioBuffer<float>& b) { return juce::AudioBuffer<float> (b.getArrayOfWritePointers(), 2, half, 30000 - half); };

        auto w1 = firstHalf (wrapped), d1 = firstHalf (direct);
        processInBlocks ([&] (auto& block) { phaser.process (juce::dsp::ProcessContextReplacing<float> (block)); }, w1, blockSize);
        processInBlocks ([&] (auto& block) { bare.process (juce::dsp::ProcessContextReplacing<float> (block)); }, d1, blockSize);

        // A reported change reaches the framework phaser at the next block.
        phaser.parameterChanged ("PhaserDepth", 0.9f);
        phaser.parameterChanged ("PhaserRate", 0.7f);
        phaser.parameterChanged ("PhaserMix", 0.8f);
        bare.setDepth (0.9f);
        bare.setRate (0.7f);
        // The wrapper passes on half of PhaserMix: a reported 0.8 is a wet proportion of 0.4 in
        // the framework phaser.
        bare.setMix (0.4f);

        auto w2 = secondHalf (wrapped), d2 = secondHalf (direct);
        processInBlocks ([&] (auto& block) { phaser.process (juce::dsp::ProcessContextReplacing<float> (block)); }, w2, blockSize);
        processInBlocks ([&] (auto& block) { bare.process (juce::dsp::ProcessContextReplacing<float> (block)); }, d2, blockSize);

        expectBitIdentical (wrapped, direct, "phaser, block " + std::to_string (blockSize));
    }
}

TEST (EffectWrappers, ReverbIsTheFrameworkReverbBitForBit)
{
    for (const auto space : { 0.0f, 0.2f, 0.7f, 1.0f })
    {
        GloamReverb reverb;
        juce::dsp::Reverb bare;
        // Space 0.2 is where a new GloamReverb begins. The smoothing glides from the earlier
        // settings, so a different start would be audible in the first samples.
        bare.setParameters (GloamReverb::parametersForSpace (0.2f));
        reverb.prepare (stereoSpec());
        bare.prepare (stereoSpec());

        // A reported "Space" reaches the framework reverb at the start of the next block,
        // from where its own smoothing glides to the new settings.
        reverb.parameterChanged ("Space", space);
        bare.setParameters (GloamReverb::parametersForSpace (space));

        auto wrapped = noise (2, 20000, 3);
        auto direct = wrapped;
        processInBlocks ([&] (auto& block) { reverb.process (juce::dsp::ProcessContextReplacing<float> (block)); }, wrapped, 333);
        // Blocks of 333 leave a last one of 20 samples, so a short block is compared as well.
        processInBlocks ([&] (auto& block) { bare.process (juce::dsp::ProcessContextReplacing<float> (block)); }, direct, 333);
        expectBitIdentical (wrapped, direct, "reverb, space " + std::to_string (space));
    }
}

TEST (EffectWrappers, DelayIsItsLiteralBlockLoopBitForBit)
{
    // Settled and gliding times, changes between blocks, blocks longer than prepared, one
    // and two channels, with and without the measure of what was written.
    struct Change
    {
        // Counted in units of 64 samples whatever the block size under test: 200 stands for sample
        // 12,800. A change is applied at a block that starts within its unit.
        int atBlock;
        float timeMs, feedback, mix;
    };

    const Change changes[] = { { 0, 375.0f, 0.5f, 0.3f }, { 200, 375.05f, 0.8f, 0.6f }, { 230, 120.0f, 0.99f, 1.0f },
                               { 400, 2000.0f, 0.2f, 0.0f }, { 520, 2.0f, 0.0f, 0.5f } };

    for (const auto channels : { 1, 2 })
        for (const auto blockSize : { 1, 64, 512, 1500 })
        {
            StereoDelay delay;
            LiteralDelay literal (channels);
            delay.prepare ({ sampleRate, 512, (juce::uint32) channels });

            // Covers 600 units of 64 samples, past the last change at 520, and 40 more blocks.
            const auto blocks = 600 * 64 / blockSize + 40;
            auto wrapped = noise (channels, blocks * blockSize, blockSize);
            auto direct = wrapped;
            juce::dsp::AudioBlock<float> wrappedBlock (wrapped), directBlock (direct);
            const auto what = std::to_string (channels) + " channels, block " + std::to_string (blockSize);

            for (int b = 0; b < blocks; ++b)
            {
                // With one-sample blocks, 64 blocks in a row start in the same unit, and comparing
                // with the block before applies the change at the first of them only. Block 0 is
                // let through separately because (0 - 1) * 1 / 64 also rounds to 0.
                for (const auto& change : changes)
                    if (change.atBlock == b * blockSize / 64 && (b == 0 || change.atBlock != (b - 1) * blockSize / 64))
                    {
                        delay.parameterChanged ("DelayTime", change.timeMs);
                        delay.parameterChanged ("DelayFeedback", change.feedback);
                        delay.parameterChanged ("DelayMix", change.mix);
                        literal.targetMs = change.timeMs;
                        literal.feedback = change.feedback;
                        literal.mix = change.mix;
                    }

                // Every third block runs without the measure, so the switch goes both ways during
                // one render and must leave the sound unchanged.
                const auto measure = b % 3 != 0;
                delay.setWrittenPeakWanted (measure);
                auto w = wrappedBlock.getSubBlock ((size_t) (b * blockSize), (size_t) blockSize);
                auto d = directBlock.getSubBlock ((size_t) (b * blockSize), (size_t) blockSize);
                delay.process (juce::dsp::ProcessContextReplacing<float> (w));
                const auto peak = literal.process (d);

                // Without the measure the delay reports infinity, which no comparison with a floor
                // can take for silence.
                if (measure)
                    ASSERT_EQ (delay.getLastWrittenPeak(), peak) << what << ", block " << b;
                else
                    ASSERT_EQ (delay.getLastWrittenPeak(), std::numeric_limits<float>::infinity()) << what;

                // The glide is compared after each block in full double precision, so a drift
                // shows up before it is large enough to change a sample.
                ASSERT_EQ (delay.getSmoothedTimeMs(), literal.smoothedMs) << what << ", block " << b;
            }

            expectBitIdentical (wrapped, direct, "delay, " + what);
        }
}

//==============================================================================
struct LfoAdvanceCase
{
    int silentSamples, blockSize;
};

class PhaserLfoAdvanceTest : public ::testing::TestWithParam<LfoAdvanceCase> {};

TEST_P (PhaserLfoAdvanceTest, MovesTheLfoAsProcessingSilenceWould)
{
    // Two phasers hear the same sound and then the same silence until their all-pass
    // states are empty; then one processes more silence and the other only has its LFO
    // moved. From there on they must sound the same, bit for bit.
    const juce::ScopedNoDenormals noDenormals;
    const auto [silentSamples, blockSize] = GetParam();
    Phaser processed, moved;

    for (auto* phaser : { &processed, &moved })
    {
        phaser->parameterChanged ("PhaserDepth", 1.0f);
        phaser->parameterChanged ("PhaserRate", 0.9f);
        phaser->parameterChanged ("PhaserMix", 1.0f);
        phaser->prepare (stereoSpec());

        auto sound = noise (2, 22050, 11);
        process (*phaser, sound);
        // Two buffers are used because the sound must first fill the states and the 3 s of silence
        // then empty them. With denormals flushed, the decaying values reach exactly zero instead
        // of lingering.
        juce::AudioBuffer<float> silence (2, (int) (3 * sampleRate));
        silence.clear();
        process (*phaser, silence);
    }

    // Moving only the LFO equals processing silence only if nothing else in the phaser would still
    // change, so this has to hold before advance() is used.
    ASSERT_TRUE (PhaserLfoAdvance::isSettled (moved.processor));

    juce::AudioBuffer<float> silence (2, silentSamples);
    silence.clear();
    process (processed, silence, blockSize);

    PhaserLfoAdvance advance;

    // Cuts the silence into the same pieces as process() did above, for example 512 and 511 for
    // 1023 samples.
    for (int start = 0; start < silentSamples; start += blockSize)
        advance.advance (moved.processor, (size_t) juce::jmin (blockSize, silentSamples - start));

    const auto lfoPhase = [] (Phaser& p) { return PhaserInsides::lfoPhase (PhaserInsides::lfo (p.processor)).phase; };
    // Phase and counter are compared before finish(), so advance() alone must have brought them to
    // the right place. finish() then has to come before the phaser processes sound again.
    EXPECT_EQ (lfoPhase (moved), lfoPhase (processed));
    EXPECT_EQ (PhaserInsides::stepCounter (moved.processor), PhaserInsides::stepCounter (processed.processor));
    advance.finish (moved.processor);

    // Both hear the same noise, and any difference left in the LFO or the filters would change its
    // samples.
    auto a = noise (2, 8000, 12), b = a;
    process (processed, a, 100);
    process (moved, b, 100);
    expectBitIdentical (a, b, "after " + std::to_string (silentSamples) + " silent samples");
}

// Includes silences of a few samples, lengths that leave a remainder (7 s plus 3 samples in blocks
// of 441), and blocks of 8192, longer than the 512 the phasers were prepared for.
INSTANTIATE_TEST_SUITE_P (Lengths, PhaserLfoAdvanceTest,
                          ::testing::Values (LfoAdvanceCase { 1, 1 }, LfoAdvanceCase { 3, 1 }, LfoAdvanceCase { 6, 3 },
                                             LfoAdvanceCase { 5, 5 }, LfoAdvanceCase { 4, 4 }, LfoAdvanceCase { 1023, 512 },
                                             LfoAdvanceCase { 44100 * 7 + 3, 441 }, LfoAdvanceCase { 20000, 8192 }));
