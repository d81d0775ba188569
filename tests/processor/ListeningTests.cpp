// The plug-in as a listener hears it: notes played through the whole processor, and
// the effects, the chain's order and the voice's laws measured in its output.
//
// Most measurements compare two renders that differ in one setting only. With
// "Spread" 0 the voices are deterministic, and every effect is linear, so the ratio of
// two renders at a harmonic of the note is what the setting does at that frequency,
// whatever the note's own spectrum.

#include "ListeningProbe.h"
#include "processor/GloamAudioProcessor.h"
#include "voice/SuperSawVoice.h"

#if defined(GLOAM_VST3_BUNDLE)
    #include "HostedPlugin.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace ListeningProbe;

namespace
{
    using Settings = std::vector<std::pair<juce::String, float>>;

    /** Four plain saws, in tune, at full level from the first sample and silent from
        the note-off: a sound whose harmonics are easy to find and that stops exactly. */
    const Settings plainVoice { { "Unison", 4.0f }, { "Spread", 0.0f },
                                { "Amplitude.Attack", 0.0f }, { "Amplitude.Decay", 0.0f },
                                { "Amplitude.Sustain", 1.0f }, { "Amplitude.Release", 0.0f } };

    /** Every effect passes the signal unchanged but for the reverb's fixed dry gain. */
    const Settings effectsDry { { "PhaserMix", 0.0f }, { "Space", 0.0f }, { "DelayMix", 0.0f } };

    Settings join (Settings a, const Settings& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    /** A fresh processor as a host prepares it, played from a score. */
    struct InProcess
    {
        InProcess()
        {
            processor->setPlayConfigDetails (0, 2, sampleRate, blockSize);
            processor->prepareToPlay (sampleRate, blockSize);
        }

        void set (const juce::String& id, float plainValue)
        {
            auto* parameter = processor->parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        }

        juce::AudioBuffer<float> play (const Score& score, double seconds)
        {
            return ListeningProbe::play (*processor, [this] (const juce::String& id, float v) { set (id, v); },
                                         score, samplesAt (seconds));
        }

        std::unique_ptr<GloamAudioProcessor> processor = std::make_unique<GloamAudioProcessor>();
    };

    juce::AudioBuffer<float> render (const Score& score, double seconds)
    {
        return InProcess().play (score, seconds);
    }

    double noteHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    // The probe note for the phaser: C2, harmonics every 65.4 Hz from 65 Hz to far above the phaser's range.
    constexpr int lowC = 36;

    /** The phaser's middle notch (the second highest of its three) in successive
        windows of 2048 samples from fromSeconds: time in seconds, frequency in decades
        (log10 Hz). */
    std::vector<std::pair<double, double>> middleNotchTrack (const juce::AudioBuffer<float>& phased,
                                                             const juce::AudioBuffer<float>& dry,
                                                             double fromSeconds)
    {
        constexpr int length = 2048;
        std::vector<std::pair<double, double>> track;

        for (int start = samplesAt (fromSeconds); start + length <= phased.getNumSamples(); start += length)
        {
            const auto found = distinctNotches (transfer (phased, dry, 0, start, length, noteHz (lowC), 100.0, 14000.0),
                                                0.1, 1.5);

            if (found.size() < 2)
            {
                ADD_FAILURE() << "fewer than two notches at " << start / sampleRate << " s";
                return track;
            }

            track.emplace_back ((start + length / 2) / sampleRate, std::log10 (found[1].frequencyHz));
        }

        return track;
    }
}

//==============================================================================
TEST (PhaserHeard, NotchesSweepAtTheRateOverARangeThatFollowsTheDepth)
{
    // The all-pass stages' cutoff moves about 1000 Hz by up to 1.5 x depth decades
    // (the LFO swings the framework's 20 Hz..20 kHz log scale by +-depth/2), once per
    // 1/rate seconds; the middle notch sits at that cutoff.
    struct Case
    {
        float depth, rateHz;
        double seconds;
    };

    const Case cases[] { { 0.0f, 0.5f, 1.0 }, { 0.2f, 1.0f, 1.3 }, { 0.4f, 0.5f, 2.3 } };
    const auto dry = render (Score().set (join (plainVoice, effectsDry)).note (0.0, 3.0, lowC), 2.3);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "depth " << c.depth << ", rate " << c.rateHz << " Hz");
        const auto phased = render (Score()
                                        .set (join (plainVoice, effectsDry))
                                        .set ({ { "PhaserDepth", c.depth }, { "PhaserRate", c.rateHz }, { "PhaserMix", 1.0f } })
                                        .note (0.0, 3.0, lowC),
                                    c.seconds);
        const auto track = middleNotchTrack (phased, dry, 0.1);
        ASSERT_GT (track.size(), 15u);

        const auto [lowest, highest] = std::minmax_element (track.begin(), track.end(),
                                                            [] (auto& a, auto& b) { return a.second < b.second; });
        EXPECT_NEAR ((highest->second + lowest->second) / 2.0, 3.0, 0.02) << "centred on 1000 Hz";
        EXPECT_NEAR ((highest->second - lowest->second) / 2.0, 1.5 * c.depth, 0.03) << "half the sweep, in decades";

        if (c.depth == 0.0f)
            continue;

        // The notch passes 1000 Hz twice per LFO period.
        std::vector<double> crossings;

        for (size_t i = 1; i < track.size(); ++i)
        {
            const auto a = track[i - 1].second - 3.0, b = track[i].second - 3.0;

            if ((a < 0.0) != (b < 0.0))
                crossings.push_back (track[i - 1].first + (track[i].first - track[i - 1].first) * a / (a - b));
        }

        ASSERT_GE (crossings.size(), 2u);
        const auto halfPeriod = (crossings.back() - crossings.front()) / (double) (crossings.size() - 1);
        EXPECT_NEAR (halfPeriod, 0.5 / c.rateHz, 0.03 / c.rateHz);
    }
}

TEST (PhaserHeard, MixSetsTheNotchDepthAndLeavesThePeaksAtUnity)
{
    // The wet proportion is half of "PhaserMix"; at the notch the all-pass path is in
    // antiphase, so what is left is the dry proportion minus the wet one: 1 - PhaserMix.
    // Where the all-pass path is in phase the level stays as it was.
    const auto dry = render (Score().set (join (plainVoice, effectsDry)).note (0.0, 1.0, lowC), 0.4);

    for (const auto mix : { 1.0f, 0.6f, 0.3f, 0.0f })
    {
        SCOPED_TRACE (testing::Message() << "PhaserMix " << mix);
        const auto phased = render (Score()
                                        .set (join (plainVoice, effectsDry))
                                        .set ({ { "PhaserDepth", 0.0f }, { "PhaserMix", mix } })
                                        .note (0.0, 1.0, lowC),
                                    0.4);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto t = transfer (phased, dry, channel, samplesAt (0.15), 8192, noteHz (lowC), 100.0, 6000.0);
            const auto loudest = decibels (*std::max_element (t.power.begin(), t.power.end()));
            const auto quietest = decibels (*std::min_element (t.power.begin(), t.power.end()));
            EXPECT_NEAR (loudest, 0.0, 0.1) << "peaks";

            if (mix == 0.0f)
            {
                EXPECT_GT (quietest, -0.01) << "no notch at all";
                continue;
            }

            const auto found = notches (t, 0.95);
            ASSERT_EQ (found.size(), 3u) << "six all-pass stages make three notches";
            EXPECT_NEAR (found[1].frequencyHz, 1000.0, 20.0) << "the middle one at the fixed centre";

            if (mix == 1.0f)
                EXPECT_LT (decibels (found[1].power), -30.0) << "dry and wet halves cancel";
            else
                EXPECT_NEAR (decibels (found[1].power), 20.0 * std::log10 (1.0 - mix), 0.3);
        }
    }
}

//==============================================================================
namespace
{
    /** The framework reverb's settings for a "Space" value s: larger, brighter and
        wetter together, the wet and dry levels adding up to 1. */
    juce::Reverb::Parameters roomFor (float s)
    {
        juce::Reverb::Parameters room;
        room.roomSize = 0.8f * s + 0.2f;
        room.damping = 0.8f - 0.7f * s;
        room.wetLevel = 0.8f * s;
        room.dryLevel = 1.0f - 0.8f * s;
        room.width = 1.0f;
        room.freezeMode = 0.0f;
        return room;
    }

    /** What a listener hears of a short burst in a room, per channel. */
    struct RoomHeard
    {
        double directDb;      // the burst itself, before any reflection
        double reflectionsDb; // the first pass through the room, before anything returns a second time
        double lowDecayDbPerS, highDecayDbPerS;
    };

    // The framework reverb's shortest comb delays, at 44.1 kHz, per channel: nothing of
    // the room arrives before the first, and nothing returns a second time before twice it.
    constexpr int firstReflection[] { 1116, 1116 + 23 };

    RoomHeard listenToRoom (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& dry,
                            int channel, int burstStart, int burstLength)
    {
        const auto first = firstReflection[channel];
        const auto burstEnergy = energy (dry, channel, burstStart, burstLength);
        const auto tailFrom = burstStart + samplesAt (0.1), tailTo = burstStart + samplesAt (0.95);

        return { decibels (energy (output, channel, burstStart, first) / energy (dry, channel, burstStart, first)),
                 decibels (energy (output, channel, burstStart + first, first) / burstEnergy),
                 decayDbPerSecond (output, channel, tailFrom, tailTo, 100.0, 1000.0),
                 decayDbPerSecond (output, channel, tailFrom, tailTo, 4000.0, 10000.0) };
    }
}

TEST (ReverbHeard, SpaceMakesTheRoomLargerBrighterAndWetterByItsLaw)
{
    // A 10 ms burst of C3 in the room, in the first block but after the reverb's 10 ms
    // glide onto its settings. The dry render ("Space" 0) is the burst at the framework
    // reverb's dry gain of 2; the room it should be heard in is the framework reverb set
    // by the law, fed with the same burst.
    const auto burstStart = 480, burstLength = samplesAt (0.01);
    const auto score = [&] (float space) {
        return Score().set (join (plainVoice, effectsDry)).set (0.0, "Space", space).note (burstStart / sampleRate, 0.01, 48);
    };

    const auto dry = render (score (0.0f), 1.1);
    const auto roomFrom = burstStart + firstReflection[0];
    ASSERT_LT (energy (dry, 0, roomFrom, dry.getNumSamples() - roomFrom), 1e-12 * energy (dry, 0, burstStart, burstLength))
        << "no room at all at Space 0";

    std::vector<std::pair<float, RoomHeard>> heard;

    for (const auto space : { 0.2f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "Space " << space);
        const auto output = render (score (space), 1.1);

        juce::AudioBuffer<float> expected (dry);
        expected.applyGain (0.5f);
        juce::dsp::Reverb room;
        room.setParameters (roomFor (space));
        room.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });

        for (int start = 0; start < expected.getNumSamples(); start += blockSize)
        {
            auto block = juce::dsp::AudioBlock<float> (expected).getSubBlock ((size_t) start,
                                                                              (size_t) juce::jmin (blockSize, expected.getNumSamples() - start));
            room.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE (channel == 0 ? "left" : "right");
            const auto h = listenToRoom (output, dry, channel, burstStart, burstLength);
            const auto e = listenToRoom (expected, dry, channel, burstStart, burstLength);

            EXPECT_NEAR (h.directDb, 20.0 * std::log10 (1.0 - 0.8 * space), 0.05) << "dry level 1 - 0.8 x Space";
            EXPECT_NEAR (h.reflectionsDb, e.reflectionsDb, 0.1) << "wet level 0.8 x Space";
            EXPECT_NEAR (h.lowDecayDbPerS / e.lowDecayDbPerS, 1.0, 0.03) << "room size " << h.lowDecayDbPerS << " dB/s";
            EXPECT_NEAR (h.highDecayDbPerS / e.highDecayDbPerS, 1.0, 0.03) << "damping " << h.highDecayDbPerS << " dB/s";

            if (channel == 0)
                heard.emplace_back (space, h);
        }
    }

    // What the law means for a listener, from one Space to the next: the reflections
    // grow in proportion to Space, the tail lasts longer, and its highs die away less
    // quickly than its lows do.
    for (size_t i = 1; i < heard.size(); ++i)
    {
        const auto& [smaller, a] = heard[i - 1];
        const auto& [larger, b] = heard[i];
        SCOPED_TRACE (testing::Message() << "Space " << smaller << " to " << larger);
        EXPECT_NEAR (b.reflectionsDb - a.reflectionsDb, 20.0 * std::log10 (larger / smaller), 0.1);
        EXPECT_GT (b.lowDecayDbPerS, a.lowDecayDbPerS * 0.8) << "longer";
        EXPECT_LT (b.highDecayDbPerS / b.lowDecayDbPerS, a.highDecayDbPerS / a.lowDecayDbPerS) << "brighter";
    }
}

//==============================================================================
TEST (DelayHeard, EchoesFollowTheTimeFallByTheFeedbackAndSitAtTheMixLevel)
{
    struct Case
    {
        float timeMs, feedback, mix;
        int echoes;
    };

    const Case cases[] { { 100.0f, 0.5f, 0.3f, 3 }, { 300.0f, 0.8f, 1.0f, 3 }, { 700.0f, 0.0f, 0.6f, 2 }, { 100.0f, 0.5f, 0.0f, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.timeMs << " ms, feedback " << c.feedback << ", mix " << c.mix);

        // A held note, and its single echo, keep the processor busy while the delay time
        // glides onto its setting and until the line has emptied; then the feedback is
        // set and a 5 ms burst played.
        const auto settled = 2.2, armed = settled + c.timeMs / 1000.0 + 0.05, burst = armed + 0.05;
        const auto burstStart = samplesAt (burst), burstLength = 221;
        const auto output = render (Score()
                                        .set (join (plainVoice, effectsDry))
                                        .set ({ { "DelayTime", c.timeMs }, { "DelayMix", c.mix }, { "DelayFeedback", 0.0f } })
                                        .note (0.0, settled, lowC)
                                        .set (armed, "DelayFeedback", c.feedback)
                                        .note (burst, burstLength / sampleRate, lowC),
                                    burst + c.echoes * c.timeMs / 1000.0 + 0.05);

        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE (channel == 0 ? "left" : "right");
            const auto burstEnergy = energy (output, channel, burstStart, burstLength);
            ASSERT_GT (burstEnergy, 1e-3) << "the burst is heard";

            // Channel c reads 0.01 x c x time samples further back on every pass.
            const auto period = c.timeMs * sampleRate / 1000.0 + 0.01 * c.timeMs * channel;
            double heardSoFar = 0.0;

            for (int n = 1; n <= c.echoes; ++n)
            {
                const auto expectedGain = c.mix * std::pow (c.feedback, n - 1.0);
                const auto expectedLag = n * period;

                // Between one echo and the next there is nothing.
                const auto gapFrom = burstStart + (int) heardSoFar + burstLength + 2;
                EXPECT_LT (energy (output, channel, gapFrom, burstStart + (int) expectedLag - 2 - gapFrom), 1e-9 * burstEnergy)
                    << "before echo " << n;
                heardSoFar = expectedLag;

                if (expectedGain < 1e-3)
                {
                    EXPECT_LT (energy (output, channel, burstStart + (int) expectedLag - 2, burstLength + 4), 1e-9 * burstEnergy)
                        << "no echo " << n;
                    continue;
                }

                const auto echo = findEcho (output, channel, burstStart, burstLength, (int) std::lround (expectedLag), 40);
                EXPECT_NEAR (echo.lagSamples, expectedLag, 0.3) << "echo " << n << " after " << echo.lagSamples / 44.1 << " ms";
                EXPECT_NEAR (20.0 * std::log10 (std::abs (echo.gain)), 20.0 * std::log10 (expectedGain), 0.2) << "echo " << n;
            }
        }
    }
}

//==============================================================================
TEST (EffectOrderHeard, EchoesRepeatTheNoteAsItWasPhasedAndReverberated)
{
    // Phaser, reverb, delay: the reverb takes in the phased note, and the delay repeats
    // the phased note with its room. So when the phaser's mix is turned down right after
    // a note, and the room emptied just before the note's echo, the note's reverb tail
    // still carries the notch the phaser cut, and the echo brings back both the notch
    // and the tail, at the delay's mix. Were the phaser after the reverb, the tail would
    // lose the notch; were it after the delay, the echo would; were the delay before the
    // reverb, the echo would come back without its room.
    const auto settled = 2.0, noteAt = 3.0, noteLength = 0.15, phaserOff = noteAt + 0.2, roomOff = noteAt + 0.45,
               echoTime = 0.5, laterNote = noteAt + 1.0;
    const auto delayMix = 0.7f;
    const auto score = [&] (float mixWhilePlayed) {
        return Score()
            .set (join (plainVoice, effectsDry))
            .set ({ { "PhaserDepth", 0.0f }, { "DelayTime", 1000.0f * (float) echoTime }, { "DelayFeedback", 0.0f } })
            .note (0.0, settled, lowC, 1) // busy, softly, while the delay time glides
            .set (settled, "Space", 0.5f)
            .set (settled, "DelayMix", delayMix)
            .set (settled, "PhaserMix", mixWhilePlayed)
            .note (noteAt, noteLength, lowC)
            .set (phaserOff, "PhaserMix", 0.0f)
            .set (roomOff, "Space", 0.0f)
            .note (laterNote, noteLength, lowC);
    };

    const auto phased = render (score (1.0f), laterNote + 0.2);
    const auto plain = render (score (0.0f), laterNote + 0.2);

    // How far the phased render dips below the plain one near the phaser's centre, in dB.
    const auto notchDepthDb = [&] (int channel, double fromSeconds, double toSeconds) {
        const auto start = samplesAt (fromSeconds);
        const auto t = transfer (phased, plain, channel, start, samplesAt (toSeconds) - start, noteHz (lowC), 700.0, 1400.0);
        const auto found = notches (t, 1.0);

        if (found.empty())
            return decibels (*std::min_element (t.power.begin(), t.power.end()));

        const auto deepest = *std::min_element (found.begin(), found.end(),
                                                [] (auto& a, auto& b) { return a.power < b.power; });
        EXPECT_NEAR (deepest.frequencyHz, 1000.0, 20.0) << "the deepest dip, from " << fromSeconds << " s";
        return decibels (deepest.power);
    };

    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel == 0 ? "left" : "right");
        EXPECT_LT (notchDepthDb (channel, noteAt, noteAt + noteLength), -20.0) << "the note";
        EXPECT_LT (notchDepthDb (channel, phaserOff + 0.06, roomOff), -20.0) << "its reverb tail, after the phaser is off";
        EXPECT_LT (notchDepthDb (channel, noteAt + echoTime, noteAt + echoTime + noteLength), -20.0) << "its echo";
        EXPECT_GT (notchDepthDb (channel, laterNote, laterNote + noteLength), -1.0) << "a note played after the phaser is off";

        // The tail after the note, up to the moment the room is emptied, comes back
        // with the echo; the right channel's echo comes 0.01 x 500 samples later.
        const auto tailStart = samplesAt (noteAt + noteLength + 0.01), tailLength = samplesAt (roomOff - 0.01) - tailStart;
        const auto echoLag = samplesAt (echoTime) + 5 * channel;
        const auto tail = energy (plain, channel, tailStart, tailLength);
        ASSERT_GT (tail, 1e-3 * energy (plain, channel, samplesAt (noteAt), samplesAt (noteLength))) << "the room is heard";
        EXPECT_NEAR (decibels (energy (plain, channel, tailStart + echoLag, tailLength) / tail),
                     20.0 * std::log10 (delayMix), 0.2)
            << "the echo of the reverb tail, at the delay's mix";
    }
}

//==============================================================================
TEST (VoiceHeard, UnisonOscillatorsStandInEqualStepsFromLeftToRight)
{
    // Detuned apart, each oscillator is a line of its own in the spectrum; its share in
    // the right channel is where it stands: 0 hard left, 1 hard right, linear panning.
    // A low cutoff keeps the clipper linear; it filters both channels alike.
    for (const auto count : { 4, 6 })
    {
        SCOPED_TRACE (testing::Message() << count << " oscillators");
        InProcess rig;
        const auto settings = join (join (plainVoice, effectsDry),
                                    { { "Unison", (float) count }, { "Spread", 0.1f }, { "Cutoff", 200.0f } });
        constexpr int note = 81;

        rig.play (Score().set (settings), 0.01);

        // A seed whose draws leave every pair of oscillators at least 5 Hz apart.
        std::vector<float> frequencies;
        juce::int64 seed = 0;

        while (++seed < 500)
        {
            rig.processor->seedDetuneRandom (seed);
            rig.play (Score().note (0.0, 0.005, note), 0.01);
            const auto* voice = dynamic_cast<SuperSawVoice*> (rig.processor->synth.getVoice (0));
            frequencies.clear();

            for (int i = 0; i < count; ++i)
                frequencies.push_back (voice->getOscillators()[(size_t) i].frequency);

            auto sorted = frequencies;
            std::sort (sorted.begin(), sorted.end());
            bool apart = true;

            for (size_t i = 1; i < sorted.size(); ++i)
                apart &= sorted[i] - sorted[i - 1] > 5.0f;

            if (apart)
                break;
        }

        ASSERT_LT (seed, 500);
        rig.processor->seedDetuneRandom (seed);
        const auto output = rig.play (Score().note (0.0, 2.0, note), 1.1);
        const auto* voice = dynamic_cast<SuperSawVoice*> (rig.processor->synth.getVoice (0));
        ASSERT_EQ (voice->getOscillators()[0].frequency, frequencies[0]) << "the same draws again";

        for (int i = 0; i < count; ++i)
        {
            const auto left = amplitudeAt (output, 0, samplesAt (0.1), samplesAt (1.0), frequencies[(size_t) i]);
            const auto right = amplitudeAt (output, 1, samplesAt (0.1), samplesAt (1.0), frequencies[(size_t) i]);
            EXPECT_NEAR (right / (left + right), (double) i / (count - 1), 0.01) << "oscillator " << i;
        }
    }
}

TEST (VoiceHeard, TheFilterEnvelopeSweepsTheCutoffUpToFourOctaves)
{
    // A note whose filter envelope holds at sustain level s sounds like one with a fixed
    // cutoff of Cutoff x 16^(FilterEnv x s), up to 20 kHz. The swept and the fixed cutoff
    // take different paths through the voice.
    struct Case
    {
        float cutoffHz, amount, sustain, heardHz;
    };

    const Case cases[] { { 500.0f, 1.0f, 0.5f, 2000.0f }, { 250.0f, 0.5f, 1.0f, 1000.0f },
                         { 1000.0f, 0.25f, 0.0f, 1000.0f }, { 2000.0f, 1.0f, 1.0f, 20000.0f } };

    const auto noteWith = [] (const Settings& filter) {
        return render (Score()
                           .set (join (plainVoice, effectsDry))
                           .set ({ { "Filter.Attack", 0.0f }, { "Filter.Decay", 0.0f } })
                           .set (filter)
                           .note (0.0, 1.0, lowC),
                       0.3);
    };

    const auto levelsDb = [] (const juce::AudioBuffer<float>& output) {
        std::vector<double> levels;
        for (const auto a : harmonics (output, 0, samplesAt (0.05), 8192, noteHz (lowC), 1, 250))
            levels.push_back (20.0 * std::log10 (a));
        return levels;
    };

    const auto largestDifferenceDb = [] (const std::vector<double>& a, const std::vector<double>& b) {
        double largest = 0.0;
        for (size_t k = 0; k < a.size(); ++k)
            if (a[k] > -100.0)
                largest = std::max (largest, std::abs (a[k] - b[k]));
        return largest;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "Cutoff " << c.cutoffHz << ", FilterEnv " << c.amount << ", sustain " << c.sustain);
        const auto swept = levelsDb (noteWith ({ { "Cutoff", c.cutoffHz }, { "FilterEnv", c.amount }, { "Filter.Sustain", c.sustain } }));
        const auto fixed = levelsDb (noteWith ({ { "Cutoff", c.heardHz }, { "FilterEnv", 0.0f } }));
        const auto apart = levelsDb (noteWith ({ { "Cutoff", c.heardHz * 0.8f }, { "FilterEnv", 0.0f } }));

        EXPECT_LT (largestDifferenceDb (swept, fixed), 0.2);
        EXPECT_GT (largestDifferenceDb (swept, apart), 1.0) << "a cutoff a fifth of an octave lower is told apart";
    }
}

#if defined(GLOAM_VST3_BUNDLE)
TEST (HostedLevels, VelocityAndMasterSetTheLevelByTheirLaws)
{
    // Through the built module, with the host's notes and automation: the velocity gain
    // runs from 0.02 to 0.06, and "Master" in dB gives the factor 10^(Master/10), so
    // every dB on the dial is 2 dB on the level.
    auto instance = HostedPlugin::load (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);

    for (const auto& [id, value] : join (plainVoice, effectsDry))
        HostedPlugin::setPlain (*instance, id, value);

    // A first note, while the effects glide onto their settings.
    juce::MidiBuffer warmUp;
    warmUp.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127), 0);
    warmUp.addEvent (juce::MidiMessage::noteOff (1, 57), samplesAt (0.1));
    HostedPlugin::render (*instance, warmUp, samplesAt (0.15), blockSize);

    const auto levelDb = [&] (int velocity, float masterDb) {
        HostedPlugin::setPlain (*instance, "Master", masterDb);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) velocity), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 57), samplesAt (0.2));
        const auto output = HostedPlugin::render (*instance, midi, samplesAt (0.25), blockSize);
        return decibels (energy (output, 0, samplesAt (0.02), samplesAt (0.16)) + energy (output, 1, samplesAt (0.02), samplesAt (0.16)));
    };

    const auto reference = levelDb (127, 0.0f);

    struct Case
    {
        int velocity;
        float masterDb;
    };

    for (const auto& c : { Case { 127, 0.0f }, Case { 64, 0.0f }, Case { 1, 0.0f }, Case { 100, -6.0f },
                           Case { 127, 3.0f }, Case { 127, -12.0f }, Case { 32, 1.5f } })
    {
        SCOPED_TRACE (testing::Message() << "velocity " << c.velocity << ", Master " << c.masterDb << " dB");
        const auto velocityGain = 0.04 * c.velocity / 127.0 + 0.02;
        const auto expected = 20.0 * std::log10 (velocityGain / 0.06) + 2.0 * c.masterDb;
        const auto heard = levelDb (c.velocity, c.masterDb) - reference;
        EXPECT_NEAR (heard, expected, 0.05);
    }
}
#endif
