// gloam2-render over its options for choosing what plays, on the songs where their edges
// meet: a song without notes, one note, and notes that start and end at tick 0. Every
// combination of --start, --end, --track, --channel, --stems, --output-dir and
// --transpose, each given or not, runs on each song (128 runs of a few milliseconds
// each): it must end by itself with 0 or 1, write exactly its file when it succeeds and
// leave nothing when it fails.

#include "HostileMidi.h"
#include "RenderToolTest.h"

#include <cmath>

namespace
{
    struct Song
    {
        const char* name;
        std::vector<TrackEvents> tracks;
        int expectedExitCode;
        double lengthSeconds;   // of its notes, at 120 bpm
    };

    const Song songs[] {
        { "empty", { trackNameEvent ("nothing") }, 1, 0.0 },
        { "one-note", { { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0 } }, 0, 0.5 },
        { "tick-0", { { 0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0 } }, 0, 0.0 },
        { "unreleased-at-tick-0", { { 0x00, 0x90, 60, 100 } }, 0, 0.0 },
    };

    void PrintTo (const Song& song, std::ostream* stream) { *stream << song.name; }

    class SongEdgeTest : public RenderToolTest
    {
    protected:
        /** Runs the renderer in directory, where it writes what it is not told to write elsewhere. */
        static ToolResult renderIn (const juce::File& directory, const juce::StringArray& arguments)
        {
            juce::StringArray commandLine { "sh", "-c", "cd \"$0\" && exec \"$@\"", directory.getFullPathName(),
                                            GLOAM_RENDER_EXECUTABLE };
            commandLine.addArray (arguments);
            return runTool (commandLine, {}, 30000);
        }

        juce::String writeSong (const Song& song) const
        {
            const auto file = inputs.getChildFile (juce::String (song.name) + ".mid");
            const auto bytes = midiFileOf (song.tracks);
            EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            return file.getFullPathName();
        }
    };

    TEST_F (SongEdgeTest, AnEndAtTheStartOfTheSongIsRefusedAndNotesAtTickZeroPlay)
    {
        const auto oneNote = writeSong (songs[1]);

        for (const auto* end : { "0", "1:1", "0.0" })
        {
            SCOPED_TRACE (juce::String ("--end ") + end);
            const auto result = render ({ oneNote, "--end", end, "-o", "out.wav" });
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains (juce::String ("--end ") + end + " (0.00 s) must come after the start of the song"))
                << result.output;
            EXPECT_EQ (numberOfOutputs(), 0);
        }

        // A note of no length at tick 0, and a note-on left sounding in a track that ends at
        // tick 0: each starts and stops at once, and the tail follows.
        for (const auto& song : { songs[2], songs[3] })
        {
            SCOPED_TRACE (song.name);
            const auto result = render ({ writeSong (song), "-o", "out.wav", "--tail", "0.5" });
            EXPECT_EQ (result.exitCode, 0) << result.output;
            EXPECT_TRUE (result.output.contains ("(1 notes)")) << result.output;
            const auto wav = readWav (outputs.getChildFile ("out.wav"));
            ASSERT_TRUE (wav.valid);
            EXPECT_EQ (wav.audio.getNumSamples(), 22050);
        }
    }

    //==============================================================================
    class OptionTableTest : public SongEdgeTest,
                            public ::testing::WithParamInterface<Song>
    {
    };

    TEST_P (OptionTableTest, EveryCombinationEndsWithItsCodeAndLeavesOnlyItsFile)
    {
        const auto& song = GetParam();
        const auto path = writeSong (song);

        enum Option { start, end, track, channel, stems, outputDirectory, transpose, numOptions };
        constexpr double endSeconds = 0.25, sampleRate = 8000.0;

        for (int combination = 0; combination < (1 << numOptions); ++combination)
        {
            const auto given = [combination] (Option option) { return (combination & (1 << option)) != 0; };
            juce::StringArray arguments { path, "--tail", "0", "--sample-rate", "8000", "--bits", "16", "--seed", "1", "-q" };
            const std::pair<Option, juce::StringArray> values[] {
                { start, { "--start", "1:1" } },     { end, { "--end", juce::String (endSeconds) } },
                { track, { "--track", "1" } },       { channel, { "--channel", "1" } },
                { stems, { "--stems" } },            { outputDirectory, { "--output-dir", "out" } },
                { transpose, { "--transpose", "12" } },
            };

            for (const auto& [option, optionArguments] : values)
                if (given (option))
                    arguments.addArray (optionArguments);

            if (! given (stems) && ! given (outputDirectory))
                arguments.addArray ({ "-o", "song.wav" });

            SCOPED_TRACE (arguments.joinIntoString (" ", 1));
            const auto directory = outputs.getChildFile ("run-" + juce::String (combination));
            ASSERT_TRUE (directory.createDirectory());
            const auto result = renderIn (directory, arguments);

            ASSERT_EQ (result.exitCode, song.expectedExitCode) << "-1: a crash or a hang\n" << result.output;
            juce::StringArray left;

            for (const auto& file : directory.findChildFiles (juce::File::findFilesAndDirectories, true))
                left.add (file.getRelativePathFrom (directory));

            if (result.exitCode != 0)
            {
                EXPECT_TRUE (left.isEmpty()) << left.joinIntoString (", ") << " left behind";
                continue;
            }

            const auto folder = given (outputDirectory) ? directory.getChildFile ("out") : directory;
            const auto name = given (stems) ? juce::String (song.name) + "-01.wav"
                                            : given (outputDirectory) ? juce::String (song.name) + ".wav" : juce::String ("song.wav");
            const auto written = folder.getChildFile (name);
            EXPECT_EQ (left.size(), given (outputDirectory) ? 2 : 1) << left.joinIntoString (", ");

            const auto wav = readWav (written);
            ASSERT_TRUE (wav.valid) << written.getFullPathName() << "\n" << result.output;
            const auto seconds = given (end) ? endSeconds : song.lengthSeconds;
            EXPECT_EQ (wav.audio.getNumSamples(), juce::jmax (1, (int) std::ceil (seconds * sampleRate)));
        }
    }

    INSTANTIATE_TEST_SUITE_P (Songs, OptionTableTest, ::testing::ValuesIn (songs),
                              [] (const ::testing::TestParamInfo<Song>& info)
                              { return juce::String (info.param.name).replaceCharacter ('-', '_').toStdString(); });
}
