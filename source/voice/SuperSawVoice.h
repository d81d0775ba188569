#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/ParameterRamp.h"
#include "voice/OscillatorChoice.h"
#include "voice/ParameterControlledADSR.h"
#include "voice/SuperSawKernel.h"
#include "voice/UnisonOscillator.h"

#include <atomic>
#include <vector>

/*  The voice engine, and why it is built the way it is.

    Eight voices of up to 64 oscillators make 512 oscillator updates per sample, and
    every voice re-tunes its filter on every sample. Written one oscillator and one
    filter call at a time, that costs most of a core's budget for a few instances. The
    sound is defined by that plain per-sample arithmetic, kept as a literal reference
    engine in the test tree, and this engine must sound like it: over any render the
    difference has an RMS at least 100 dB below the reference's, and no sample differs
    by more than one oscillator's wrap a sample early or late could explain. That
    leaves the rounding free where a listener cannot hear it, and pins down what a
    listener can:

    - What stays exact. Each oscillator's phase is a running sum whose wrap point
      decides where the saw jumps; a wrap a sample early is a full-scale click of one
      oscillator, and a handful of them in a render already breaks the 100 dB. So the
      phases advance one sample at a time exactly as the reference adds them, and the
      voice's oscillator table equals the reference's to the bit after every block.
      The square's edge that "Shape" adds mid-period is placed by the same phase
      (p >= pi is exactly where the reference's saw turns non-negative). The envelopes
      are the framework's own per-sample steps. The swept cutoff's 2^x and tan are
      computed in double precision and rounded to float (a Taylor series and a Pade
      approximant, equal to the library's results but for a rare last bit): near half
      the sample rate the filter's arithmetic cancels heavily, and float
      approximations of the two cost about 8 dB of the margin in the 22.05 kHz test. Where the cutoff
      does not move, the coefficients are the framework filter's own.

    - What is free. The unison sums: each vector register accumulates the oscillators
      in its lanes, one register per sample and channel, and is reduced across its
      lanes once per tile of samples, instead of the reference's one oscillator after
      another (which took a transpose per tile and a third of the bank's time). Fused
      multiply-adds wherever the instruction set has them; the saw as p / pi - 1 in one
      fused step, the unison gain folded into the pan weights; the clipper as
      c (2 - 2c^2/3). The filter keeps the framework's high-pass and band-pass, and
      updates its memories as s1 + 2g u and s2 + 2g yBP, the same sums with one
      dependent operation fewer on each memory's chain (four a sample instead of five).

    - One body over a vector-operations type. SuperSawKernelBody.h is the bank, the
      filter, the coefficients and the output stage, written once over a struct of
      vector operations (load, add, fused multiply-add, masks and selects, the phase's
      wrap, the reduction across lanes, the filter's four-lane register). Each
      instruction set is one small struct and one file that includes the body: SSE2
      (every x86-64), AVX2 with FMA, AVX-512F, and a portable one on the compilers'
      generic vector types, which becomes NEON on arm64 and SSE2 on x86-64. An
      oscillator variant (another waveform, band-limited corrections at the wrap and
      at the shape's sign flip) is one more OscillatorValue in the body, chosen per
      render call as the plain saw is chosen when "Shape" is 0, and exists at once for
      every instruction set.

    - The filter woven into the bank. The filter's per-sample chain cannot run in
      parallel with itself, so its samples for one tile are spread over the
      independent work of the next tile's bank, and the processor overlaps the two.

    - Envelopes stepped in registers. The levels come from a local copy of the
      framework envelope (nothing else can alias it, so its level and stage stay in
      registers), and once two levels in a row sit at the sustain level the rest of
      the chunk is that level, as the framework's sustain stage gives it.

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

    - The instruction set is chosen per voice at construction, the widest the processor
      has: AVX-512F where cpuid reports it and the system saves its registers (xgetbv),
      else AVX2 with FMA, else SSE2. The newer kernels are compiled by target pragmas
      in their own files, so the shipped module still runs on any x86-64 and no shared
      inline function carries their instructions. Other architectures build the
      portable kernel alone, and GLOAM_PORTABLE_KERNEL does the same on x86-64 so that
      the tests run that configuration; every build also carries the portable kernel,
      and the equivalence tests check it beside the others.

    - Smooth oscillators, a choice beside the plain ones. The smooth oscillator is the
      plain one plus a band-limited correction at each corner of its wave
      (SmoothOscillator.h), from each lane's saw and two numbers per lane kept beside
      its increment. It is another value type of the body: for short periods a dense
      one, the correction for every lane and sample in the same pass; for the long
      periods of most of the keyboard a sparse one, the plain pass and then the
      correction for the few lanes of each tile that come near a jump, which keeps the
      worst case within twice the plain cost. The plain path is not touched: the choice
      only selects which value type a chunk runs. Because smooth is plain plus a
      correction, switching while a note sounds costs no second bank: the correction's
      weight ramps from 0 to 1 (or back) over one chunk of 64 samples, 1.5 ms at
      44.1 kHz, so the switch makes no click. A note that starts, or a voice that is
      free, takes the choice at once.

    Parameter values arrive through parameterChanged on whatever thread changes them
    and are kept in atomics, read once per render call; "Cutoff", "Resonance" and
    "Dirt" are read once per host block instead and move across it, sample by sample
    (see ParameterRamp): while one moves, the kernel is given its value for every
    sample, and a moving cutoff or resonance takes the per-sample coefficients that a
    sweep takes. One that does not move is its value exactly, and the kernel runs as
    before. The oscillator table is only
    ever rewritten on the audio thread: a "Spread" or "Unison" report marks it stale,
    and the next render call (or note start or pitch-wheel message) rebuilds it before
    its first sample. */

/** Plays one note as a bank of 4 to 64 detuned, panned unison saws morphing to
    square, through a resonant low-pass swept by its own envelope, a drive and a
    soft clipper, scaled by velocity and the amplitude envelope. */
class SuperSawVoice : public juce::SynthesiserVoice,
                      public juce::AudioProcessorValueTreeState::Listener,
                      public BlockRampFollower
{
public:
    /** The voice listens to the store's parameters and plays the oscillators that
        oscillatorChoice names, which must outlive it. */
    SuperSawVoice (juce::AudioProcessorValueTreeState& store, const OscillatorChoice& oscillatorChoice);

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

    /** "Cutoff", "Resonance" and "Dirt" take their newest values as targets across the
        host block that starts (see ParameterRamp). A voice never told renders each
        call with the newest values. */
    void startRamps (int numSamples, bool jump) noexcept override;

    /** Tools and tests only: draw detunes from a generator seeded with seed instead of a
        randomly seeded one. Taken over on the audio thread at the voice's next use. */
    void seedDetuneRandom (juce::int64 seed) noexcept;

    /** Samples over which a sounding voice's oscillators cross from plain to smooth or
        back: one kernel chunk. */
    static constexpr int oscillatorCrossfadeSamples = SuperSawKernel::chunkSize;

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

protected:
    // What a subclass that changes the bank's lanes after the voice has set them up needs:
    // the pending parameter changes taken over (which can rebuild the lanes), the lanes'
    // gains brought up to date, and the lanes the kernel renders.
    void applyPendingChanges();
    void updateLaneGains() noexcept;
    SuperSawKernel::OscillatorLanes lanes;
    bool laneGainsStale = true;

private:
    float noteToFrequency (int noteNumber, int pitchWheelPosition) const;
    void updateOscillators (float frequency, float spreadAmount, bool resetPhases);
    void prepareFilter (double sampleRate);
    void copyTableToLanes() noexcept;
    void fillCorrectionWeights (float target, int numSamples) noexcept;
    void advanceWhileFree (int numSamples) noexcept;
    void fillMovingValues (SuperSawKernel::ChunkSettings& settings, int position) noexcept;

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
    float correctionWeight = 0.0f;  // 0 plays plain, 1 smooth; between only while crossing

    SuperSawKernel::FilterMemory filterMemory;
    alignas (64) float ampLevels[SuperSawKernel::chunkSize] {};
    alignas (64) float filterLevels[SuperSawKernel::chunkSize] {};
    alignas (64) float correctionWeights[SuperSawKernel::chunkSize] {};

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

    // Audio thread: the three values across the host block, and for a chunk those of
    // them that move, sample by sample.
    ParameterRamp cutoffRamp { 20000.0f }, resonanceRamp { 1.0f }, dirtRamp { 0.0f };
    alignas (64) float movingCutoffs[SuperSawKernel::chunkSize] {};
    alignas (64) float movingR2s[SuperSawKernel::chunkSize] {};
    alignas (64) float movingDrives[SuperSawKernel::chunkSize] {};

    std::atomic<juce::int64> requestedSeed { 0 };
    std::atomic<bool> seedRequested { false };
    juce::Random seededRandom;
    bool useSeededRandom = false;

    std::atomic<SuperSawKernel::RenderFunction> kernel { SuperSawKernel::renderPortable };
    std::atomic<InstructionSet> instructionSet { InstructionSet::portable };

    juce::AudioProcessorValueTreeState& valueTreeState;
    const OscillatorChoice& oscillatorChoice;
    ParameterControlledADSR ampEnvelope { "Amplitude" };
    ParameterControlledADSR filterEnvelope { "Filter" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SuperSawVoice)
};
