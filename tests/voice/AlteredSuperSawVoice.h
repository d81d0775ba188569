#pragma once

#include "processor/GloamAudioProcessor.h"
#include "voice/SuperSawVoice.h"

/** The shipped voice with its bank deliberately altered, for tests that must see a
    fault or hear one oscillator: one oscillator mistuned, or one oscillator alone.
    Everything else is the shipped voice's. The alteration is made to the lanes the
    kernel renders, after the voice has set them up from its table (at a note start, a
    pitch-wheel message and the start of each render call, where it takes over pending
    parameter changes), so the table itself stays as it should be. */
class AlteredSuperSawVoice : public SuperSawVoice
{
public:
    using SuperSawVoice::SuperSawVoice;

    /** From the voice's next use on, the oscillator at index runs the given cents away
        from its frequency in the table. */
    void mistuneOscillator (int index, float cents) noexcept;

    /** From the voice's next use on, the oscillator at index alone sounds, with the given
        gain on both channels instead of its unison gain and pan, so that the voice plays
        one oscillator of its bank through its filter stage. */
    void soloOscillator (int index, float gain) noexcept;

    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using SuperSawVoice::renderNextBlock;

    /** Replaces every voice of the processor by an altered one (altering nothing until
        told to) listening to its parameter store. Call on the message thread, before
        rendering. */
    static void useAlteredVoices (GloamAudioProcessor& processor);

private:
    void alterIncrements() noexcept;
    void alterGains() noexcept;

    int mistunedIndex = -1;
    float mistuneRatio = 1.0f;
    int soloIndex = -1;
    float soloGain = 0.0f;
};
