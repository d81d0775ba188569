#pragma once

#include "effects/GloamReverb.h"
#include "effects/Phaser.h"
#include "effects/PhaserLfoAdvance.h"
#include "effects/StereoDelay.h"

#include <atomic>

/** Runs the phaser, the reverb and the stereo delay in that order over the summed
    voices, and puts the three to sleep while they have nothing left to give.

    Asleep, a block costs a check that the voices added nothing, a check that no effect
    setting changed, and the phaser LFO's phase steps; the block stays silent. The
    memories stay as they were (all-pass states, delay line), except the reverb's
    combs, cleared when the chain falls asleep (see fallAsleep).
    The chain falls asleep after a block in which, for the chain's memory length in a
    row (see memoryLengthSamples), all of this held:
      - the voices added nothing (no voice active, every input sample exactly zero);
      - every output sample of the chain, after the master gain, was below floorLevel;
      - every sample written into the delay line was below floorLevel, so that a line
        whose echoes are kept from the output (a low "DelayMix") must be empty too;
      - no effect setting changed, no mix moved across the block (see ParameterRamp),
        the delay time had stopped gliding and the phaser's smoothed settings were at
        rest.
    It wakes, before the effects run, at the first block that carries sound from a
    voice, changes an effect setting, or finds sleep disabled; that block is processed
    from the kept memories, with the phaser's LFO where it would have been had it run.
    Nothing else can make sound from a sleeping chain: only the settings could, and any
    change wakes it.

    The floor is -120 dBFS, not lower, because the framework reverb never decays below
    its own rounding: it keeps its comb values on a grid of 2^-27 (its guard against
    denormals), and from a few grid steps upwards its feedback rounds back to the same
    values. At the default "Space" that leaves a pattern of about 5e-7 at the output
    for good, at the largest room about 3e-5; a floor under the first would keep every
    instance that has played a note awake for ever. Above roughly "Space" 0.3 the
    pattern exceeds the floor and the chain stays awake.

    Audio thread only, except setSleepEnabled and isAsleep. */
class EffectChain
{
public:
    EffectChain (Phaser& phaserToUse, GloamReverb& reverbToUse, StereoDelay& delayToUse) noexcept;

    /** Call after the three effects were prepared with spec: wakes the chain. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** A host block of numSamples samples starts: the effects' mixes take their new
        targets, to move across the whole block (see ParameterRamp); with jump they apply
        from its first sample. Call before the block's first process, also while asleep. */
    void startBlock (int numSamples, bool jump) noexcept;

    /** Runs the chain in place over block (the voices' sum), or leaves the block silent
        while asleep. anyVoiceActive: a voice still plays after rendering this block;
        outputGain: the gain applied after the chain, which the floor is measured after. */
    void process (const juce::dsp::AudioBlock<float>& block, bool anyVoiceActive, float outputGain) noexcept;

    /** For tools and tests only: with false the chain never sleeps (and wakes at the next
        block), so that renders with and without sleep can be compared. Any thread. */
    void setSleepEnabled (bool shouldSleep) noexcept { sleepEnabled.store (shouldSleep, std::memory_order_relaxed); }

    /** True while the chain sleeps. Any thread; a snapshot of the last processed block. */
    bool isAsleep() const noexcept { return asleepFlag.load (std::memory_order_relaxed); }

    /** How long the chain must stay below the floor before it sleeps, in samples, at the
        current settings: the longest of
          - the phaser's memory and then the reverb's decaying by memoryDecayRatio, as
            each effect reports it (Phaser::decaySamples, GloamReverb::decaySamples);
          - the delay line's length (2.1 s), after which a line written below the floor
            holds nothing above it; a delay at full feedback keeps writing its echoes
            above the floor for as long as they last, which this test waits out.
        Audio thread. */
    juce::int64 memoryLengthSamples() const noexcept;

    /** Every output sample must stay below this level (linear, -120 dBFS) to sleep. */
    static constexpr float floorLevel = 1.0e-6f;

    /** The decay a memory must go through, from well above full scale (+20 dBFS) to
        the floor and 40 dB under it. */
    static constexpr double memoryDecayRatio = 1.0e8;

private:
    struct Revisions
    {
        juce::uint32 phaser = 0, reverb = 0, delay = 0;
        bool operator!= (const Revisions& other) const noexcept
        {
            return phaser != other.phaser || reverb != other.reverb || delay != other.delay;
        }
    };

    Revisions currentRevisions() const noexcept;
    void runEffects (const juce::dsp::AudioBlock<float>& block, bool mayRest) noexcept;
    void fallAsleep() noexcept;
    void wake() noexcept;

    Phaser& phaser;
    GloamReverb& reverb;
    StereoDelay& delay;
    PhaserLfoAdvance lfoAdvance;

    juce::int64 quietSamples = 0;
    Revisions seenRevisions;
    bool asleep = false, lastOutputQuiet = false;
    std::atomic<bool> asleepFlag { false };
    std::atomic<bool> sleepEnabled { true };
};
