#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** What a host hears of one parameter through the processor's listener: gesture begins
    and ends, and the values set in between, in order. */
struct HostRecord : juce::AudioProcessorListener
{
    explicit HostRecord (int parameterIndex) : watchedIndex (parameterIndex) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (index == watchedIndex)
            add ("value " + juce::String (value, 4));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (index == watchedIndex)
            add ("begin");
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (index == watchedIndex)
            add ("end");
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** The events so far; safe to call while the host may still be adding to them. */
    std::vector<juce::String> events() const
    {
        const juce::ScopedLock lock (eventsLock);
        return recorded;
    }

private:
    void add (const juce::String& event)
    {
        const juce::ScopedLock lock (eventsLock);
        recorded.push_back (event);
    }

    const int watchedIndex;
    juce::CriticalSection eventsLock;
    std::vector<juce::String> recorded;
};
