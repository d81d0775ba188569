#pragma once

#include <juce_dsp/juce_dsp.h>

#include <functional>

/** The parts of the framework's phaser that its public interface keeps to itself, opened
    for the sleeping effect chain (PhaserLfoAdvance, Phaser::decaySamples) and nothing else.

    Why: juce::dsp::Phaser has setters and process, and no way to read its LFO, to move
    it, or to ask whether its smoothed settings have arrived. A chain that skips the
    phaser during silence must move the LFO as processing the silence would have, and
    know when that is valid, so it reads and writes these members itself.

    What it relies on, and what catches a framework that differs:
      - the names and types of the members below, opened through member pointers (see
        PhaserInsides.cpp): a framework that renames or retypes one no longer compiles
        this. Their offsets are the compiler's; nothing here assumes a layout;
      - the framework's constants samplesPerLfoStep and numStages, copied here and
        compared with its private ones at compile time;
      - how the phaser uses them: its LFO stepped once every samplesPerLfoStep samples
        by the oscillator's increment for a frequency at rest, its waveform mapped onto
        the stages' cutoff between lowestCutoffHz and highestCutoffHz (or 0.49 fs),
        rate, depth and mix the only settings that glide. The framework assumption
        tests (tests/effects) check each of these against the framework phaser run
        through its public interface. */
struct PhaserInsides
{
    using FrameworkPhaser = juce::dsp::Phaser<float>;
    using Lfo = juce::dsp::Oscillator<float>;
    using Smoothed = juce::SmoothedValue<float>;
    using Stage = juce::dsp::FirstOrderTPTFilter<float>;

    /** Samples from one step of the LFO to the next (the phaser's maxUpdateCounter). */
    static constexpr int samplesPerLfoStep = 4;

    /** First-order all-pass stages per channel (the phaser's numStages). */
    static constexpr int numStages = 6;

    /** The ends of the phaser's map of its LFO onto the stages' cutoff, in Hz; the top
        is lowered to 0.49 times the sample rate where that is below it. */
    static constexpr double lowestCutoffHz = 20.0, highestCutoffHz = 20000.0;

    /** The LFO (a sine), prepared at the phaser's sample rate / samplesPerLfoStep. */
    static Lfo& lfo (FrameworkPhaser&) noexcept;
    /** Its phase accumulator, in radians (0 to 2 pi). */
    static juce::dsp::Phase<float>& lfoPhase (Lfo&) noexcept;
    /** Its frequency in Hz, which setRate glides to. */
    static Smoothed& lfoFrequency (Lfo&) noexcept;
    /** The rate it was prepared at, in Hz. */
    static float lfoSampleRate (const Lfo&) noexcept;
    /** Its waveform, of a phase from -pi to pi. */
    static const std::function<float (float)>& lfoWaveform (const Lfo&) noexcept;

    /** The LFO's amplitude, which setDepth glides to: depth x 0.5. */
    static Smoothed& lfoDepth (FrameworkPhaser&) noexcept;
    /** The centre frequency on the 0 to 1 scale of the cutoff map. */
    static float normalisedCentre (const FrameworkPhaser&) noexcept;
    /** The sample rate it was prepared at, in Hz. */
    static double sampleRate (const FrameworkPhaser&) noexcept;
    /** Samples since the last LFO step (0 to samplesPerLfoStep - 1): the LFO steps at
        the samples where it is 0. */
    static int& stepCounter (FrameworkPhaser&) noexcept;

    /** Its all-pass stages, index 0 to stageCount - 1. */
    static Stage& stage (FrameworkPhaser&, int index) noexcept;
    static int stageCount (const FrameworkPhaser&) noexcept;

    /** Its dry/wet mixer's gains, which setMix glides to (linear: 1 - mix and mix). */
    static Smoothed& dryGain (FrameworkPhaser&) noexcept;
    static Smoothed& wetGain (FrameworkPhaser&) noexcept;
};
