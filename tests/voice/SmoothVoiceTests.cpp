// The smooth oscillators as the shipped voice plays them: the aliasing and harmonic
// goals on one oscillator of a voice's bank, through the voice's filter stage and
// envelopes, and on the whole voice; the crossing between plain and smooth while a
// chord sounds; and the choice taken over from a state restore on another thread while
// notes play.

#include "AliasingGoals.h"
#include "AliasingMeasure.h"
#include "AlteredSuperSawVoice.h"
#include "SingleOscillator.h"
#include "TestHelpers.h"
#include "WholeVoice.h"
#include "processor/GloamAudioProcessor.h"
#include "reference/ReferenceEngine.h"
#include "voice/SuperSawVoice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
    /** How far smooth may lead or lag plain at a note's fundamental: the oversampled
        clipper's delay, which the voice compensates, varies a little with frequency
        (its phase is not linear), 2.065 to 2.075 samples from C3 to C7. */
    constexpr double smoothDelayToleranceSamples = 0.02;

    void set (GloamAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    struct OneOscillator
    {
        std::vector<float> samples;
        double fundamentalHz = 0.0;
    };

    /** One second of a steady note at 44.1 kHz from the first voice of a processor, with
        only the first oscillator of its bank sounding ("Spread" 0, so at the note's
        frequency), the filter open, "Dirt" 0, instant envelopes at full level. The
        oscillator sounds quietly (gain 0.01 instead of its unison gain), so that the
        clipper's cubic term, which folds harmonics of its own, lies more than 100 dB
        down and the measure sees the oscillator. */
    OneOscillator renderOneOscillator (OscillatorKind kind, int note, float shape)
    {
        constexpr double sampleRate = 44100.0;
        constexpr int settling = 4410, measured = 44100, blockSize = 512;

        GloamAudioProcessor processor;
        AlteredSuperSawVoice::useAlteredVoices (processor);
        processor.oscillatorChoice.set (kind);

        for (const auto& [id, value] : { std::pair<const char*, float> { "Unison", 4.0f }, { "Spread", 0.0f },
                                         { "Shape", shape }, { "Dirt", 0.0f }, { "Cutoff", 20000.0f },
                                         { "FilterEnv", 0.0f }, { "Amplitude.Attack", 0.0f },
                                         { "Amplitude.Decay", 0.0f }, { "Amplitude.Sustain", 1.0f } })
            set (processor, id, value);

        auto* voice = dynamic_cast<AlteredSuperSawVoice*> (processor.synth.getVoice (0));
        voice->setCurrentPlaybackSampleRate (sampleRate);
        voice->soloOscillator (0, 0.01f);
        voice->startNote (note, 1.0f, nullptr, 8192);

        juce::AudioBuffer<float> buffer (2, settling + measured);
        buffer.clear();

        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
            voice->renderNextBlock (buffer, start, std::min (blockSize, buffer.getNumSamples() - start));

        OneOscillator result;
        const auto* left = buffer.getReadPointer (0, settling);
        result.samples.assign (left, left + measured);
        result.fundamentalHz = SingleOscillator::fundamentalHz (voice->getOscillators()[0].increment, sampleRate);
        return result;
    }

    class SmoothVoiceGoals : public ::testing::TestWithParam<std::tuple<int, float>> {};
}

// The goals of AliasingGoals.h, checked on the voice as it ships: its phase arithmetic,
// its kernel (the fastest this processor has), its filter stage.
TEST_P (SmoothVoiceGoals, OneOscillatorOfTheVoiceLosesItsAliasingAndKeepsItsHarmonics)
{
    const auto [note, shape] = GetParam();
    const auto plain = renderOneOscillator (OscillatorKind::plain, note, shape);
    const auto smooth = renderOneOscillator (OscillatorKind::smooth, note, shape);

    ASSERT_EQ (plain.fundamentalHz, smooth.fundamentalHz);
    ASSERT_TRUE (std::isfinite (plain.fundamentalHz));
    std::printf ("note %d, shape %.1f: ", note, (double) shape);
    AliasingGoals::expectMet (plain.samples, smooth.samples, plain.fundamentalHz, 44100.0, smoothDelayToleranceSamples);
}

INSTANTIATE_TEST_SUITE_P (Table, SmoothVoiceGoals,
                          ::testing::Combine (::testing::Values (48, 72, 96), ::testing::Values (0.0f, 0.5f, 0.8f)),
                          [] (const auto& info)
                          {
                              const auto note = std::get<0> (info.param);
                              const auto shape = std::get<1> (info.param);
                              return "Note" + std::to_string (note) + "Shape" + std::to_string ((int) std::lround (shape * 100));
                          });

namespace
{
    struct WholeVoiceCase
    {
        int note;
        float dirt;
        double goalBelow10kDb;  // smooth's inharmonic power below 10 kHz, at most
    };

    // The goals of the whole voice, smooth against plain (WholeVoice.h): at "Dirt" 0 at
    // most -80 dB of aliasing below 10 kHz at C5 and -70 dB at C7; at "Dirt" 0.5 at
    // least 20 dB less than the smooth voice of 2.0, which measured -25.6 dB (C5) and
    // -18.6 dB (C7) here (its 4-sample corrections, its clipper at the sample rate).
    const WholeVoiceCase wholeVoiceCases[] { { 72, 0.0f, -80.0 }, { 96, 0.0f, -70.0 },
                                             { 72, 0.5f, -25.6 - 20.0 }, { 96, 0.5f, -18.6 - 20.0 } };

    class SmoothWholeVoice : public ::testing::TestWithParam<WholeVoiceCase> {};
}

// The whole voice (filter open, the clipper driven): aliasing below its goal; at "Dirt"
// 0, where the plain voice's harmonics are its sound rather than its aliasing's, the
// harmonics below 8 kHz within 0.5 dB of plain's (those within 40 dB of the
// fundamental, as for one oscillator); and the clipper's delay, no more.
TEST_P (SmoothWholeVoice, MeetsItsAliasingGoalAndKeepsTheHarmonics)
{
    const auto c = GetParam();
    const auto plain = WholeVoice::render (OscillatorKind::plain, c.note, c.dirt);
    const auto smooth = WholeVoice::render (OscillatorKind::smooth, c.note, c.dirt);
    const auto p = AliasingMeasure::measure (plain.samples.data(), (int) plain.samples.size(), WholeVoice::sampleRate, plain.fundamentalHz);
    const auto m = AliasingMeasure::measure (smooth.samples.data(), (int) smooth.samples.size(), WholeVoice::sampleRate, smooth.fundamentalHz);

    std::printf ("note %d, dirt %.1f: plain %.1f / %.1f dB, smooth %.1f / %.1f dB (below 10 / 20 kHz)\n", c.note, (double) c.dirt,
                 p.inharmonicDb[0], p.inharmonicDb[1], m.inharmonicDb[0], m.inharmonicDb[1]);

    EXPECT_LE (m.inharmonicDb[0], c.goalBelow10kDb);

    if (c.dirt == 0.0f)
    {
        ASSERT_EQ (m.harmonicLevelsDb.size(), p.harmonicLevelsDb.size());

        for (size_t k = 0; k < p.harmonicLevelsDb.size(); ++k)
            if (p.harmonicLevelsDb[k] >= p.harmonicLevelsDb[0] - 40.0)
                EXPECT_NEAR (m.harmonicLevelsDb[k], p.harmonicLevelsDb[k], 0.5) << "harmonic " << k + 1;

        EXPECT_NEAR (AliasingGoals::delaySamples (plain.samples, smooth.samples, plain.fundamentalHz, WholeVoice::sampleRate),
                     0.0, smoothDelayToleranceSamples);
    }
}

INSTANTIATE_TEST_SUITE_P (Goals, SmoothWholeVoice, ::testing::ValuesIn (wholeVoiceCases),
                          [] (const auto& info)
                          {
                              return "Note" + std::to_string (info.param.note) + "Dirt"
                                     + std::to_string ((int) std::lround (info.param.dirt * 10));
                          });

namespace
{
    constexpr double chordRate = 44100.0;
    constexpr int chordBlockSize = 37;  // not a divisor of the voices' 64-sample chunks

    /** The voices alone (the synthesiser without the effects, whose memories would
        smear a step over seconds) holding an eight-note chord of 64 unison saws at
        "Shape" 0.5 with the filter open, from start on, switched to then at block
        switchBlock (none when negative). The left channel. */
    std::vector<float> renderChord (OscillatorKind start, OscillatorKind then, int switchBlock, int numBlocks)
    {
        GloamAudioProcessor processor;
        ReferenceEngine::seedVoices (processor, 99);
        processor.oscillatorChoice.set (start);

        for (const auto& [id, value] : { std::pair<const char*, float> { "Unison", 64.0f }, { "Shape", 0.5f },
                                         { "Dirt", 0.0f }, { "Cutoff", 20000.0f }, { "FilterEnv", 0.0f },
                                         { "Amplitude.Attack", 0.0f }, { "Amplitude.Decay", 0.0f },
                                         { "Amplitude.Sustain", 1.0f } })
            set (processor, id, value);

        processor.prepareToPlay (chordRate, chordBlockSize);
        juce::AudioBuffer<float> buffer (2, chordBlockSize);
        std::vector<float> left;

        for (int block = 0; block < numBlocks; ++block)
        {
            juce::MidiBuffer midi;

            if (block == 0)
                for (const auto note : { 48, 52, 55, 59, 60, 64, 67, 71 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            if (block == switchBlock)
                processor.oscillatorChoice.set (then);

            buffer.clear();
            processor.synth.renderNextBlock (buffer, midi, 0, chordBlockSize);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + chordBlockSize);
        }

        return left;
    }

    class SmoothVoiceSwitching : public ::testing::TestWithParam<std::tuple<OscillatorKind, OscillatorKind>> {};
}

// The switch waits for the next block, then weights the correction by a ramp over one
// chunk: the output leaves the old sound no faster than the ramp lets it (at sample k of
// the crossing, by at most twice k / 64 of the largest difference between the two
// sounds, which leaves room for the filter stage's memory and the clipper, plus what
// the smooth oscillators' lead moves it: k / 64 of the lead, in samples, times the old
// sound's largest step nearby), and is the new sound once the filter's memory of the
// crossing has died away (within -80 dB: phases that took on or gave up the lead step
// by step round differently from those that started with it, by a few units in their
// last place, and the smooth wave's steep edges turn that into differences of up to
// 1e-4 of its peak). An instant switch would leave it at once: the case checks that
// it has differences large enough, right after the switch, to show one.
TEST_P (SmoothVoiceSwitching, CrossesOverOneChunkWithoutAStep)
{
    const auto [from, to] = GetParam();
    constexpr int switchBlock = 300, numBlocks = 320;  // 0.25 s of the chord first
    constexpr int switchSample = switchBlock * chordBlockSize;
    constexpr int fade = SuperSawVoice::oscillatorCrossfadeSamples;
    constexpr int settled = switchSample + fade + 256;

    const auto before = renderChord (from, from, -1, numBlocks);
    const auto after = renderChord (to, to, -1, numBlocks);
    const auto switched = renderChord (from, to, switchBlock, numBlocks);

    for (int k = 0; k < switchSample; ++k)
        ASSERT_EQ (switched[(size_t) k], before[(size_t) k]) << "sample " << k << ", before the switch";

    double largestDifference = 0.0, peak = 0.0;

    for (int k = switchSample; k < (int) before.size(); ++k)
    {
        largestDifference = std::max (largestDifference, (double) std::abs (after[(size_t) k] - before[(size_t) k]));
        peak = std::max (peak, (double) std::abs (after[(size_t) k]));
    }

    ASSERT_GT (largestDifference, 1e-3 * peak) << "the two sounds hardly differ: the case shows nothing";

    const auto allowed = [&] (int k)
    {
        const auto ramp = (double) (k - switchSample + 1) / fade;
        double nearbyStep = 0.0;

        for (int j = k - 3; j <= k + 2; ++j)
            nearbyStep = std::max (nearbyStep, (double) std::abs (before[(size_t) j + 1] - before[(size_t) j]));

        return 2.0 * ramp * largestDifference + ramp * (double) OversampledClipper::leadSamples * nearbyStep + 1e-7;
    };
    int samplesAnInstantSwitchWouldBreak = 0;

    for (int k = switchSample; k < switchSample + fade; ++k)
    {
        const auto left = std::abs ((double) switched[(size_t) k] - before[(size_t) k]);
        EXPECT_LE (left, allowed (k)) << "sample " << k - switchSample << " of the crossing";

        if (std::abs ((double) after[(size_t) k] - before[(size_t) k]) > allowed (k))
            ++samplesAnInstantSwitchWouldBreak;
    }

    EXPECT_GT (samplesAnInstantSwitchWouldBreak, 0);

    for (int k = settled; k < (int) before.size(); ++k)
        ASSERT_NEAR (switched[(size_t) k], after[(size_t) k], 1e-4 * peak) << "sample " << k - switchSample << " after the switch";
}

INSTANTIATE_TEST_SUITE_P (Directions, SmoothVoiceSwitching,
                          ::testing::Values (std::tuple { OscillatorKind::plain, OscillatorKind::smooth },
                                             std::tuple { OscillatorKind::smooth, OscillatorKind::plain }),
                          [] (const auto& info)
                          {
                              return (OscillatorChoice::nameOf (std::get<0> (info.param)) + "To"
                                      + OscillatorChoice::nameOf (std::get<1> (info.param))).toStdString();
                          });

// A host restores states on its own thread while the audio thread renders: the choice
// crosses through its atomic, the output stays finite, and the last state restored wins.
TEST (OscillatorChoiceConcurrency, StateRestoresWhileNotesSound)
{
    GloamAudioProcessor processor;
    processor.setPlayConfigDetails (0, 2, 48000.0, 128);
    processor.prepareToPlay (48000.0, 128);

    juce::MemoryBlock plainState, smoothState;
    processor.getStateInformation (plainState);
    processor.oscillatorChoice.set (OscillatorKind::smooth);
    processor.getStateInformation (smoothState);
    processor.oscillatorChoice.set (OscillatorKind::plain);

    std::atomic<bool> stop { false }, allFinite { true };
    std::atomic<int> blocksRendered { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 128);
        juce::Random random (3);

        while (! stop.load())
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (72), (juce::uint8) 100), random.nextInt (128));
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (72)), random.nextInt (128));
            processor.processBlock (block, midi);

            if (! TestHelpers::allFiniteAndNormal (block))
                allFinite = false;

            ++blocksRendered;
        }
    });

    for (int round = 0; round < 400 || blocksRendered.load() < 300; ++round)
    {
        const auto& state = round % 2 == 0 ? smoothState : plainState;
        processor.setStateInformation (state.getData(), (int) state.getSize());
        std::this_thread::yield();
    }

    processor.setStateInformation (smoothState.getData(), (int) smoothState.getSize());
    stop = true;
    audio.join();

    EXPECT_TRUE (allFinite.load());
    EXPECT_EQ (processor.oscillatorChoice.get(), OscillatorKind::smooth);
}
