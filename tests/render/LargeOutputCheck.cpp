// A check run by hand, not by the test command: gloam2-render writes a WAV file past
// 4 GB (the framework then writes RF64) that reads back whole, into a file and through
// a named pipe. Each of the two renders 23 minutes at 384 kHz in 32-bit float, about
// two and a half minutes on one core; the file needs 4.4 GB free in the directory named
// by GLOAM_LARGE_OUTPUT_DIR (default: the system's temporary directory):
//
//     GLOAM_LARGE_OUTPUT_DIR=/some/disk build/tests/render/gloam_render_large_output_check

#include "ToolRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>

namespace
{
    juce::File workDirectory()
    {
        const auto chosen = juce::SystemStats::getEnvironmentVariable ("GLOAM_LARGE_OUTPUT_DIR", {});
        return chosen.isNotEmpty() ? juce::File (chosen) : juce::File::getSpecialLocation (juce::File::tempDirectory);
    }

    constexpr double sampleRate = 384000.0;
    constexpr double lateNoteSeconds = 1400.0;   // past 2^32 bytes of 8-byte frames (1398.1 s)
    constexpr double noteSeconds = 0.5, tailSeconds = 1.0;
    constexpr juce::int64 expectedFrames = (juce::int64) ((lateNoteSeconds + noteSeconds + tailSeconds) * sampleRate);

    class LargeOutput : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            directory = workDirectory().getChildFile ("gloam2-large-output-" + juce::Uuid().toString());
            ASSERT_TRUE (directory.createDirectory());

            struct statvfs info {};
            ASSERT_EQ (statvfs (directory.getFullPathName().toRawUTF8(), &info), 0);
            ASSERT_GT ((double) info.f_bavail * (double) info.f_frsize, 4.4e9)
                << "this check needs 4.4 GB free in " << directory.getFullPathName();

            // A note at the start and one 1400 s in, at 120 bpm and 480 ticks per quarter note.
            juce::MidiMessageSequence track;
            const auto tick = [] (double seconds) { return seconds * 960.0; };
            track.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100));
            track.addEvent (juce::MidiMessage::noteOff (1, 57).withTimeStamp (tick (noteSeconds)));
            track.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100).withTimeStamp (tick (lateNoteSeconds)));
            track.addEvent (juce::MidiMessage::noteOff (1, 64).withTimeStamp (tick (lateNoteSeconds + noteSeconds)));
            juce::MidiFile file;
            file.setTicksPerQuarterNote (480);
            file.addTrack (track);
            midi = directory.getChildFile ("late.mid");
            juce::FileOutputStream stream (midi);
            ASSERT_TRUE (file.writeTo (stream, 1));
        }

        void TearDown() override { directory.deleteRecursively(); }

        juce::StringArray renderTo (const juce::File& output) const
        {
            return { GLOAM_RENDER_EXECUTABLE, midi.getFullPathName(), "-o", output.getFullPathName(), "--sample-rate", "384000",
                     "--bits", "32f", "--block-size", "8192", "--tail", juce::String (tailSeconds), "--max-duration", "2000",
                     "--seed", "1", "-q" };
        }

        juce::File directory, midi;
    };

    TEST_F (LargeOutput, AFilePastFourGigabytesIsRf64AndReadsBackWhole)
    {
        const auto output = directory.getChildFile ("large.wav");
        const auto result = runTool (renderTo (output), {}, 3600000);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        EXPECT_GT (output.getSize(), (juce::int64) 1 << 32);
        juce::FileInputStream header (output);
        char magic[4] {};
        header.read (magic, 4);
        EXPECT_EQ (juce::String (magic, 4), "RF64");

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, expectedFrames);
        EXPECT_EQ (reader->sampleRate, sampleRate);
        EXPECT_TRUE (reader->usesFloatingPointData);

        // Both notes sound where they belong: the first at the start, the late one at its
        // place past the 4 GB mark, and next to nothing between them (the effects' tails
        // stay below -100 dBFS).
        const auto levelAt = [&] (double seconds)
        {
            juce::AudioBuffer<float> block (2, (int) (0.25 * sampleRate));
            reader->read (&block, 0, block.getNumSamples(), (juce::int64) (seconds * sampleRate), true, true);
            return block.getMagnitude (0, block.getNumSamples());
        };

        EXPECT_GT (levelAt (0.1), 0.01f);
        EXPECT_LT (levelAt (700.0), 1.0e-5f);
        EXPECT_GT (levelAt (lateNoteSeconds + 0.1), 0.01f);
    }

    TEST_F (LargeOutput, APipePastFourGigabytesCarriesAnRf64HeaderThatMatchesItsLength)
    {
        const auto pipe = directory.getChildFile ("pipe.wav");
        ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

        juce::MemoryBlock start;
        juce::int64 total = 0;
        std::thread reader ([&]
                            {
                                juce::FileInputStream stream (pipe);
                                std::vector<char> chunk (1 << 20);

                                for (;;)
                                {
                                    const auto count = stream.read (chunk.data(), (int) chunk.size());

                                    if (count <= 0)
                                        break;

                                    if (start.getSize() < 4096)
                                        start.append (chunk.data(), (size_t) juce::jmin (count, 4096));

                                    total += count;
                                }
                            });

        const auto result = runTool (renderTo (pipe), {}, 3600000);
        reader.join();
        ASSERT_EQ (result.exitCode, 0) << result.output;
        ASSERT_GE (start.getSize(), (size_t) 80);

        // RF64: the sizes are in the ds64 chunk that follows "WAVE".
        const auto* bytes = static_cast<const char*> (start.getData());
        EXPECT_EQ (juce::String (bytes, 4), "RF64");
        EXPECT_EQ (juce::String (bytes + 12, 4), "ds64");
        const auto riffSize = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 20);
        const auto dataSize = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 28);
        EXPECT_EQ (riffSize + 8, total);
        EXPECT_EQ (dataSize, expectedFrames * 8);
    }
}
