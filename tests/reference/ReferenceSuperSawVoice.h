#pragma once

#include "voice/OversampledClipper.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/ParameterRamp.h"
#include "voice/OscillatorChoice.h"
#include "voice/ParameterControlledADSR.h"
#include "voice/UnisonOscillator.h"

#include <atomic>
#include <vector>

/** The voice engine written literally, one oscillator and one filter sample at a
    time, exactly as the sound is defined: the yardstick for SuperSawVoice.

    It keeps the production voice's hand-over rules (values in atomics, the oscillator
    table rewritten only on the audio thread at the next render call, note start or
    pitch-wheel message, envelopes taking new values at note start or while idle, the
    cutoff limited below half the sample rate) so that the two can be compared sample
    by sample. It is deliberately slow and must stay plain: no shortcuts for free
    voices, no vectorisation, the framework's own state-variable filter.

    "Cutoff", "Resonance" and "Dirt" move across each host block sample by sample, as
    the production voice moves them (ParameterRamp).

    With smooth oscillators each oscillator's value is the literal smooth oscillator
    (ReferenceSmoothOscillator: every corner within reach, integrated from the kernel in
    double precision). A sounding voice crosses between the choices by weighting the
    difference from plain by a weight that moves 1/64 a sample towards the choice read
    at the start of each render call; a note start or a free voice takes it at once. */
class ReferenceSuperSawVoice : public juce::SynthesiserVoice,
                               public juce::AudioProcessorValueTreeState::Listener,
                               public BlockRampFollower
{
public:
    ReferenceSuperSawVoice (juce::AudioProcessorValueTreeState& store, const OscillatorChoice& oscillatorChoice);

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int, int) override {}
    void aftertouchChanged (int) override {}
    void channelPressureChanged (int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void startRamps (int numSamples, bool jump) noexcept override;

    /** Tools and tests only: draw detunes from a generator seeded with seed instead of a
        randomly seeded one. Taken over on the audio thread at the voice's next use. */
    void seedDetuneRandom (juce::int64 seed) noexcept;

    static constexpr int maxUnisonVoices = 64;

    // Read-only views of the voice's state, for tools and tests. Audio thread only.
    const std::vector<UnisonOscillator>& getOscillators() const noexcept { return oscillators; }
    int getUnisonVoices() const noexcept { return unisonVoices; }
    float getVelocityGain() const noexcept { return velocityGain; }
    float getNoteFrequency() const noexcept { return noteFrequency; }
    const ParameterControlledADSR& getAmpEnvelope() const noexcept { return ampEnvelope; }
    const ParameterControlledADSR& getFilterEnvelope() const noexcept { return filterEnvelope; }

private:
    float noteToFrequency (int noteNumber, int pitchWheelPosition) const;
    void updateOscillators (float frequency, float spreadAmount, bool resetPhases);
    void applyPendingChanges();
    void prepareFilter (double sampleRate);

    enum TableUpdate : int
    {
        rescale = 1, // keep phases and draws, recompute frequencies
        respace = 2  // new phases and new draws
    };

    std::vector<UnisonOscillator> oscillators;

    // Audio-thread state
    int unisonVoices = 32;
    float velocityGain = 0.0f;
    float noteFrequency = 440.0f;
    int noteNumber = 0;
    float spread = 0.03f;
    float cutoffLimitHz = 20000.0f;
    float correctionWeight = 0.0f;  // of the smooth oscillator's difference from plain

    // Latest reported parameter values, written on any thread
    std::atomic<int> reportedUnisonVoices { 32 };
    std::atomic<float> reportedSpread { 0.03f };
    std::atomic<float> shape { 0.0f };
    std::atomic<float> dirt { 0.0f };
    std::atomic<float> cutoff { 20000.0f };
    std::atomic<float> resonance { 1.0f };
    std::atomic<float> filterEnvAmount { 0.0f };
    std::atomic<int> pitchBendRange { 2 };
    std::atomic<int> pendingTableUpdate { 0 };

    // Audio thread: the three values across the host block.
    ParameterRamp cutoffRamp { 20000.0f }, resonanceRamp { 1.0f }, dirtRamp { 0.0f };

    std::atomic<juce::int64> requestedSeed { 0 };
    std::atomic<bool> seedRequested { false };
    juce::Random seededRandom;
    bool useSeededRandom = false;

    juce::AudioProcessorValueTreeState& valueTreeState;
    const OscillatorChoice& oscillatorChoice;
    ParameterControlledADSR ampEnvelope { "Amplitude" };
    ParameterControlledADSR filterEnvelope { "Filter" };
    juce::dsp::StateVariableTPTFilter<float> filter;
    OversampledClipper clipper;  // the smooth mode's clipper, cleared with the filter

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReferenceSuperSawVoice)
};
