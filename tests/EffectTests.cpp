// The three effects as a listener hears them.

#include "effects/GloamReverb.h"
#include "effects/Phaser.h"
#include "effects/StereoDelay.h"
#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
    // The tests' round delay times are whole sample counts at this rate: 100 ms is 4410 samples,
    // 50 ms is 2205. Echoes then fall on one sample, which the tests read by literal index, so
    // those indices depend on this value.
    constexpr double sampleRate = 44100.0;

    juce::dsp::ProcessSpec stereoSpec (int blockSize = 512) { return { sampleRate, (juce::uint32) blockSize, 2 }; }

    // Processes the buffer in place, in consecutive blocks. The last one is shortened if need be:
    // 44100 samples in blocks of 512 give 86 full blocks and one of 68.
    void process (juce::dsp::ProcessorBase& effect, juce::AudioBuffer<float>& buffer, int blockSize = 512)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            juce::dsp::AudioBlock<float> block (buffer);
            auto piece = block.getSubBlock ((size_t) start, (size_t) juce::jmin (blockSize, buffer.getNumSamples() - start));
            effect.process (juce::dsp::ProcessContextReplacing<float> (piece));
        }
    }

    // The fixed seed makes each run draw the same noise. nextFloat() lies in [0, 1), so samples
    // lie in [-1, 1); one generator fills the channels in turn, so they differ.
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
        // A new AudioBuffer's samples are not initialised, so without this the impulse would sit
        // on arbitrary values.
        buffer.clear();
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, at, 1.0f);
        return buffer;
    }

    /** Centre of mass of |x| over [from, to): where an interpolated echo lies, in samples. */
    double centroid (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
    {
        // The magnitude-weighted mean index: an echo split as 0.5 on sample 16537 and 0.5 on 16538
        // gives 16537.5, so a fractional delay can be checked without knowing the interpolation
        // weights. A silent range gives -1, which matches no echo position.
        double weighted = 0.0, total = 0.0;
        for (int i = from; i < to; ++i)
        {
            const auto magnitude = std::abs ((double) buffer.getSample (channel, i));
            weighted += magnitude * i;
            total += magnitude;
        }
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

            // The glide closes a ten-thousandth of the gap per sample. From 0.5 ms to within 0.1
            // ms of 375 ms takes about 82,300 samples; the 3 s here are 132,300, enough even for
            // 2000 ms (about 99,000).
            juce::AudioBuffer<float> silence (channels, (int) (sampleRate * 3.0));
            silence.clear();
            process (delay, silence);
            // The tests expect echoes at the full set time straight after this, so the reset must
            // keep the time the glide has reached.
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
    // Neither ID is the phaser's mix: one belongs to the delay, the other is only the start of
    // "PhaserMix". Were either taken for the mix, the output would turn dry and the difference
    // below would vanish.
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

    // The rows lie on straight lines in Space s: room 0.2 + 0.8 s, damping 0.8 - 0.7 s, wet 0.8 s,
    // dry 1 - 0.8 s. At s = 0.2 that gives 0.36, 0.66, 0.16 and 0.84.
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

    // With no report and no prepare(), an instance already holds the settings for Space 0.2.
    GloamReverb fresh;
    EXPECT_FLOAT_EQ (fresh.processor.getParameters().roomSize, 0.36f);
    EXPECT_FLOAT_EQ (fresh.processor.getParameters().wetLevel, 0.16f);
}

TEST (Reverb, AReportedSpaceIsAppliedAtTheNextBlockAndOtherIDsAreIgnored)
{
    GloamReverb reverb;
    reverb.prepare (stereoSpec());
    reverb.parameterChanged ("Space", 1.0f);
    // If this were matched by its beginning, it would replace the pending 1.0 with 0, and the room
    // size after the block would be 0.2 instead of 1.0.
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

    auto buffer = impulse (2, 44100);
    process (reverb, buffer);
    auto later = impulse (2, 44100, 100);
    process (reverb, later);

    // Once the framework's level smoothing has settled, only the scaled dry impulse remains.
    EXPECT_GT (std::abs (later.getSample (0, 100)), 0.1f);
    EXPECT_LT (later.getMagnitude (0, 101, 44100 - 101), 1e-6f);
}

TEST (StereoDelay, MixZeroPassesTheInputExactlyWhileTheLineIsFed)
{
    SettledDelay settled (100.0f, 0.0f, 0.0f);
    auto buffer = noise (2, 2048);
    // A marker to recognise later. It enters 2048 samples before the silent buffer begins, so its
    // echo, due after 4410 samples, appears there at index 2362.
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
    EXPECT_NEAR (silence.getSample (0, 4410 - 2048), 1.0f, 1e-6f);
}

TEST (StereoDelay, FeedbackZeroEchoesOnceAfterTheSetTime)
{
    auto buffer = impulse (1, 20000);
    // A single channel keeps the right channel's extra offset out of the result.
    SettledDelay mono (100.0f, 0.0f, 1.0f, 1);
    process (mono.delay, buffer);

    EXPECT_EQ (buffer.getSample (0, 0), 1.0f) << "dry at unity";
    EXPECT_NEAR (buffer.getSample (0, 4410), 1.0f, 1e-6f);
    EXPECT_EQ (buffer.getMagnitude (0, 1, 4409), 0.0f);
    EXPECT_LT (buffer.getMagnitude (0, 4411, 20000 - 4411), 1e-7f);
}

TEST (StereoDelay, EachRepeatIsFeedbackTimesTheLast)
{
    for (const auto feedback : { 0.5f, 0.99f })
    {
        SettledDelay mono (50.0f, feedback, 1.0f, 1);
        // Six delay times leave room for five echoes, at 2205 to 11025. Dividing each by the one
        // before checks the feedback alone, whatever the first echo's level.
        auto buffer = impulse (1, 2205 * 6);
        process (mono.delay, buffer);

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

        // The exact comparison can end the loop because the delay snaps onto its target; a bare
        // one-pole glide merely closes in on it. The cap of 1000 blocks, about 11.6 s, stops a
        // glide that does not arrive.
        while (delay.getSmoothedTimeMs() != (double) targetMs && blocks < 1000)
        {
            process (delay, silence);
            ++blocks;
        }

        // Time is counted in whole blocks of 11.6 ms. The formula below gives about 1.87 s for 375
        // ms and 2.25 s for 2000 ms; its 0.05 s margin covers about four blocks.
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

    settled.delay.parameterChanged ("DelayTime", 300.05f);
    process (settled.delay, block);
    EXPECT_EQ (settled.delay.getSmoothedTimeMs(), (double) 300.05f) << "within 0.1 ms: taken exactly at the block start";

    settled.delay.parameterChanged ("DelayTime", 305.0f);
    process (settled.delay, block);
    // After 64 samples 0.9999^64, about 0.99362, of the 4.95 ms gap remains, which gives about
    // 300.082 ms. The start is 300.05f widened to double, because that is the value the delay
    // snapped to.
    const auto expected = 305.0 - (305.0 - (double) 300.05f) * std::pow (1.0 - 1e-4, 64.0);
    EXPECT_NEAR (settled.delay.getSmoothedTimeMs(), expected, 1e-6) << "one-pole glide, 10,000-sample time constant";
}

TEST (StereoDelay, TheRightChannelReadsAHundredthOfTheTimeLaterAndMonoHasNoOffset)
{
    SettledDelay stereo (375.0f, 0.0f);
    auto buffer = impulse (2, 20000);
    process (stereo.delay, buffer);

    const auto samplesPerMs = sampleRate / 1000.0;
    // The range starts at 1 to leave out the dry impulse at sample 0. 375 ms is 16537.5 samples,
    // hence the centroid; the right channel's extra 3.75 samples put its echo at 16541.25.
    EXPECT_NEAR (centroid (buffer, 0, 1, 20000), 375.0 * samplesPerMs, 1e-3);
    EXPECT_NEAR (centroid (buffer, 1, 1, 20000), 375.0 * samplesPerMs + 3.75, 1e-3);

    SettledDelay mono (375.0f, 0.0f, 1.0f, 1);
    auto monoBuffer = impulse (1, 20000);
    process (mono.delay, monoBuffer);
    EXPECT_NEAR (centroid (monoBuffer, 0, 1, 20000), 375.0 * samplesPerMs, 1e-3);
}

TEST (StereoDelay, OtherIDsChangeNothingAndAZeroBlockOnlySnaps)
{
    SettledDelay settled (100.0f, 0.0f);
    // "Delay" is just the beginning of the delay's IDs and "PhaserMix" is another effect's. The
    // echo at 4410 shows that the 100 ms setting still holds.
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

    // setValueNotifyingHost() takes a normalised value from 0 to 1, so the plain value is first
    // converted through the parameter's own range.
    const auto setPlain = [&] (const char* id, float value) {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    // A short note, then listen for its echo after the default glide has settled.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer none;
    for (int i = 0; i < 200; ++i)
        processor.processBlock (block, none);

    setPlain ("Space", 0.0f);
    setPlain ("PhaserMix", 0.0f);
    setPlain ("DelayTime", 100.0f);
    for (int i = 0; i < 200; ++i)
        processor.processBlock (block, none);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 400);
    setPlain ("Amplitude.Release", 0.0f);
    processor.processBlock (block, midi);

    float echo = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        processor.processBlock (block, none);
        // Block i starts 512 (i + 1) samples after the note's block, so 7 to 10 cover samples 4096
        // to 6143. The echo starts at 4410, inside the first of them.
        if (i >= 7 && i <= 10)
            echo = std::max (echo, block.getMagnitude (0, 512));
    }

    EXPECT_GT (echo, 1e-3f) << "the delay repeats the note 100 ms later";
}
