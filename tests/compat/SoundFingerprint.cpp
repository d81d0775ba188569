/*
 * Renders a fixed MIDI phrase through a processor and reduces the sound to per-window levels, held
 * as whole hundredths of a dB so that they survive a trip through text. A level list goes out
 * through the writer and comes back through the reader, and a comparison then sets recorded levels
 * against fresh ones. All of them share the silence floor as an integer, while INT32_MAX marks a
 * window that held a NaN or infinity.
 */
#include "SoundFingerprint.h"

#include "processor/GloamAudioProcessor.h"

#include <climits>
#include <cmath>

namespace SoundFingerprint
{
    namespace
    {
        /** The phrase, at sample positions: C3, G3 and E4 at once, C5 softer at 0.4 s, the
            wheel half way up from 0.6 s to 0.8 s, every note released at 1 s. */
        juce::MidiBuffer phrase()
        {
            const auto at = [] (double seconds) { return (int) std::lround (seconds * sampleRate); };
            juce::MidiBuffer midi;

            for (const auto note : { 48, 55, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 60), at (0.4));
            // The wheel's centre is 8192, so 12288 adds 4096, half of the upward travel.
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 12288), at (0.6));
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), at (0.8));

            for (const auto note : { 48, 55, 64, 72 })
                midi.addEvent (juce::MidiMessage::noteOff (1, note), at (1.0));

            return midi;
        }

        // The mean square gives the RMS, then dB, clamped to the floor. A sum of 600 over 2400
        // samples is an RMS of 0.5, or -6.02 dB, returned as -602. Zero takes the floor directly,
        // as its logarithm is minus infinity.
        int centiDecibels (double sumOfSquares, int numSamples)
        {
            const auto rms = std::sqrt (sumOfSquares / numSamples);
            const auto db = rms > 0.0 ? 20.0 * std::log10 (rms) : silenceFloorDb;
            return (int) std::lround (std::max (db, silenceFloorDb) * 100.0);
        }

        const int floorCentiDb = (int) std::lround (silenceFloorDb * 100.0);
    }

    Levels measure (GloamAudioProcessor& processor, SuperSawVoice::InstructionSet instructionSet)
    {
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<SuperSawVoice*> (processor.synth.getVoice (i)))
                voice->useInstructionSet (instructionSet);

        processor.seedDetuneRandom (detuneSeed);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        const auto midi = phrase();
        const auto totalSamples = numWindows * windowSamples;
        std::vector<std::vector<double>> sums (2, std::vector<double> (numWindows, 0.0));
        juce::AudioBuffer<float> block (2, blockSize);

        // 72000 samples make 281 full blocks and a last one of 64.
        for (int start = 0; start < totalSamples; start += blockSize)
        {
            const auto length = std::min (blockSize, totalSamples - start);
            juce::MidiBuffer blockMidi;

            // Positions become relative to the block, and the half-open range puts each event in
            // exactly one block: the note-offs at 48000 land in block 187 at offset 128.
            for (const auto metadata : midi)
                if (metadata.samplePosition >= start && metadata.samplePosition < start + length)
                    blockMidi.addEvent (metadata.getMessage(), metadata.samplePosition - start);

            // The last argument keeps the existing allocation when the final block is shorter.
            block.setSize (2, length, false, false, true);
            block.clear();
            processor.processBlock (block, blockMidi);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < length; ++i)
                {
                    const double x = block.getSample (channel, i);
                    // Windows do not line up with blocks (2400 / 256 = 9.375), so the window is
                    // chosen per sample: the tenth block feeds window 0 up to its index 95 and
                    // window 1 from 96.
                    sums[(size_t) channel][(size_t) ((start + i) / windowSamples)] += x * x;
                }
        }

        processor.releaseResources();

        Levels levels (2);

        // One NaN or infinite sample leaves its window's sum non-finite. Without this test a NaN
        // would fail the rms > 0 comparison and pass for silence.
        for (size_t channel = 0; channel < 2; ++channel)
            for (const auto sum : sums[channel])
                levels[channel].push_back (std::isfinite (sum) ? centiDecibels (sum, windowSamples) : INT32_MAX);

        return levels;
    }

    // The name must contain no space, since parse takes the second token as the channel.
    juce::String toText (const juce::String& name, const Levels& levels)
    {
        juce::String text;

        for (size_t channel = 0; channel < levels.size(); ++channel)
        {
            text << name << (channel == 0 ? " L" : " R");

            for (const auto level : levels[channel])
                text << " " << (level <= floorCentiDb ? juce::String ("silent") : juce::String (level / 100.0, 2));

            text << "\n";
        }

        return text;
    }

    std::map<juce::String, Levels> parse (const juce::String& text)
    {
        std::map<juce::String, Levels> result;

        for (const auto& line : juce::StringArray::fromLines (text))
        {
            if (line.trim().isEmpty() || line.trimStart().startsWithChar ('#'))
                continue;

            auto tokens = juce::StringArray::fromTokens (line, " ", "");
            tokens.removeEmptyStrings();

            if (tokens.size() < 3 || (tokens[1] != "L" && tokens[1] != "R"))
                continue;

            // The L and R lines of a name share one entry, and resizing to two keeps levels
            // already read. A repeated line appends to its channel instead of replacing it.
            auto& levels = result[tokens[0]];
            levels.resize (2);
            auto& channel = levels[tokens[1] == "L" ? 0 : 1];

            // Rounding restores the exact integer after the decimal text: "-6.02" gives -602
            // again.
            for (int i = 2; i < tokens.size(); ++i)
                channel.push_back (tokens[i] == "silent" ? floorCentiDb
                                                         : (int) std::lround (tokens[i].getDoubleValue() * 100.0));
        }

        return result;
    }

    juce::StringArray differences (const Levels& expected, const Levels& actual)
    {
        juce::StringArray found;

        if (expected.size() != actual.size())
            return { "channel count " + juce::String ((int) expected.size()) + " -> " + juce::String ((int) actual.size()) };

        const auto show = [] (int level) { return level == INT32_MAX ? juce::String ("non-finite") : juce::String (level / 100.0, 2); };

        for (size_t channel = 0; channel < expected.size(); ++channel)
        {
            if (expected[channel].size() != actual[channel].size())
            {
                found.add ("window count differs");
                continue;
            }

            for (size_t window = 0; window < expected[channel].size(); ++window)
            {
                const auto a = expected[channel][window], b = actual[channel][window];

                // A non-finite actual level is always reported, and testing it first also keeps it
                // out of the subtraction, which could overflow. Otherwise -602 against -603
                // agrees, but against -604 does not.
                if (b == INT32_MAX || std::abs (a - b) > 1)
                    found.add (juce::String (channel == 0 ? "L" : "R") + " window " + juce::String ((int) window) + " ("
                               + juce::String ((int) window * 50) + " ms): " + show (a) + " -> " + show (b) + " dB");
            }
        }

        return found;
    }
}
