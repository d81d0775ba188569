// Blocks longer than the host announced in prepareToPlay, in-process: called as the
// framework's VST3 wrapper calls the processor (over a buffer of the wrapper's own, as
// long as the announced block), and over a buffer as long as the block, as the other
// wrappers and in-process hosts call it. Either way the output must be what a host that
// keeps to the announced size gets, sample for sample. The same cases run through the
// built module in HostedSweepTests.cpp; these run in the sanitizer builds too.

#include "ReliabilityHelpers.h"

#include <gtest/gtest.h>

namespace
{
    enum class Caller
    {
        vst3Wrapper,
        wholeBuffer
    };

    struct LongBlockCall
    {
        Reliability::LongBlockCase sizes;
        Caller caller;
    };

    std::vector<LongBlockCall> longBlockCalls()
    {
        std::vector<LongBlockCall> calls;

        for (const auto caller : { Caller::vst3Wrapper, Caller::wholeBuffer })
            for (const auto& sizes : Reliability::longBlockCases())
                calls.push_back ({ sizes, caller });

        return calls;
    }

    /** A processor made, as a wrapper makes it, for the given wrapper type. */
    std::unique_ptr<GloamAudioProcessor> processorFor (Caller caller, int announced)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (caller == Caller::vst3Wrapper ? juce::AudioProcessor::wrapperType_VST3
                                                                                     : juce::AudioProcessor::wrapperType_Undefined);
        auto processor = Reliability::preparedProcessor (44100.0, announced);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->seedDetuneRandom (19);
        return processor;
    }

    /** One call as the framework's VST3 wrapper in 7.0.5 makes it (ClientBufferMapperData,
        ClientRemappedBuffer): the processor renders into the wrapper's scratch buffer,
        sized by the block size the host set up, through a buffer object that says the
        host's block length; the wrapper then copies that many samples from the pointers
        of that same object, into output from start. */
    void callAsTheVst3Wrapper (juce::AudioProcessor& processor, juce::AudioBuffer<float>& scratch, juce::MidiBuffer& midi,
                               juce::AudioBuffer<float>& output, int start, int length, bool bypassed = false)
    {
        juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), 2, length);

        if (bypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, start, block.getReadPointer (channel), length);
    }

    juce::AudioBuffer<float> renderAsTheVst3Wrapper (juce::AudioProcessor& processor, const juce::MidiBuffer& midi,
                                                     int numSamples, int blockSize, int announced)
    {
        juce::AudioBuffer<float> output (2, numSamples);
        juce::AudioBuffer<float> scratch (2, announced);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            auto blockMidi = Reliability::sliceOf (midi, start, juce::jmin (blockSize, numSamples - start));
            callAsTheVst3Wrapper (processor, scratch, blockMidi, output, start, juce::jmin (blockSize, numSamples - start));
        }

        return output;
    }

    class LongBlocks : public ::testing::TestWithParam<LongBlockCall>
    {
    };
}

TEST_P (LongBlocks, PlayAsBlocksOfTheAnnouncedSize)
{
    const auto [sizes, caller] = GetParam();
    const auto midi = Reliability::longBlockPerformance();
    constexpr auto numSamples = Reliability::longBlockPerformanceSamples;

    const auto reference = processorFor (caller, sizes.announced);
    const auto expected = Reliability::renderBlocks (*reference, midi,
                                                     Reliability::blockLengths (numSamples, sizes.sent, sizes.announced));

    const auto processor = processorFor (caller, sizes.announced);
    const auto played = caller == Caller::vst3Wrapper
                            ? renderAsTheVst3Wrapper (*processor, midi, numSamples, sizes.sent, sizes.announced)
                            : Reliability::renderBlocks (*processor, midi, Reliability::blockLengths (numSamples, sizes.sent, sizes.sent));

    ASSERT_TRUE (TestHelpers::allFiniteAndNormal (played));
    EXPECT_GT (expected.getMagnitude (0, 0, numSamples), 0.01f) << "the notes sound";
    EXPECT_EQ (Reliability::largestDifference (played, expected), 0.0f);

    // A bypassed long block (the framework's bypass silences it) needs the room too.
    juce::AudioBuffer<float> bypassed (2, sizes.sent);
    juce::MidiBuffer none;

    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (bypassed.getWritePointer (channel), 0.5f, sizes.sent);

    if (caller == Caller::vst3Wrapper)
    {
        juce::AudioBuffer<float> scratch (2, sizes.announced);
        callAsTheVst3Wrapper (*processor, scratch, none, bypassed, 0, sizes.sent, true);
    }
    else
    {
        processor->processBlockBypassed (bypassed, none);
    }

    EXPECT_EQ (bypassed.getMagnitude (0, sizes.sent), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Reliability, LongBlocks, ::testing::ValuesIn (longBlockCalls()),
    [] (const auto& info)
    {
        return std::string (info.param.caller == Caller::vst3Wrapper ? "Vst3Wrapper" : "WholeBuffer")
               + Reliability::nameOf (info.param.sizes);
    });
