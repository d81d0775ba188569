/*
 * Plays one held note through a real GloamAudioProcessor's synth and returns the settled stretch
 * of the left channel together with the note's fundamental, ready for spectral measurement.
 */
#include "WholeVoice.h"

#include "SingleOscillator.h"
#include "processor/GloamAudioProcessor.h"

namespace WholeVoice
{
    Render render (OscillatorKind kind, int note, float dirt)
    {
        constexpr int settling = 4410, measured = 44100, blockSize = 512;

        GloamAudioProcessor processor;
        processor.oscillatorChoice.set (kind);

        for (const auto& [id, value] : { std::pair<const char*, float> { "Unison", 4.0f }, { "Spread", 0.0f },
                                         { "Shape", 0.0f }, { "Dirt", dirt }, { "Cutoff", 20000.0f },
                                         { "FilterEnv", 0.0f }, { "Amplitude.Attack", 0.0f },
                                         { "Amplitude.Decay", 0.0f }, { "Amplitude.Sustain", 1.0f } })
        {
            // Each id must exist in the processor, because the returned pointer is used without a
            // test.
            auto* parameter = processor.parameters.getParameter (id);
            // The setter takes a 0 to 1 value, so the plain value is first mapped through the
            // parameter's own range.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        processor.prepareToPlay (sampleRate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        Render result;
        result.samples.reserve (measured);

        for (int start = 0; start < settling + measured; start += blockSize)
        {
            juce::MidiBuffer midi;

            // No note-off follows, so the note is held for the whole render.
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);

            buffer.clear();
            processor.synth.renderNextBlock (buffer, midi, 0, blockSize);

            // The first sample kept is index 314 of the block starting at 4096. The 95 blocks give
            // 48640 samples, and the size test drops the last 130.
            for (int i = 0; i < blockSize; ++i)
                if (start + i >= settling && (int) result.samples.size() < measured)
                    result.samples.push_back (buffer.getSample (0, i));
        }

        result.fundamentalHz = SingleOscillator::fundamentalHz (SingleOscillator::incrementForNote (note, sampleRate), sampleRate);
        return result;
    }
}
