#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/ParameterRamp.h"

#include <array>
#include <atomic>

/** The second effect: the framework's reverb, every setting of which follows the
    one parameter "Space" (larger, brighter and wetter together).

    A reported "Space" is stored atomically and applied at the start of the next
    process call on the audio thread. It moves across each host block (see
    ParameterRamp): the framework reverb glides its gains, damping and feedback to each
    setting it is given, so it is given the settings for the line's value at the middle
    of every stretch of rampStretchSamples. */
class GloamReverb : public juce::dsp::ProcessorWrapper<juce::dsp::Reverb>,
                    public juce::AudioProcessorValueTreeState::Listener
{
public:
    GloamReverb();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (const juce::dsp::ProcessContextReplacing<float>& context) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The reverb settings for a "Space" value s (0 to 1). */
    static juce::Reverb::Parameters parametersForSpace (float s) noexcept;

    /** Applies the settings for s to the reverb. Audio thread (or before processing starts). */
    void setSpace (float s);

    /** A host block of numSamples samples starts: "Space" takes its newest value as its
        target (see ParameterRamp). Audio thread. Without it, each process call takes
        the newest value at once. */
    void startBlock (int numSamples, bool jump) noexcept;

    /** True when "Space" moves across the current block. Audio thread. */
    bool isSpaceMoving() const noexcept { return spaceRamp.isMoving(); }

    /** Counts the reported changes of "Space"; any thread. A sleeping effect chain wakes
        when it moves. */
    juce::uint32 settingsRevision() const noexcept { return revision.load (std::memory_order_acquire); }

    /** The framework reverb's loops, copied from it: it keeps its delay lengths inside
        setSampleRate and its feedback map inside updateDamping, and reports neither them
        nor how long it rings. The framework assumption tests (tests/effects) play the
        framework reverb against a plain reverb built from these numbers, at several
        sample rates and room sizes, so that a framework with other loops fails there. */
    struct FrameworkLoops
    {
        /** Its eight parallel combs and four all-passes in series, in samples at 44.1 kHz,
            on the left channel; those of the right channel are rightChannelExtra longer. */
        static constexpr std::array<int, 8> combLengthsAt44k { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
        static constexpr std::array<int, 4> allPassLengthsAt44k { 556, 441, 341, 225 };
        static constexpr int rightChannelExtra = 23;

        /** The all-passes' feedback. */
        static constexpr float allPassFeedback = 0.5f;

        /** The combs' feedback for a room size (0 to 1): roomSize x 0.28 + 0.7. */
        static float combFeedback (float roomSize) noexcept { return roomSize * 0.28f + 0.7f; }

        /** A loop's length in samples at sampleRate, scaled as the framework scales it:
            the sample rate truncated to an integer, times the length at 44.1 kHz (with
            rightChannelExtra on channel 1), divided by 44100 and rounded down. */
        static int lengthAt (int lengthAt44k, int channel, double sampleRate) noexcept;

        /** The longest comb and all-pass at 44.1 kHz, on the left channel. */
        static constexpr int longestComb() noexcept { return longest (combLengthsAt44k); }
        static constexpr int longestAllPass() noexcept { return longest (allPassLengthsAt44k); }

    private:
        template <size_t count>
        static constexpr int longest (const std::array<int, count>& lengths) noexcept
        {
            int result = 0;
            for (const auto length : lengths)
                result = length > result ? length : result;
            return result;
        }
    };

    /** Samples for what the reverb holds to decay by ratio after its input falls silent,
        at the sample rate it was prepared with and its current room size: the longest
        comb at its feedback, then the longest all-pass. Audio thread. */
    double decaySamples (double ratio) const noexcept;

private:
    void applySpace (float s);

    std::atomic<float> reportedSpace { 0.2f };
    std::atomic<juce::uint32> revision { 0 };
    // Audio thread: "Space" across the host block, the position in it, and the value
    // the reverb's settings were last made for.
    ParameterRamp spaceRamp { 0.2f };
    int blockPosition = 0;
    float appliedSpace = 0.2f;
    double sampleRate = 44100.0;
};
