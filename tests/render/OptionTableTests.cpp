// gloam2-render over its options for choosing what plays, on the songs where their edges
// meet: a song without notes, one note, and notes that start and end at tick 0.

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
}
