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
