#include "editor/ValueFollower.h"

#include <cmath>

/** The timer every follower shares; it exists while at least one follower does. */
class ValueFollower::Clock : private juce::Timer
{
public:
    Clock() { startTimerHz (ticksPerSecond); }
    ~Clock() override { stopTimer(); }

    void add (ValueFollower& follower) { followers.add (&follower); }
    void remove (ValueFollower& follower) { followers.remove (&follower); }

    // The list tolerates followers that go away while it is being walked.
    void visitAll() { followers.call ([] (ValueFollower& follower) { follower.followValues(); }); }

private:
    void timerCallback() override { visitAll(); }

    juce::ListenerList<ValueFollower> followers;
};

ValueFollower::ValueFollower()
{
    JUCE_ASSERT_MESSAGE_THREAD
    clock->add (*this);
}

ValueFollower::~ValueFollower()
{
    JUCE_ASSERT_MESSAGE_THREAD
    clock->remove (*this);
}

void ValueFollower::followAllNow()
{
    juce::SharedResourcePointer<Clock> clock;
    clock->visitAll();
}

//==============================================================================
FollowedValues::FollowedValues (std::vector<Read> valuesToRead, std::function<void()> reaction)
    : reads (std::move (valuesToRead)),
      onChange (std::move (reaction))
{
    for (const auto& read : reads)
        lastSeen.push_back (read());
}

void FollowedValues::followValues()
{
    bool changed = false;

    for (size_t i = 0; i < reads.size(); ++i)
    {
        const auto value = reads[i]();

        // A NaN compares unequal to itself; it must not count as a change at every tick.
        if (value != lastSeen[i] && ! (std::isnan (value) && std::isnan (lastSeen[i])))
        {
            lastSeen[i] = value;
            changed = true;
        }
    }

    if (changed && onChange != nullptr)
        onChange();
}

FollowedValues::Read FollowedValues::parameter (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    if (const auto* raw = state.getRawParameterValue (parameterID))
        return [raw] { return raw->load (std::memory_order_relaxed); };

    return [] { return 0.0f; };
}
