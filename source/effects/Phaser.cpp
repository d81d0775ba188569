/*
 * Holds reported settings in atomics and hands them to the framework phaser at a block start, then
 * processes the block with the prepared size as chunk limit.
 */
#include "effects/Phaser.h"

#include "effects/BlockChunking.h"
#include "processor/Parameters.h"

Phaser::Phaser()
{
    processor.setCentreFrequency (centreFrequencyHz);
    // These match the atomics' initial values, so the first report of one setting leaves the other
    // two as they were.
    processor.setDepth (0.5f);
    processor.setRate (0.2f);
    processor.setMix (0.15f);
}

void Phaser::prepare (const juce::dsp::ProcessSpec& spec)
{
    maximumBlockSize = juce::jmax ((size_t) 1, (size_t) spec.maximumBlockSize);
    ProcessorWrapper::prepare (spec);
}

void Phaser::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    applyPendingSettings();
    processInChunks (context, maximumBlockSize, [this] (const auto& piece) { processor.process (piece); });
}

void Phaser::parameterChanged (const juce::String& parameterID, float newValue)
{
    namespace ID = ParameterIDs;

    // Mix is stored halved: 0.3 becomes 0.15.
    if (parameterID == ID::phaserDepth)
        depth.store (newValue);
    else if (parameterID == ID::phaserRate)
        rateHz.store (newValue);
    else if (parameterID == ID::phaserMix)
        wetProportion.store (newValue * 0.5f);
    else
        return;

    settingsChanged.store (true, std::memory_order_release);
    revision.fetch_add (1, std::memory_order_release);
}

void Phaser::applyPendingSettings() noexcept
{
    // Clears the flag before reading the values, so a report arriving meanwhile raises it again
    // for the next block.
    if (! settingsChanged.exchange (false, std::memory_order_acquire))
        return;

    processor.setDepth (depth.load());
    processor.setRate (rateHz.load());
    processor.setMix (wetProportion.load());
}
