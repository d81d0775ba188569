#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** The second effect: the framework's reverb, every setting of which follows the
    one parameter "Space" (larger, brighter and wetter together).

    A reported "Space" is stored atomically and applied at the start of the next
    process call on the audio thread. */
class GloamReverb : public juce::dsp::ProcessorWrapper<juce::dsp::Reverb>,
                    public juce::AudioProcessorValueTreeState::Listener
{
public:
    GloamReverb();

    void process (const juce::dsp::ProcessContextReplacing<float>& context) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The reverb settings for a "Space" value s (0 to 1). */
    static juce::Reverb::Parameters parametersForSpace (float s) noexcept;

    /** Applies the settings for s to the reverb. Audio thread (or before processing starts). */
    void setSpace (float s);

    /** Counts the reported changes of "Space"; any thread. A sleeping effect chain wakes
        when it moves. */
    juce::uint32 settingsRevision() const noexcept { return revision.load (std::memory_order_acquire); }

private:
    std::atomic<float> reportedSpace { 0.2f };
    std::atomic<bool> spaceChanged { false };
    std::atomic<juce::uint32> revision { 0 };
};
