#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

/** Something in the editor that shows values which change on other threads.

    Nothing of the editor is ever called from the audio thread. Host automation changes
    parameters there, and a parameter listener in the editor would run on that thread:
    posting a repaint from it locks the message queue, allocates and writes to a pipe,
    all in the middle of a block. Instead one clock, shared by every follower of every
    open editor, visits the followers on the message thread ticksPerSecond times a
    second. Each reads what it shows (parameter values, atomics the processor exposes)
    and acts only on what differs from its last look, so a window at rest costs a few
    comparisons per tick and repaints nothing.

    To follow something new, derive from ValueFollower and implement followValues(), or
    hold a FollowedValues with the values to read and what to do when they change.
    Followers are made and destroyed on the message thread. */
class ValueFollower
{
public:
    static constexpr int ticksPerSecond = 30;

    ValueFollower();
    virtual ~ValueFollower();

    /** Message thread, once per tick: compare what is shown with the current values and
        act on the differences. Must not wait for the audio thread. */
    virtual void followValues() = 0;

    /** Visits every follower at once. For a change just made on the message thread (a
        preset chosen in the window) that the window should show before the next tick. */
    static void followAllNow();

private:
    class Clock;
    juce::SharedResourcePointer<Clock> clock;

    JUCE_DECLARE_NON_COPYABLE (ValueFollower)
};

/** Follows a few values with one reaction: at each tick, when any value read differs
    from the one read at the previous look, calls onChange on the message thread. The
    first look is taken at construction. Reads must not block (atomics, parameter values). */
class FollowedValues : public ValueFollower
{
public:
    using Read = std::function<float()>;

    FollowedValues (std::vector<Read> reads, std::function<void()> onChange);

    void followValues() override;

    /** Reads the current value of a parameter of the store (its raw value, in its own
        units); an ID the store does not hold reads as 0. */
    static Read parameter (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);

private:
    std::vector<Read> reads;
    std::vector<float> lastSeen;
    std::function<void()> onChange;
};
