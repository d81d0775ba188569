#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** Hands left-channel output samples from the audio thread to the output scope.

    Single producer (the audio callback), single consumer (the scope's timer on the
    message thread), synchronised only by the FIFO's atomic positions. The FIFO keeps
    one slot free, so at most capacity - 1 samples wait in the ring.
*/
struct ScopeBuffer
{
    static constexpr int capacity = 512;

    juce::AbstractFifo fifo { capacity };
    std::array<float, capacity> ring {};    // written only by the audio thread, in the regions the FIFO grants
    std::array<float, capacity> readout {}; // belongs to the reader alone

    /** Audio thread: appends as many of the samples as there is room for; the rest are dropped. */
    void push (const float* samples, int numSamples) noexcept
    {
        const auto scope = fifo.write (numSamples);

        if (scope.blockSize1 > 0)
            std::copy (samples, samples + scope.blockSize1, ring.begin() + scope.startIndex1);

        if (scope.blockSize2 > 0)
            std::copy (samples + scope.blockSize1,
                       samples + scope.blockSize1 + scope.blockSize2,
                       ring.begin() + scope.startIndex2);
    }

    /** Reader: moves whatever is waiting (at most capacity - 1 samples) to the start of readout.
        Returns the number of samples moved; readout entries beyond them keep their old values. */
    int drainIntoReadout() noexcept
    {
        const auto scope = fifo.read (capacity);

        std::copy (ring.begin() + scope.startIndex1,
                   ring.begin() + scope.startIndex1 + scope.blockSize1,
                   readout.begin());
        std::copy (ring.begin() + scope.startIndex2,
                   ring.begin() + scope.startIndex2 + scope.blockSize2,
                   readout.begin() + scope.blockSize1);

        return scope.blockSize1 + scope.blockSize2;
    }
};
