#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/*  How much of an automated parameter's movement is heard as steps.

    A host automates a parameter by handing the plug-in a new value with each block; a
    plug-in that applies each value at its block's start moves in steps, one every
    block. The measure renders the same automation twice, in blocks of 512 samples and
    in blocks of 16, and reports the difference between the two renders relative to
    the 16-sample render, in dB (RMS over both channels and the whole render): what is
    left is what the long blocks add.

    With each block the host passes the value its automation reaches at the block's
    end, as VST3 hosts do with the last point of a block's parameter queue (the point
    the framework's VST3 wrapper keeps). Two automations:

    - The host's line: a straight automation line, the parameter's normalised value
      moving linearly from the sweep's first value to its last in about two seconds.
      Every parameter rounds what it is given to its interval (0.01 dB for Master,
      1 Hz for Cutoff, 0.01 for the mixes, Resonance and Dirt), so a slow line is a
      staircase of one interval at any block size: the 16-sample blocks take each such
      step within 16 samples, where a plug-in that moves smoothly across a long block
      glides through it. What is left here is mostly that rounding, which no plug-in
      given one value per long block can follow.
    - The grid: lines on which the value of every 16-sample block lies on the
      parameter's grid (one interval further every 16 samples, up and down between
      the sweep's ends, turning on long-block edges), so that the rounding adds
      nothing and what is left is what the long blocks' steps add.

    In both, the lines' corners fall on the long blocks' edges: a corner inside a block
    is cut by any plug-in that is given one value per block, however it moves between
    them. Before the sweep the parameter holds its first value, after it where the
    sweep ended.

    The sound: a seeded three-note chord at 48 kHz through the whole processor (voices,
    effects, master gain), so that renders repeat exactly. It starts after two
    seconds of silence, in which the delay time glides from its start to its target:
    its snap onto the target falls on a block start, so that it would otherwise differ
    between the block sizes with nothing automated. */
namespace AutomationSteps
{
    using Settings = std::vector<std::pair<juce::String, float>>;

    struct Sweep
    {
        const char* name;
        juce::String parameterID;
        float from, to;        // in the parameter's own units
        Settings settings;     // held for the whole render
    };

    /** The sweeps measured: Cutoff (Resonance 4), Resonance, Dirt, Master and the three
        mixes (PhaserMix, Space, DelayMix). */
    const std::vector<Sweep>& sweeps();

    /** The sweep of the given parameter from sweeps(). */
    const Sweep& sweepOf (const juce::String& parameterID);

    enum class Line
    {
        host,  // the host's straight line, rounded by the parameter
        grid   // lines on the parameter's grid at every short block
    };

    constexpr double sampleRate = 48000.0;
    constexpr int longBlock = 512, shortBlock = 16;

    /** Blocks of longBlock samples of silence rendered first (not measured), then of the
        notes held before the sweep, swept (at most), and held after it. */
    constexpr int preRollBlocks = 188, leadBlocks = 24, sweepBlocks = 188, holdBlocks = 24;

    /** The render's samples, channels one after the other, in blocks of blockSize (a
        divisor of longBlock). With moving false the parameter holds its first value. */
    std::vector<float> render (const Sweep& sweep, Line line, int blockSize, bool moving = true);

    /** 20 log10 (RMS (render in longBlock - render in shortBlock) / RMS (render in
        shortBlock)), or minus infinity when they are the same. */
    double stepDb (const Sweep& sweep, Line line);

    /** What the goal asks of the grid lines' measure for Cutoff, Master and the mixes. */
    constexpr double goalDb = -70.0;
}
