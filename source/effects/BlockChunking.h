#pragma once

#include <juce_dsp/juce_dsp.h>

/** Runs process over the block in pieces of at most maxChunk samples. The
    framework's phaser keeps scratch buffers sized by prepare, so a host that sends a
    block longer than it announced must not reach it in one piece. */
template <typename Process>
void processInChunks (const juce::dsp::ProcessContextReplacing<float>& context, size_t maxChunk, Process&& process)
{
    auto& block = context.getOutputBlock();
    const auto numSamples = block.getNumSamples();

    if (numSamples <= maxChunk)
    {
        process (context);
        return;
    }

    for (size_t start = 0; start < numSamples; start += maxChunk)
    {
        auto piece = block.getSubBlock (start, juce::jmin (maxChunk, numSamples - start));
        process (juce::dsp::ProcessContextReplacing<float> (piece));
    }
}
