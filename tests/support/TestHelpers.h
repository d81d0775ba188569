#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace juce
{
    // The framework's own entry to its Linux message loop, used by its dispatch loops.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace TestHelpers
{
    /** Runs the message thread's messages (timers, async updates) until done() holds or
        timeoutMs has passed; returns done(). Message thread only. The timeout only bounds
        a failing wait: a slow (sanitizer) build may take many ticks of a timer. */
    template <typename Condition>
    bool runMessagesUntil (Condition&& done, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return done();

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    /** Power of one frequency in a channel (Goertzel over a Hann-windowed span). */
    inline double toneLevel (const juce::AudioBuffer<float>& buffer, int channel, int start, int length,
                             double frequencyHz, double sampleRate)
    {
        const auto omega = 2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRate;
        const auto coefficient = 2.0 * std::cos (omega);
        double s1 = 0.0, s2 = 0.0;
        const auto* samples = buffer.getReadPointer (channel, start);

        for (int i = 0; i < length; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (length - 1));
            const auto s0 = samples[i] * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }

        return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    }

    inline double rms (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int length = -1)
    {
        if (length < 0)
            length = buffer.getNumSamples() - start;

        return buffer.getRMSLevel (channel, start, length);
    }

    /** True when every sample of every channel is finite and not subnormal. */
    inline bool allFiniteAndNormal (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto x = buffer.getSample (channel, i);

                if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                    return false;
            }

        return true;
    }
}
