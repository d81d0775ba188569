#pragma once

#include "TestHelpers.h"
#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <memory>
#include <string>
#include <vector>

/** Small pieces shared by the reliability tests: random performances, parameter
    settings and in-process rendering of a GloamAudioProcessor. */
namespace Reliability
{
    inline const std::vector<double>& sweepSampleRates()
    {
        static const std::vector<double> rates { 8000, 11025, 22050, 32000, 44100, 48000,
                                                 88200, 96000, 176400, 192000, 384000 };
        return rates;
    }

    inline const std::vector<int>& sweepBlockSizes()
    {
        static const std::vector<int> sizes { 1, 16, 32, 64, 128, 256, 512, 1024, 4096, 8192 };
        return sizes;
    }

    enum class Setting
    {
        minimum,
        maximum,
        random
    };

    inline const char* nameOf (Setting setting)
    {
        switch (setting)
        {
            case Setting::minimum: return "minimum";
            case Setting::maximum: return "maximum";
            case Setting::random:  return "random";
        }

        return "?";
    }

    /** Normalised (0..1) values for the first count parameters: all 0, all 1, or seeded random. */
    inline std::vector<float> normalisedValues (Setting setting, int count, juce::Random& random)
    {
        std::vector<float> values ((size_t) count);

        for (auto& value : values)
            value = setting == Setting::minimum ? 0.0f : setting == Setting::maximum ? 1.0f : random.nextFloat();

        return values;
    }

    /** Notes with random pitches and velocities, note-offs (some as velocity-0 note-ons)
        and pitch-wheel moves spread over numSamples. The first event is a note-on at 0,
        so something always sounds. */
    inline juce::MidiBuffer randomPerformance (juce::Random& random, int numSamples, int numEvents = 24)
    {
        juce::MidiBuffer midi;
        std::vector<int> held;
        const auto channel = 1 + random.nextInt (16);

        midi.addEvent (juce::MidiMessage::noteOn (channel, 36 + random.nextInt (48), (juce::uint8) 100), 0);

        for (int i = 0; i < numEvents; ++i)
        {
            const auto position = random.nextInt (juce::jmax (1, numSamples));
            const auto kind = random.nextInt (10);

            if (kind < 5)
            {
                const auto note = random.nextInt (128);
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + random.nextInt (127))), position);
                held.push_back (note);
            }
            else if (kind < 8 && ! held.empty())
            {
                const auto note = held[(size_t) random.nextInt ((int) held.size())];
                midi.addEvent (random.nextBool() ? juce::MidiMessage::noteOff (channel, note, (juce::uint8) random.nextInt (128))
                                                 : juce::MidiMessage::noteOn (channel, note, (juce::uint8) 0),
                               position);
            }
            else
            {
                midi.addEvent (juce::MidiMessage::pitchWheel (channel, random.nextInt (16384)), position);
            }
        }

        return midi;
    }

    /** The events of midi that fall in [start, start + length), moved to start at 0. */
    inline juce::MidiBuffer sliceOf (const juce::MidiBuffer& midi, int start, int length)
    {
        juce::MidiBuffer slice;

        for (const auto metadata : midi)
            if (metadata.samplePosition >= start && metadata.samplePosition < start + length)
                slice.addEvent (metadata.getMessage(), metadata.samplePosition - start);

        return slice;
    }

    /** A fresh processor, prepared as a host would prepare it. */
    inline std::unique_ptr<GloamAudioProcessor> preparedProcessor (double sampleRate, int blockSize)
    {
        auto processor = std::make_unique<GloamAudioProcessor>();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    /** Renders numSamples through the processor in blocks of blockSize into a new stereo buffer. */
    inline juce::AudioBuffer<float> renderInProcess (juce::AudioProcessor& processor, const juce::MidiBuffer& midi,
                                                     int numSamples, int blockSize)
    {
        juce::AudioBuffer<float> output (2, numSamples);
        juce::AudioBuffer<float> block (2, blockSize);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto length = juce::jmin (blockSize, numSamples - start);
            auto blockMidi = sliceOf (midi, start, length);
            block.setSize (2, length, false, false, true);
            processor.processBlock (block, blockMidi);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, start, block, channel, 0, length);
        }

        return output;
    }

    /** Renders through the processor in consecutive blocks of the lengths given (their
        sum is the length of the result), with the events of midi (timestamps in
        samples from the start), into a new stereo buffer. */
    inline juce::AudioBuffer<float> renderBlocks (juce::AudioProcessor& processor, const juce::MidiBuffer& midi,
                                                  const std::vector<int>& lengths)
    {
        int numSamples = 0;

        for (const auto length : lengths)
            numSamples += length;

        juce::AudioBuffer<float> output (2, numSamples);
        juce::AudioBuffer<float> block (2, numSamples);
        int start = 0;

        for (const auto length : lengths)
        {
            auto blockMidi = sliceOf (midi, start, length);
            block.setSize (2, length, false, false, true);
            processor.processBlock (block, blockMidi);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, start, block, channel, 0, length);

            start += length;
        }

        return output;
    }

    /** A host that prepared for blocks of at most announced samples and then sends
        blocks of sent samples. */
    struct LongBlockCase
    {
        int announced, sent;
    };

    /** Announced 1, 16 and 64, each sent one sample more, three times as many, 1000 and
        the largest block a host may send. */
    inline std::vector<LongBlockCase> longBlockCases()
    {
        std::vector<LongBlockCase> cases;

        for (const auto announced : { 1, 16, 64 })
            for (const auto sent : { announced + 1, 3 * announced, 1000, GloamAudioProcessor::largestHostBlock })
                cases.push_back ({ announced, sent });

        return cases;
    }

    inline std::string nameOf (const LongBlockCase& c)
    {
        return "Announced" + std::to_string (c.announced) + "Sent" + std::to_string (c.sent);
    }

    /** The lengths of numSamples sent in blocks of blockSize (the last one shorter), each
        cut into pieces of at most pieceSize: what a host that keeps to pieceSize sends
        for the same stretch, starting a block wherever the other starts one. */
    inline std::vector<int> blockLengths (int numSamples, int blockSize, int pieceSize)
    {
        std::vector<int> lengths;

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto end = juce::jmin (numSamples, start + blockSize);

            for (int piece = start; piece < end; piece += pieceSize)
                lengths.push_back (juce::jmin (pieceSize, end - piece));
        }

        return lengths;
    }

    /** Notes, a chord, pitch-wheel moves, releases and an "all notes off" at odd places
        of longBlockPerformanceSamples (at 44.1 kHz), most of them inside a block of any
        size the long-block cases send. */
    inline juce::MidiBuffer longBlockPerformance()
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 110), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 37);
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 38);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 1001);
        midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 70), 4097);
        midi.addEvent (juce::MidiMessage::noteOff (1, 48), 8191);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 8192);
        midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127), 9000);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 12345);
        midi.addEvent (juce::MidiMessage::noteOff (1, 64), 12346);
        midi.addEvent (juce::MidiMessage::allNotesOff (1), 16001);
        return midi;
    }

    constexpr int longBlockPerformanceSamples = 20000;

    /** The largest difference between two stereo renders of the same length. */
    inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float largest = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < a.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

        return largest;
    }

    /** The processor's own 24 parameters, in layout order. */
    inline std::vector<juce::RangedAudioParameter*> pluginParameters (juce::AudioProcessor& processor)
    {
        std::vector<juce::RangedAudioParameter*> result;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                result.push_back (ranged);

        return result;
    }

    /** Sets the plug-in's 24 parameters (the first 24 a host enumerates) to the
        normalised values given, as host automation does. */
    inline void applyNormalised (juce::AudioProcessor& processor, const std::vector<float>& values)
    {
        const auto& parameters = processor.getParameters();

        for (int i = 0; i < juce::jmin (24, parameters.size(), (int) values.size()); ++i)
            parameters[i]->setValueNotifyingHost (values[(size_t) i]);
    }

    /** True when every plug-in parameter holds a finite value inside its range. */
    inline bool allParametersFiniteAndInRange (GloamAudioProcessor& processor, juce::String& firstBad)
    {
        for (auto* parameter : pluginParameters (processor))
        {
            const auto normalised = parameter->getValue();
            const auto plain = processor.parameters.getRawParameterValue (parameter->paramID)->load();
            const auto& range = parameter->getNormalisableRange();

            if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f
                || ! std::isfinite (plain) || plain < range.start || plain > range.end)
            {
                firstBad = parameter->paramID + " = " + juce::String (plain);
                return false;
            }
        }

        return true;
    }

    /** One case of the processing sweep, run on processor (in-process or hosted): prepare
        again for sampleRate and blockSize (no release before), set every parameter as
        setting says, play a random performance of about seconds in blocks of blockSize,
        then a block of 0 samples and one larger than the prepared size (up to the largest
        a host may send). Every sample must be finite and not subnormal. Returns the number of samples rendered. */
    inline int runSweepCase (juce::AudioProcessor& processor, double sampleRate, int blockSize, Setting setting,
                             juce::Random& random, double seconds)
    {
        const auto where = juce::String (sampleRate) + " Hz, block " + juce::String (blockSize) + ", "
                           + nameOf (setting);
        SCOPED_TRACE (where.toStdString());

        // A hosting instance passes the new rate and size on itself, and only when they
        // differ from what it has; a processor of our own is told first, as wrappers do.
        const auto hosted = dynamic_cast<juce::AudioPluginInstance*> (&processor) != nullptr;

        if (! hosted)
            processor.setRateAndBufferSizeDetails (sampleRate, blockSize);

        processor.prepareToPlay (sampleRate, blockSize);
        applyNormalised (processor, normalisedValues (setting, 24, random));

        const auto numSamples = juce::jmax (blockSize, juce::roundToInt (seconds * sampleRate));
        const auto output = renderInProcess (processor, randomPerformance (random, numSamples), numSamples, blockSize);
        EXPECT_TRUE (TestHelpers::allFiniteAndNormal (output));

        // Every setting but the minimum (zero attack, decay and sustain) must sound.
        if (setting != Setting::minimum)
            EXPECT_GT (output.getMagnitude (0, 0, numSamples) + output.getMagnitude (1, 0, numSamples), 0.0f);

        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer noEvents;
        processor.processBlock (empty, noEvents);

        // A block longer than announced, as some hosts send after a device change, up to
        // the largest block a host may send (LongBlocks and HostedLongBlocks check what
        // such blocks play).
        const auto longer = juce::jmin (2 * blockSize + 3, GloamAudioProcessor::largestHostBlock);

        if (longer <= blockSize)
            return numSamples;

        juce::AudioBuffer<float> oversized (2, longer);
        oversized.clear();
        juce::MidiBuffer note;
        note.addEvent (juce::MidiMessage::noteOn (1, 60 + random.nextInt (24), (juce::uint8) 127), 0);
        note.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), blockSize);
        processor.processBlock (oversized, note);
        EXPECT_TRUE (TestHelpers::allFiniteAndNormal (oversized)) << "block larger than prepared";

        return numSamples + oversized.getNumSamples();
    }

    /** Renders blocks on a thread of its own until told to stop, optionally automating
        every parameter before each block as a host's audio thread does. */
    class AudioThread
    {
    public:
        /** automateEvery: automate all parameters before every so many blocks (0: never). */
        AudioThread (juce::AudioProcessor& p, int blockSize, int automateEvery, juce::int64 seed)
            : processor (p), thread ([this, blockSize, automateEvery, seed] { run (blockSize, automateEvery, seed); })
        {
        }

        ~AudioThread() { stop(); }

        void stop()
        {
            keepGoing = false;

            if (thread.joinable())
                thread.join();
        }

        int blocksRendered() const { return blocks.load(); }

        /** Waits until at least count blocks are rendered, so that a slow
            build (sanitizers) still overlaps the caller's traffic with rendering. */
        void waitForBlocks (int count) const
        {
            while (blocks.load() < count && keepGoing.load())
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        bool allOutputFinite() const { return finite.load(); }

    private:
        void run (int blockSize, int automateEvery, juce::int64 seed)
        {
            juce::Random random (seed);
            juce::AudioBuffer<float> buffer (2, blockSize);

            while (keepGoing.load())
            {
                if (automateEvery > 0 && blocks.load() % automateEvery == 0)
                    Reliability::applyNormalised (processor, Reliability::normalisedValues (Reliability::Setting::random, 24, random));

                auto midi = Reliability::randomPerformance (random, blockSize, 2);
                processor.processBlock (buffer, midi);

                if (! TestHelpers::allFiniteAndNormal (buffer))
                    finite = false;

                ++blocks;
            }
        }

        juce::AudioProcessor& processor;
        std::atomic<bool> keepGoing { true }, finite { true };
        std::atomic<int> blocks { 0 };
        std::thread thread;
    };


    /** Runs up to maxMessages pending messages of the message thread (timers, async
        updates, repaints); returns early when none is waiting. Message thread only. */
    void pumpMessages (int maxMessages = 64);
}

namespace juce
{
    // The framework's own entry to its Linux message loop, used by its dispatch loops.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

inline void Reliability::pumpMessages (int maxMessages)
{
    for (int i = 0; i < maxMessages; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            return;
}
