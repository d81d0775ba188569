// The processing sweep through the built Gloam2.vst3, loaded as a DAW loads it: one
// instance per parameter setting, prepared again for every sample rate and block size.

#include "HostedPlugin.h"
#include "ReliabilityHelpers.h"

#include <gtest/gtest.h>

namespace
{
    class HostedSweep : public ::testing::TestWithParam<Reliability::Setting>
    {
    };
}

TEST_P (HostedSweep, EverySampleRateAndBlockSizeStaysFinite)
{
    const auto setting = GetParam();
    const auto instance = HostedPlugin::load (44100.0, 512);
    ASSERT_NE (instance, nullptr);
    juce::Random random (0xc0ffee + (int) setting);

    int cases = 0;

    for (const auto sampleRate : Reliability::sweepSampleRates())
        for (const auto blockSize : Reliability::sweepBlockSizes())
        {
            Reliability::runSweepCase (*instance, sampleRate, blockSize, setting, random, 0.2);
            ++cases;
        }

    EXPECT_EQ (cases, 110);
    RecordProperty ("cases", cases);
}

INSTANTIATE_TEST_SUITE_P (Settings, HostedSweep,
                          ::testing::Values (Reliability::Setting::minimum, Reliability::Setting::maximum,
                                             Reliability::Setting::random),
                          [] (const auto& info) { return std::string (Reliability::nameOf (info.param)); });

//==============================================================================
// A host that prepared the module for blocks of at most 1, 16 or 64 samples and then
// sends longer ones, up to the largest a host may send: the module must neither write
// nor read past the buffers it was prepared with (the framework's wrapper hands it one
// as long as the announced block), and must play what a host that keeps to the
// announced size gets, sample for sample.
namespace
{
    class HostedLongBlocks : public ::testing::TestWithParam<Reliability::LongBlockCase>
    {
    };

    std::unique_ptr<juce::AudioPluginInstance> undetunedInstance (int announced)
    {
        auto instance = HostedPlugin::load (44100.0, announced);

        // The detune of each saw is drawn at random for every note; without spread the
        // draws change nothing, so two instances play alike.
        if (instance != nullptr)
            HostedPlugin::setPlain (*instance, "Spread", 0.0f);

        return instance;
    }
}

TEST_P (HostedLongBlocks, PlayAsBlocksOfTheAnnouncedSize)
{
    const auto sizes = GetParam();
    constexpr auto numSamples = Reliability::longBlockPerformanceSamples;

    // The framework's VST3 host turns controllers and pitch-wheel moves into parameter
    // changes at the start of the block it sends, so those would land where the host's
    // blocks start, whatever the module does: the notes alone here (in-process, all).
    juce::MidiBuffer midi;

    for (const auto metadata : Reliability::longBlockPerformance())
        if (metadata.getMessage().isNoteOnOrOff())
            midi.addEvent (metadata.getMessage(), metadata.samplePosition);

    const auto reference = undetunedInstance (sizes.announced);
    const auto instance = undetunedInstance (sizes.announced);
    ASSERT_NE (reference, nullptr);
    ASSERT_NE (instance, nullptr);

    const auto expected = Reliability::renderBlocks (*reference, midi,
                                                     Reliability::blockLengths (numSamples, sizes.sent, sizes.announced));
    const auto played = Reliability::renderBlocks (*instance, midi, Reliability::blockLengths (numSamples, sizes.sent, sizes.sent));

    ASSERT_TRUE (TestHelpers::allFiniteAndNormal (played));
    EXPECT_GT (expected.getMagnitude (0, 0, numSamples), 0.01f) << "the notes sound";
    EXPECT_EQ (Reliability::largestDifference (played, expected), 0.0f);

    // The host's bypass (the wrapper's own parameter) silences a long block just as well.
    juce::AudioBuffer<float> bypassed (2, sizes.sent);
    juce::MidiBuffer none;

    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (bypassed.getWritePointer (channel), 0.5f, sizes.sent);

    instance->processBlockBypassed (bypassed, none);
    EXPECT_EQ (bypassed.getMagnitude (0, sizes.sent), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Reliability, HostedLongBlocks, ::testing::ValuesIn (Reliability::longBlockCases()),
                          [] (const auto& info) { return Reliability::nameOf (info.param); });
