// Every sample rate and block size a host may use, on one processor that is prepared
// again for each run without a release, with random notes and parameter extremes, with
// plain and with smooth oscillators.

#include "ReliabilityHelpers.h"

#include <gtest/gtest.h>

namespace
{
    class ProcessingSweep : public ::testing::TestWithParam<double>
    {
    };
}

TEST_P (ProcessingSweep, EveryBlockSizeAndSettingStaysFiniteInProcess)
{
    const auto sampleRate = GetParam();
    juce::Random random (0x5eed0000 + (juce::int64) sampleRate);
    const auto processor = Reliability::preparedProcessor (sampleRate, 512);
    processor->seedDetuneRandom (7);

    int runs = 0;
    juce::int64 samples = 0;

    for (const auto oscillators : { OscillatorKind::plain, OscillatorKind::smooth })
    {
        SCOPED_TRACE (OscillatorChoice::nameOf (oscillators).toStdString() + " oscillators");
        processor->oscillatorChoice.set (oscillators);

        for (const auto blockSize : Reliability::sweepBlockSizes())
            for (const auto setting : { Reliability::Setting::minimum, Reliability::Setting::maximum, Reliability::Setting::random })
            {
                samples += Reliability::runSweepCase (*processor, sampleRate, blockSize, setting, random, 0.1);
                ++runs;
            }
    }

    RecordProperty ("runs", runs);
    RecordProperty ("samples", (int) samples);
}

INSTANTIATE_TEST_SUITE_P (SampleRates, ProcessingSweep, ::testing::ValuesIn (Reliability::sweepSampleRates()),
                          [] (const auto& info) { return "Rate" + std::to_string ((int) info.param); });

// A host may change the sample rate between any two prepares; tails of the previous
// rate (delay line, reverb, voice filters) must not turn into garbage at the new one.
TEST (ProcessingSweep, SampleRateJumpsBetweenPreparesStayFinite)
{
    juce::Random random (424242);
    const auto processor = Reliability::preparedProcessor (44100.0, 256);
    const auto& rates = Reliability::sweepSampleRates();
    const auto& sizes = Reliability::sweepBlockSizes();

    // Two runs in three plain, the third smooth: the choice changes between prepares too.
    for (int run = 0; run < 60; ++run)
    {
        const auto rate = rates[(size_t) random.nextInt ((int) rates.size())];
        const auto size = sizes[(size_t) random.nextInt ((int) sizes.size())];
        processor->oscillatorChoice.set (run % 3 == 2 ? OscillatorKind::smooth : OscillatorKind::plain);
        Reliability::runSweepCase (*processor, rate, size, Reliability::Setting::random, random, 0.03);
    }
}
