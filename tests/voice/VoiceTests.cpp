// The sound's laws, heard through one voice. "Spread" 0 makes every render deterministic.

#include "TestHelpers.h"
#include "VoiceFixture.h"
#include "voice/VoiceFilterStage.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace
{
    using VoiceFilterStage::softClip;

    /** The distinct levels a channel holds for at least minRun samples in a row. */
    std::set<int> plateauLevels (const juce::AudioBuffer<float>& buffer, int channel, int start, float quantum, int minRun)
    {
        std::set<int> levels;
        int run = 0;
        auto previous = 0;

        for (int i = start; i < buffer.getNumSamples(); ++i)
        {
            // Rounding to whole quanta lets ripple smaller than half a quantum count as one level.
            // The set keeps a level once, however many plateaus return to it.
            const auto level = (int) std::lround (buffer.getSample (channel, i) / quantum);
            run = (level == previous) ? run + 1 : 0;
            previous = level;

            if (run == minRun)
                levels.insert (level);
        }

        return levels;
    }
}

using VoiceLaws = VoiceFixture;

TEST_F (VoiceLaws, FourOscillatorsPanInEqualStepsAtTheUnisonGain)
{
    set ("Unison", 4.0f);
    makeSteady();
    start (60);

    ASSERT_EQ (voice->getUnisonVoices(), 4);
    // Pans run from -1 to 1 in steps of 2/3; the start phases are i/4 of a period: 0, pi/2, pi and
    // 3 pi/2.
    const float expectedPans[] { -1.0f, -1.0f / 3.0f, 1.0f / 3.0f, 1.0f };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (voice->getOscillators()[(size_t) i].pan, expectedPans[i], 1e-6f);
        EXPECT_NEAR (voice->getOscillators()[(size_t) i].phase, 6.2831855f * (float) i / 4.0f, 1e-6f);
    }

    // At "Shape" 1 the four squares, a quarter period apart and weighted by their pans,
    // sum to -4/3, 0, +4/3, 0 times the unison gain on the left; the stage (drive 0.5,
    // soft clip) and the full-velocity gain 0.06 follow.
    set ("Shape", 1.0f);
    // Note 24 is about 32.7 Hz, a period of some 1348 samples, so each quarter-period plateau
    // lasts about 337 samples, well over the 100 asked for below.
    start (24); // a low note: long plateaus, the filter's settling is over long before their middle
    const auto output = render (44100);

    const auto unisonGain = 3.0f / std::sqrt (8.0f);
    // The clipper's input is 1.0607 * 4/3 * 0.5, about 0.707, which lies below its limit of 1, so
    // the plateau depends on the unison gain and the drive and not just on the clipper's ceiling.
    const auto peak = softClip (unisonGain * 4.0f / 3.0f * 0.5f) * 0.06f;
    // With a thousandth of the peak as the unit, the three plateaus round to -1000, 0 and 1000,
    // and a level off by more than 0.05 % of the peak fails.
    const auto quantum = peak / 1000.0f;
    const std::set<int> expected { -1000, 0, 1000 };

    EXPECT_EQ (plateauLevels (output, 0, 4410, quantum, 100), expected);
    // The right channel weights the squares by mirrored pans, which gives the same symmetric set
    // of levels in another order.
    EXPECT_EQ (plateauLevels (output, 1, 4410, quantum, 100), expected);
}

TEST_F (VoiceLaws, ShapeZeroIsARisingSawAndShapeOneASquare)
{
    set ("Unison", 4.0f);
    makeSteady();

    // Returns which part of the sample-to-sample steps rises and which part is flat; what remains
    // falls. The first 2205 samples (50 ms) are left out so that the start of the note doesn't
    // count.
    const auto risingFraction = [this] (float shapeAmount) {
        set ("Shape", shapeAmount);
        start (24);
        const auto output = render (22050);
        int rising = 0, flat = 0, total = 0;

        for (int i = 2205; i < output.getNumSamples() - 1; ++i, ++total)
        {
            const auto step = output.getSample (0, i + 1) - output.getSample (0, i);
            rising += step > 1e-5f;
            flat += std::abs (step) <= 1e-5f;
        }

        return std::pair<double, double> ((double) rising / total, (double) flat / total);
    };

    const auto [sawRising, sawFlat] = risingFraction (0.0f);
    // A rising saw falls only around its jumps, four per period here with the oscillators a
    // quarter period apart. A falling saw would turn the fraction round.
    EXPECT_GT (sawRising, 0.9);

    const auto [squareRising, squareFlat] = risingFraction (1.0f);
    // The part that isn't flat leaves room for the edges and the filter's settling after them.
    EXPECT_GT (squareFlat, 0.8);
    EXPECT_LT (squareRising, 0.1);
}

TEST_F (VoiceLaws, VelocityScalesBetweenTwoAndSixPercent)
{
    makeSteady();

    const auto levelAt = [this] (float velocity) {
        start (57, velocity);
        return TestHelpers::rms (render (8192), 0, 4096);
    };

    const auto loudest = levelAt (1.0f);
    // The gain is 0.04 * velocity + 0.02. Velocity 1/127 gives about 0.0203, or 0.339 of the
    // loudest level 0.06, and velocity 0 still sounds at a third of it.
    EXPECT_NEAR (levelAt (1.0f / 127.0f) / loudest, (0.04f / 127.0f + 0.02f) / 0.06f, 1e-4);
    EXPECT_NEAR (levelAt (0.0f) / loudest, 0.02 / 0.06, 1e-4);
    // The last levelAt call started its note at velocity 0, so the gain is the bare offset.
    EXPECT_EQ (voice->getVelocityGain(), 0.02f);
}

TEST_F (VoiceLaws, PitchWheelBendsByTheRangeAndKeepsPhases)
{
    makeSteady();
    set ("PitchBendRange", 7.0f);
    // Wheel position 0 is the full bend down, 7 semitones below 440 Hz: about 293.66 Hz. The bend
    // must already apply at the note's start, before any wheel message.
    start (69, 1.0f, 0);

    const auto equalTempered = 440.0;
    EXPECT_NEAR (voice->getNoteFrequency(), equalTempered * std::pow (2.0, -7.0 / 12.0), 1e-3);

    voice->pitchWheelMoved (16383);
    // The centre is 8192 and the top 16383, so the upward bend reaches 8191/8192 of the range,
    // just short of 7 semitones.
    EXPECT_NEAR (voice->getNoteFrequency(), equalTempered * std::pow (2.0, 7.0 * 8191.0 / 8192.0 / 12.0), 1e-3);

    // Moves the phases away from their start values; otherwise a bend that reset them would pass
    // unnoticed.
    render (100);
    const auto phaseBefore = voice->getOscillators()[3].phase;
    voice->pitchWheelMoved (8192);
    EXPECT_NEAR (voice->getNoteFrequency(), equalTempered, 1e-4);
    EXPECT_EQ (voice->getOscillators()[3].phase, phaseBefore);

    for (int i = 0; i < voice->getUnisonVoices(); ++i)
        EXPECT_NEAR (voice->getOscillators()[(size_t) i].frequency, equalTempered, 1e-4) << "no detune at Spread 0";

    // A new range waits for the next pitch-wheel message.
    set ("PitchBendRange", 12.0f);
    EXPECT_NEAR (voice->getNoteFrequency(), equalTempered, 1e-4);
    voice->pitchWheelMoved (0);
    // Fully down over the new range of 12 semitones is one octave: 220 Hz.
    EXPECT_NEAR (voice->getNoteFrequency(), equalTempered / 2.0, 1e-3);
}

TEST_F (VoiceLaws, PitchIsHeardAtTheNoteFrequency)
{
    set ("Unison", 4.0f);
    makeSteady();
    start (69);
    const auto output = render (32768);

    const auto level = [&] (double hz) { return TestHelpers::toneLevel (output, 0, 8192, 16384, hz, sampleRate); };
    // The comparison tones lie half a semitone to either side, at about 452.9 and 427.5 Hz. The
    // factor 100 asks for 40 dB between them and the note.
    EXPECT_GT (level (440.0), 100.0 * level (440.0 * std::pow (2.0, 0.5 / 12.0)));
    EXPECT_GT (level (440.0), 100.0 * level (440.0 * std::pow (2.0, -0.5 / 12.0)));
}

TEST_F (VoiceLaws, DetuneStaysInsideTheSpreadBand)
{
    set ("Spread", 0.1f);
    start (69);

    for (int i = 0; i < voice->getUnisonVoices(); ++i)
    {
        const auto frequency = voice->getOscillators()[(size_t) i].frequency;
        // Spread 0.1 is the full width of the band, 5 % to each side: 418 to 462 Hz. The lower
        // edge belongs to the band and gets a rounding allowance, the upper one doesn't.
        EXPECT_GE (frequency, 440.0f * 0.95f - 1e-3f);
        EXPECT_LT (frequency, 440.0f * 1.05f);
    }

    // A new spread rescales the same draws; a new unison count draws anew.
    const auto before = voice->getOscillators()[5];
    set ("Spread", 0.05f);
    // One rendered sample lets the voice take on the new spread. The draw stays as it was, so
    // halving the spread halves the distance from 440 Hz: 452 Hz would become 446 Hz.
    render (1);
    const auto after = voice->getOscillators()[5];
    EXPECT_EQ (after.detune, before.detune);
    EXPECT_NEAR (after.frequency - 440.0f, (before.frequency - 440.0f) / 2.0f, 1e-2f);
}

TEST (VoiceFilter, SweepDriveAndClipperLaws)
{
    using namespace VoiceFilterStage;

    // The sweep multiplies the cutoff by 16 to the power of amount times envelope level, four
    // octaves at most: level 0.6 takes 1000 Hz to about 5278 Hz. The last argument caps the
    // result, as the 20000 Hz case shows.
    EXPECT_FLOAT_EQ (sweptCutoffHz (1000.0f, 1.0f, 1.0f, 20000.0f), 16000.0f);
    EXPECT_FLOAT_EQ (sweptCutoffHz (1000.0f, 1.0f, 0.6f, 20000.0f), 1000.0f * std::pow (16.0f, 0.6f));
    EXPECT_FLOAT_EQ (sweptCutoffHz (1000.0f, 0.0f, 1.0f, 20000.0f), 1000.0f);
    EXPECT_FLOAT_EQ (sweptCutoffHz (20000.0f, 1.0f, 1.0f, 20000.0f), 20000.0f);
    EXPECT_FLOAT_EQ (cutoffLimitHz (44100.0), 20000.0f);
    // At low sample rates the limit must stay below half the rate, here 16000 and 4000 Hz, instead
    // of the usual 20000 Hz.
    EXPECT_LT (cutoffLimitHz (32000.0), 16000.0f);
    EXPECT_LT (cutoffLimitHz (8000.0), 4000.0f);

    EXPECT_FLOAT_EQ (drive (0.0f), 0.5f);
    EXPECT_FLOAT_EQ (drive (1.0f), 10.5f);

    EXPECT_FLOAT_EQ (softClip (1.0f), 4.0f / 3.0f);
    EXPECT_FLOAT_EQ (softClip (-1.0f), -4.0f / 3.0f);
    EXPECT_FLOAT_EQ (softClip (5.0f), 4.0f / 3.0f);
    EXPECT_FLOAT_EQ (softClip (-1e30f), -4.0f / 3.0f);
    // The clipper has a slope of 2 around zero, which makes up for the drive of 0.5: 0.001 goes in
    // as 0.0005 and comes out as 0.001.
    EXPECT_NEAR (softClip (0.001f * drive (0.0f)), 0.001f, 1e-9f) << "unity small-signal gain at Dirt 0";
}

TEST_F (VoiceLaws, OneVoiceNeverAddsMoreThanTheStageLimit)
{
    set ("Unison", 64.0f);
    set ("Shape", 1.0f);
    set ("Dirt", 1.0f);
    set ("Resonance", 6.0f);
    set ("Cutoff", 200.0f);
    set ("FilterEnv", 1.0f);
    makeSteady();
    start (40);

    const auto output = render (44100);
    // The clipper's ceiling of 4/3 times the full-velocity gain 0.06 gives 0.08. Resonance and 64
    // stacked squares can't exceed it as long as the clipper comes after the filter and no later
    // gain rises above 0.06.
    const auto limit = 4.0f / 3.0f * 0.06f;
    EXPECT_LE (output.getMagnitude (0, 0, 44100), limit + 1e-6f);
    EXPECT_LE (output.getMagnitude (1, 0, 44100), limit + 1e-6f);
    EXPECT_GT (output.getMagnitude (0, 0, 44100), 0.9f * limit) << "Dirt 1 drives the clipper into its limit";
}

using EnvelopeRules = VoiceFixture;

TEST_F (EnvelopeRules, FreshEnvelopesRunTheFrameworkDefaultsUntilAValueIsReported)
{
    start (60);
    const auto amp = voice->getAmpEnvelope().getParameters();
    EXPECT_FLOAT_EQ (amp.attack, 0.1f);
    EXPECT_FLOAT_EQ (amp.decay, 0.1f);
    EXPECT_FLOAT_EQ (amp.sustain, 1.0f);
    EXPECT_FLOAT_EQ (amp.release, 0.1f);

    // Heard: the level peaks 0.1 s in and then stays (sustain 1.0).
    const auto output = render (22050);
    const auto peakAround = [&] (int from, int to) { return output.getMagnitude (0, from, to - from); };
    // An attack of 0.1 s takes 4410 samples, so after 2000 the level has reached about 0.45 of its
    // peak, below the 0.6 allowed.
    EXPECT_LT (peakAround (0, 2000), 0.6f * peakAround (4410, 22050));

    set ("Filter.Sustain", 0.25f);
    start (60);
    EXPECT_FLOAT_EQ (voice->getFilterEnvelope().getParameters().sustain, 0.25f);
    EXPECT_FLOAT_EQ (voice->getFilterEnvelope().getParameters().attack, 0.1f) << "unreported fields keep their defaults";
    EXPECT_FLOAT_EQ (voice->getAmpEnvelope().getParameters().sustain, 1.0f);
}

TEST_F (EnvelopeRules, AChangeDuringANoteWaitsForTheNextNote)
{
    set ("Amplitude.Release", 0.3f);
    start (60);
    render (512);
    set ("Amplitude.Release", 2.0f);
    EXPECT_FLOAT_EQ (voice->getAmpEnvelope().getParameters().release, 0.3f);

    voice->stopNote (0.0f, true);
    // 512 samples are a small part of the 0.3 s release (13230 samples), so the old note is still
    // fading when the value is checked again.
    render (512);
    EXPECT_FLOAT_EQ (voice->getAmpEnvelope().getParameters().release, 0.3f);

    start (62);
    EXPECT_FLOAT_EQ (voice->getAmpEnvelope().getParameters().release, 2.0f);
}

TEST_F (EnvelopeRules, ZeroAttackStartsAtFullLevelAndZeroReleaseSilencesAtOnce)
{
    set ("Shape", 1.0f);
    set ("Amplitude.Attack", 0.0f);
    set ("Amplitude.Decay", 0.0f);
    set ("Amplitude.Sustain", 1.0f);
    set ("Amplitude.Release", 0.0f);
    set ("Spread", 0.0f);
    processor.synth.noteOn (1, 60, 1.0f); // through the synthesiser, so voice freeing is observable

    auto* playing = dynamic_cast<SuperSawVoice*> (processor.synth.getVoice (0));
    ASSERT_TRUE (playing->isVoiceActive());

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    playing->renderNextBlock (buffer, 0, 64);
    EXPECT_GT (buffer.getMagnitude (0, 0, 8), 0.01f) << "full level from the first samples";

    processor.synth.noteOff (1, 60, 0.0f, true);
    // The note-off only ends the envelope; the voice notices that in its next render call, and
    // gives itself back to the synthesiser there.
    EXPECT_TRUE (playing->isVoiceActive()) << "freed at its next render call";

    buffer.clear();
    playing->renderNextBlock (buffer, 0, 64);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    EXPECT_FALSE (playing->isVoiceActive());
}

TEST_F (EnvelopeRules, SustainZeroKeepsTheVoiceUntilNoteOff)
{
    set ("Amplitude.Attack", 0.0f);
    set ("Amplitude.Decay", 0.01f);
    set ("Amplitude.Sustain", 0.0f);
    processor.synth.noteOn (1, 60, 1.0f);
    auto* playing = processor.synth.getVoice (0);

    juce::AudioBuffer<float> buffer (2, 4410);
    buffer.clear();
    playing->renderNextBlock (buffer, 0, 4410);
    // The decay takes 441 samples, so the second half of the buffer is at sustain level, exactly
    // 0. The voice stays taken because freeing follows the envelope's state and not its level: the
    // note is still held.
    EXPECT_EQ (buffer.getMagnitude (0, 2205, 2205), 0.0f);
    EXPECT_TRUE (playing->isVoiceActive());
}

TEST (VoiceAllocation, ANinthNoteStealsAndReleasedVoicesAreFreed)
{
    GloamAudioProcessor processor;
    processor.setPlayConfigDetails (0, 2, 44100.0, 512);
    processor.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Nine notes, 60 to 68, start one sample apart at samples 0 to 8, so the ninth finds all eight
    // voices taken.
    for (int note = 60; note < 69; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), note - 60);

    processor.processBlock (buffer, midi);

    const auto countActive = [&] {
        int active = 0;
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            active += processor.synth.getVoice (i)->isVoiceActive();
        return active;
    };

    EXPECT_EQ (countActive(), 8);
    bool ninthPlays = false;
    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
        ninthPlays |= processor.synth.getVoice (i)->getCurrentlyPlayingNote() == 68;
    EXPECT_TRUE (ninthPlays);

    midi.clear();
    for (int note = 60; note < 69; ++note)
        midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    processor.processBlock (buffer, midi);
    // One block of 512 samples is about 12 ms, well inside the 0.1 s release.
    EXPECT_EQ (countActive(), 8) << "releasing";

    // The framework envelope's default release is 0.1 s until "Amplitude.Release" is reported.
    for (int block = 0; block < 20; ++block)
    {
        midi.clear();
        processor.processBlock (buffer, midi);
    }

    EXPECT_EQ (countActive(), 0);
}

TEST_F (VoiceLaws, AVoiceThatNeverPlayedAddsExactSilence)
{
    const auto output = render (4096);
    EXPECT_EQ (output.getMagnitude (0, 4096), 0.0f);
}

TEST_F (VoiceLaws, AHardStopSilencesAndFreesAtOnce)
{
    processor.synth.noteOn (1, 60, 1.0f);
    auto* playing = processor.synth.getVoice (0);
    juce::AudioBuffer<float> buffer (2, 256);
    // This output isn't looked at, so the buffer needs no clearing until the render after the
    // stop.
    playing->renderNextBlock (buffer, 0, 256);

    playing->stopNote (0.0f, false);
    // Without a tail the voice is free as soon as stopNote returns, whereas a note-off with a
    // release of 0 waits for the next render.
    EXPECT_FALSE (playing->isVoiceActive());

    buffer.clear();
    playing->renderNextBlock (buffer, 0, 256);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

namespace
{
    struct EnvelopeCase
    {
        const char* name;
        float attack, decay, sustain, release;   // seconds, level
        double sampleRate;
        int noteOffAt;                           // sample of the note-off
        int chunk;                               // levels per getNextLevels call
    };
}

TEST (EnvelopeLevels, BlocksOfLevelsEqualTheFrameworkSampleBySample)
{
    const EnvelopeCase table[] {
        { "usual stages", 0.01f, 0.05f, 0.5f, 0.02f, 48000.0, 6000, 64 },
        { "sustain at the top skips the decay", 0.01f, 0.1f, 1.0f, 0.05f, 44100.0, 3000, 37 },
        { "sustain at zero stays active", 0.0f, 0.01f, 0.0f, 0.1f, 48000.0, 4000, 64 },
        { "no attack and no decay", 0.0f, 0.0f, 0.7f, 0.01f, 96000.0, 500, 64 },
        { "note-off during the attack", 0.5f, 0.1f, 0.3f, 0.2f, 48000.0, 1000, 50 },
        { "no release resets at the note-off", 0.001f, 0.002f, 0.6f, 0.0f, 22050.0, 400, 7 },
        { "long stages, single samples", 8.0f, 8.0f, 0.2f, 8.0f, 384000.0, 2000, 1 },
        { "decay ends inside a chunk", 0.0f, 0.00123f, 0.25f, 0.003f, 48000.0, 1000, 64 },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        // Two envelopes get the same values, rate and notes; one is read in blocks, the other
        // sample by sample as the reference, so a difference can only come from the way of
        // reading.
        ParameterControlledADSR blocks ("Amplitude"), samples ("Amplitude");

        for (auto* envelope : { &blocks, &samples })
        {
            envelope->parameterChanged ("Amplitude.Attack", c.attack);
            envelope->parameterChanged ("Amplitude.Decay", c.decay);
            envelope->parameterChanged ("Amplitude.Sustain", c.sustain);
            envelope->parameterChanged ("Amplitude.Release", c.release);
            envelope->setSampleRate (c.sampleRate);
            envelope->noteOn();
        }

        // Twice the release plus 500 samples reaches past its end, also when the release is 0. For
        // the 8 s release at 384 kHz that is 2000 + 6144000 + 500 = 6146500 samples.
        const auto total = c.noteOffAt + (int) (2.0 * c.release * c.sampleRate) + 500;
        std::vector<float> levels ((size_t) c.chunk);

        for (int done = 0; done < total;)
        {
            if (done == c.noteOffAt)
            {
                blocks.noteOff();
                samples.noteOff();
            }

            // Cuts the chunk before the note-off so that done lands exactly on noteOffAt; the
            // equality test above would otherwise miss it. With chunks of 37 and a note-off at
            // 3000, 81 chunks reach 2997 and the next one has 3 samples. Afterwards total sets no
            // tighter bound.
            const auto untilNoteOff = done < c.noteOffAt ? c.noteOffAt - done : total;
            const auto count = std::min ({ c.chunk, total - done, untilNoteOff });
            blocks.getNextLevels (levels.data(), count);

            for (int k = 0; k < count; ++k)
                ASSERT_EQ (levels[(size_t) k], samples.getNextSample()) << "sample " << done + k;

            // The state must agree as well as the levels, because a voice is freed by it.
            ASSERT_EQ (blocks.isActive(), samples.isActive()) << "after sample " << done + count;
            done += count;
        }

        EXPECT_FALSE (blocks.isActive()) << "the release ended";
    }
}
