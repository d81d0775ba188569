#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "voice/ParameterControlledADSR.h"
#include "voice/SuperSawKernel.h"
#include "voice/UnisonOscillator.h"

#include <atomic>
#include <vector>

/*  The voice engine, and why it is built the way it is.

    Eight voices of up to 64 oscillators make 512 oscillator updates per sample, and
    every voice re-tunes its filter on every sample. Written one oscillator and one
    filter call at a time, that costs most of a core's budget for a few instances. The
    sound is defined by that plain per-sample arithmetic, and a copy of it lives in the
    test tree as the reference this engine must match to within 1e-5 of full scale.
    That is a hard bar: with "Dirt" and "Resonance" at the top, the resonance and the
    clipper's drive amplify a difference at the filter's input more than a hundredfold
    before the velocity gain, so one rounding of a unison sum near 16 (2e-6) already
    exceeds it. So the speed comes from doing the very same float operations in a
    different shape, not from approximating them:

    - Vectorised across the unison bank. Each oscillator's phase is a running sum
      whose wrap point decides where the saw jumps, so phases advance one sample at a
      time exactly as the reference adds them, 4 oscillators per SSE2 register and 8
      per AVX2 register, each field in its own array (SuperSawKernel::OscillatorLanes).
      The saw, the "Shape" term with the saw's sign, and the limit to +-1 are the
      reference's operations (the limit taken on the magnitude with the sign put back,
      which rounds identically); wraps, signs and limits are masks and selects, so the
      inner loop has no data-dependent branch. The AVX2 path forms the saw's division
      by 2 pi as a product with the reciprocal corrected once by its exact remainder,
      which gives the correctly rounded quotient (checked for every float phase).

    - The unison sums keep the reference's order. A tile of 8 or 16 samples of a
      group of oscillators is transposed so that one register holds one oscillator's
      samples; the sums then run over the oscillators in index order with one sample
      per lane, which is the reference's summation, bit for bit, at the price of a
      transpose per tile instead of one horizontal sum per sample. Each tile holds two
      registers' worth of samples, so that two of these serial summation chains run
      side by side. This costs about a third of the bank's time and is what makes the
      fast engine agree with the reference to the last bit wherever the coefficient
      approximations below are not involved.

    - Cheap per-sample filter coefficients. The swept cutoff still changes on every
      sample, but instead of the library's powf and double tan per voice and sample,
      the envelope levels of a chunk of 64 samples become coefficients in one
      vectorised double-precision pass: 2^x by a Taylor series around the nearest
      integer, tan by its [9/8] Pade approximant, taken as the reciprocal of the
      tangent of the complement above pi/4 where tan is steep. Both are accurate to
      a few parts in 10^16, so rounded to float they equal the library's results but
      for a rare last bit. When "FilterEnv" is 0 the cutoff cannot move and the
      coefficients are computed once per render call exactly as the framework filter
      computes them.

    - The filter inlined. The framework's state-variable TPT low-pass is re-implemented
      with the same maths in the same operation order, both channels in one register.
      Its per-sample dependency chain cannot be shortened without changing the
      rounding, so instead its samples for one tile are spread over the independent
      work of the next tile's bank, and the processor overlaps the two.

    - Envelopes through the framework's block path. The levels come from the
      framework envelope's own buffer routine applied to a buffer of ones, which
      steps sample by sample only where the level moves and is a multiplication by a
      constant while sustaining; the first level of each chunk is taken sample-wise so
      that the envelope's own state ends exactly as per-sample calls would leave it.

    - Free voices cost next to nothing. A voice whose amplitude envelope is idle at the
      start of a render call multiplies everything it computes by 0 for the whole call,
      since only a note start leaves idle, and a note start re-spaces the phases, clears
      the filter and resets both envelopes. Such a voice skips the oscillators and the
      filter and adds nothing (adding exact zeros would not change the buffer). What
      stays observable is kept: pending parameter values are still taken over (and
      detune draws consumed) at the same moments, the voice still frees itself, and a
      filter envelope still releasing after the amplitude envelope ended still advances
      sample by sample. Only the phases of a free voice's table stand still, which no
      sample can reveal.

    - The instruction set is chosen per voice at construction: AVX2 with FMA where the
      processor has it, SSE2 otherwise. The AVX2 kernel is compiled by target pragmas
      in its own file, so the shipped module still runs on any x86-64, and neither
      kernel lets the compiler fuse multiplies and adds that the reference rounds
      separately.

    Parameter values arrive through parameterChanged on whatever thread changes them
    and are kept in atomics, read once per render call. The oscillator table is only
    ever rewritten on the audio thread: a "Spread" or "Unison" report marks it stale,
    and the next render call (or note start or pitch-wheel message) rebuilds it before
    its first sample. */

/** Plays one note as a bank of 4 to 64 detuned, panned unison saws morphing to
    square, through a resonant low-pass swept by its own envelope, a drive and a
    soft clipper, scaled by velocity and the amplitude envelope. */
class SuperSawVoice : public juce::SynthesiserVoice,
                      public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit SuperSawVoice (juce::AudioProcessorValueTreeState& store);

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

    /** Tools and tests only: draw detunes from a generator seeded with seed instead of a
        randomly seeded one. Taken over on the audio thread at the voice's next use. */
    void seedDetuneRandom (juce::int64 seed) noexcept;

    /** Tests only: a deliberately wrong engine. From the next table update on (a note
        start, a pitch-wheel message, a "Spread" or "Unison" change), the oscillator at
        index runs the given cents away from its frequency in the table, which itself
        stays as it should be. */
    void mistuneOscillatorForTesting (int index, float cents) noexcept;

    enum class InstructionSet
    {
        sse2,     // every x86-64
        avx2,     // AVX2 with FMA, where the processor has them
        avx512,   // AVX-512F, where the processor and the system have it
        portable  // plain C++: every architecture, and the only kernel off x86-64
    };

    /** True when this build carries the instruction set's kernel and the processor runs it. */
    static bool isAvailable (InstructionSet set) noexcept;

    /** The set a new voice renders with: the widest available. */
    static InstructionSet fastestAvailable() noexcept;

    /** Tools and tests only: render with the given instruction set, or with the fastest
        available when this build or processor lacks it. Call it before rendering starts. */
    void useInstructionSet (InstructionSet set) noexcept;

    /** The instruction set the voice renders with. */
    InstructionSet getInstructionSet() const noexcept;

    /** Tools and tests only: unregisters the voice and its envelopes from the store, so
        that it can be removed from a synthesiser whose store lives on. Message thread. */
    void stopListening() noexcept;

    static constexpr int maxUnisonVoices = SuperSawKernel::maxOscillators;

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
    void copyTableToLanes() noexcept;
    void updateLaneGains() noexcept;
    void advanceWhileFree (int numSamples) noexcept;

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
    double filterSampleRate = 44100.0;
    bool laneGainsStale = true;

    SuperSawKernel::OscillatorLanes lanes;
    SuperSawKernel::FilterMemory filterMemory;
    alignas (64) float ampLevels[SuperSawKernel::chunkSize] {};
    alignas (64) float filterLevels[SuperSawKernel::chunkSize] {};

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

    std::atomic<int> mistunedOscillator { -1 };
    std::atomic<float> mistuneRatio { 1.0f };

    std::atomic<juce::int64> requestedSeed { 0 };
    std::atomic<bool> seedRequested { false };
    juce::Random seededRandom;
    bool useSeededRandom = false;

    std::atomic<SuperSawKernel::RenderFunction> kernel { SuperSawKernel::renderPortable };
    std::atomic<InstructionSet> instructionSet { InstructionSet::portable };

    juce::AudioProcessorValueTreeState& valueTreeState;
    ParameterControlledADSR ampEnvelope { "Amplitude" };
    ParameterControlledADSR filterEnvelope { "Filter" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SuperSawVoice)
};
