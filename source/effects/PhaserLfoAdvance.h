#pragma once

#include "effects/PhaserInsides.h"

/** Moves the framework phaser's LFO through a stretch of silence without running the
    phaser, exactly as processing that silence would have moved it.

    Why it reaches inside: juce::dsp::Phaser has no way to move its LFO other than
    process, and processing silence costs the whole phaser (six all-pass stages per
    channel, and a tan per stage every four samples for the swept cutoffs), which is
    what a sleeping effect chain is there to save. The LFO is a phase accumulator
    stepped once every four samples; this class repeats those float additions one by
    one, with the increment the phaser's oscillator computes, so the phase after the
    silence is bit for bit the phase a running phaser would have. Its four-sample
    counter moves on with it. Before the phaser processes again, finish gives its
    first all-pass stage the cutoff it would have been left with, because the phaser
    starts a block that begins between two LFO steps from that stage's cutoff.

    Only valid while the phaser's smoothed settings (LFO rate and depth, mix) are at
    rest: isSettled says so. The framework members are reached through PhaserInsides,
    which says what they are relied on for and what checks them; nothing here changes
    what the phaser computes when it runs. */
class PhaserLfoAdvance
{
public:
    using FrameworkPhaser = PhaserInsides::FrameworkPhaser;

    /** True when none of the phaser's smoothed settings (LFO rate and depth, mix) moves. */
    static bool isSettled (FrameworkPhaser& phaser) noexcept;

    /** Moves the LFO on by numSamples samples of silence. */
    void advance (FrameworkPhaser& phaser, size_t numSamples) noexcept;

    /** Brings the phaser's all-pass cutoff to where the silence left it; call before the
        phaser processes again. */
    void finish (FrameworkPhaser& phaser) noexcept;

    /** Forgets moves not yet finished (the phaser was prepared again). */
    void reset() noexcept { movedSinceFinish = false; }

private:
    float phaseAtLastStep = 0.0f;
    bool movedSinceFinish = false;
};
