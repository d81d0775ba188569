#pragma once

#include <algorithm>

/*  Automation without steps.

    A host hands the plug-in at most one new value of a parameter per block (VST3 and
    CLAP hosts may send several, with sample positions: the framework's wrappers keep
    the last, which for an automation line is where the line stands at the block's
    end). Applied at the block's start, each new value is a step, every 10.7 ms at 512
    samples and 48 kHz, heard as a buzz on a slow sweep. So the values that can be
    heard moving (Master, the three effect mixes, Cutoff, Resonance and Dirt) move
    across the block instead: each block takes the newest value as its target and goes
    from where the last block left the value to that target in a straight line,
    arriving at the block's end (the next block's first sample). A parameter that does
    not move is its value exactly, so that everything rendered with steady settings is
    what it always was.

    "The block" is the host's: the processor cuts blocks longer than it announced into
    pieces, and the synthesiser cuts them at MIDI events, but a value moves across the
    whole host block. What the last value is:
      - between two blocks: where the last block's line arrived;
      - after a state restore or a factory preset, or a dial move: the same, so that a
        new value glides over one block. A jump of Master, a mix or Cutoff under sounding
        notes is a click; a glide over a block (10.7 ms at 512 samples and 48 kHz) is
        no louder than the change itself, and restores and presets are rarely loaded
        while notes sound;
      - in the first block after prepareToPlay: none; every value starts at its target.
        The host starts playing there, and a state or preset loaded before it (however
        it is ordered against prepareToPlay) must sound as saved from the first sample.
    Values cross threads as before: each consumer's listener stores the reported value
    in an atomic on whatever thread reports it, and the audio thread takes the newest
    as the target at the block's start (startBlock), so that a value reported from the
    message thread in the middle of a block waits for the next block.

    A stage used on its own (by tests and tools, without the processor's blocks) takes
    each value at once, as it is run (jumpTo): no block was announced.

    The line is straight in the parameter's own unit: Hz for Cutoff, dB for Master (so
    that the master gain itself moves geometrically). Between two block ends a host's
    line, straight in the parameter's normalised value, bends too little for it to
    matter, even for Cutoff's skewed range. */
class ParameterRamp
{
public:
    explicit ParameterRamp (float initial = 0.0f) noexcept : start (initial), end (initial) {}

    /** A host block of numSamples samples starts with target as the newest value: from
        here the value goes from where the last block brought it to target. With jump,
        or a block of no samples, it is target from the block's first sample. */
    void startBlock (float target, int numSamples, bool jump) noexcept
    {
        start = jump || numSamples <= 0 ? target : end;
        end = target;
        length = std::max (0, numSamples);
        step = length > 0 ? (end - start) / (float) length : 0.0f;
    }

    /** The value is target at once, and stays it until the next startBlock: for a stage
        run without the processor's blocks. */
    void jumpTo (float target) noexcept
    {
        start = end = target;
        length = 0;
    }

    /** True when position (samples from the block's start) lies inside the block last
        started; false for a stage run on its own. */
    bool covers (int position) const noexcept { return position < length; }

    /** True when the value moves in this block. */
    bool isMoving() const noexcept { return start != end; }

    float getStart() const noexcept { return start; }
    float getTarget() const noexcept { return end; }
    int getLength() const noexcept { return length; }

    /** The value position samples into the block: start + (target - start) / length x
        position; exactly start at 0, exactly the target once the block is over or when
        the value does not move, and never beyond the target. */
    float valueAt (int position) const noexcept
    {
        if (start == end || position >= length)
            return end;

        return within (start + step * (float) std::max (0, position));
    }

    /** valueAt for count positions from position on, into values: the same arithmetic
        in a loop the compiler can vectorise. */
    void fill (float* values, int position, int count) const noexcept
    {
        // Local copies: values could alias the members, which would keep the compiler
        // from vectorising. Positions before the block are its start, after it its end.
        const auto first = start, last = end, slope = step;
        const auto low = std::min (first, last), high = std::max (first, last);
        const auto moving = first != last ? std::clamp (length - position, 0, count) : 0;
        int k = 0;

        for (; k < moving && position + k <= 0; ++k)
            values[k] = first;

        for (; k < moving; ++k)
        {
            const auto v = first + slope * (float) (position + k);
            const auto aboveLow = v < low ? low : v;
            values[k] = aboveLow > high ? high : aboveLow;
        }

        for (; k < count; ++k)
            values[k] = last;
    }

private:
    float within (float value) const noexcept
    {
        return start < end ? std::clamp (value, start, end) : std::clamp (value, end, start);
    }

    float start, end, step = 0.0f;
    int length = 0;
};

/** What the processor tells at the start of every host block: a voice whose values
    ramp across the block (see ParameterRamp). */
class BlockRampFollower
{
public:
    virtual ~BlockRampFollower() = default;

    /** A host block of numSamples samples starts: take the newest values as targets.
        With jump (the first block after prepareToPlay) they apply from its first sample.
        Audio thread. */
    virtual void startRamps (int numSamples, bool jump) noexcept = 0;
};

/** Samples over which a value that moves stays constant in the stages that take it per
    stretch rather than per sample (the framework phaser's mixer and the framework
    reverb's settings, which glide on their own): the line is sampled at each stretch's
    middle. */
constexpr int rampStretchSamples = 16;

/** The smallest change of such a setting that is passed on: the framework's smoothers
    restart their glide at every new target, and two roundings of the same point of a
    line must not restart it. Far below every parameter's interval. */
constexpr float settingTolerance = 1.0e-6f;
