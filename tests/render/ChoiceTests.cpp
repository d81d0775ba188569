// gloam2-render's ways of leaving notes out, what it says when a choice plays nothing,
// times with units, --quiet and --set's names, on the test song (fixtures/song-type1.mid:
// see SongTests.cpp for its layout). What should play is read with the framework's own
// MIDI reader, and what did play is heard in the audio: every note has an eighth-note
// slot of its own track.

#include "HostileMidi.h"
#include "RenderToolTest.h"

#include <cmath>

namespace
{
    // Renders that pass no --sample-rate are measured at this rate. It turns sample positions into
    // seconds for heardOnsets, and seconds into an expected length.
    constexpr double sampleRate = 44100.0;

    juce::File song() { return RenderToolTest::fixture ("song-type1.mid"); }

    // A test renders with renderSong, reads the file back with audioOf under the same name and
    // compares what is heard with notes, filtered by a predicate. The default name is reused, so a
    // second render replaces the first one's file.
    class ChoiceTest : public RenderToolTest
    {
    protected:
        /** Renders the song with the notes kept apart and extra arguments into NAME.wav. */
        ToolResult renderSong (const juce::StringArray& extra, const juce::String& name = "song.wav")
        {
            // NAME has to be a bare file name, because audioOf looks for it directly in outputs.
            juce::StringArray arguments { song().getFullPathName(), "-o", name };
            arguments.addArray (separateNotesSettings());
            arguments.addArray (extra);
            return render (arguments);
        }

        juce::AudioBuffer<float> audioOf (const juce::String& name) const
        {
            const auto wav = readWav (outputs.getChildFile (name));
            // An EXPECT, since GoogleTest's ASSERT macros return without a value and cannot stand
            // in a function that returns one. After a failure the caller still gets a buffer and
            // goes on with it.
            EXPECT_TRUE (wav.valid) << name;
            return wav.audio;
        }

        // GoogleTest makes a new fixture object for each test, so this list is read before the
        // test's body runs.
        const std::vector<ReferenceNote> notes = referenceNotes (song());
    };

    // Counts lines that hold the text, not occurrences. Expecting 1 catches a message printed on
    // two lines, which contains() would let pass. The text has to lie within one line.
    int linesContaining (const juce::String& output, const juce::String& text)
    {
        int count = 0;

        for (const auto& line : juce::StringArray::fromLines (output))
            count += line.contains (text) ? 1 : 0;

        return count;
    }

    //==============================================================================
    TEST_F (ChoiceTest, LeavingTracksAndChannelsOutPlaysEveryOtherNote)
    {
        // This comes first because the expected onsets are filtered from the list: if it were
        // empty, the cases below would expect silence and the failure would look like the
        // renderer's.
        ASSERT_EQ (notes.size(), 64u) << "the fixture could not be read by the framework";

        struct Case
        {
            juce::StringArray arguments;
            // Tells which of the song's notes should still play. onsetTimes applies it to the
            // reference notes to get the expected onsets.
            std::function<bool (const ReferenceNote&)> plays;
            bool drumsNotice;   // drums play and no track or channel was chosen
        };

        // Repeated options add up: "1,4" and "10" choose three channels. Exclusions are taken from
        // what was chosen, so Strings without channel 3 leaves channel 4. Track names match
        // whatever their case and outer spaces, as " BASS" does.
        const Case cases[] {
            { { "--no-drums" }, [] (const ReferenceNote& n) { return n.channel != 10; }, false },
            { { "--exclude-track", "4" }, [] (const ReferenceNote& n) { return n.track != 4; }, false },
            { { "--exclude-track", " BASS", "--exclude-track", "lead" },
              [] (const ReferenceNote& n) { return n.track != 2 && n.track != 3; }, true },
            { { "--exclude-channel", "1-2,10" }, [] (const ReferenceNote& n) { return n.channel > 2 && n.channel != 10; },
              false },
            { { "--channel", "1-3" }, [] (const ReferenceNote& n) { return n.channel <= 3; }, false },
            { { "--channel", "1,4", "--channel", "10" },
              [] (const ReferenceNote& n) { return n.channel == 1 || n.channel == 4 || n.channel == 10; }, false },
            { { "--track", "Strings", "--exclude-channel", "3" }, [] (const ReferenceNote& n) { return n.channel == 4; },
              false },
            { { "--channel", "1-16", "--no-drums", "--exclude-track", "2" },
              [] (const ReferenceNote& n) { return n.channel != 10 && n.track != 2; }, false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.arguments.joinIntoString (" "));
            // Each case writes song.wav again. The ASSERT on the exit code keeps a failed render
            // from being judged by the file of the case before.
            const auto result = renderSong (c.arguments);
            ASSERT_EQ (result.exitCode, 0) << result.output;

            expectSameTimes (heardOnsets (audioOf ("song.wav"), sampleRate), onsetTimes (notes, c.plays));
            // The notice is due in the third case alone: the drums play there, and --exclude-track
            // does not count as choosing tracks. Where "--channel 10" asks for the drums by
            // number, they play without it.
            EXPECT_EQ (linesContaining (result.output, "note: channel 10 of song-type1.mid carries 16 notes: General MIDI "
                                                       "puts drums there, and here they play as pitched notes. --no-drums "
                                                       "leaves them out."),
                       c.drumsNotice ? 1 : 0)
                << result.output;
            EXPECT_FALSE (result.output.contains ("warning:")) << result.output;
        }

        // A track to leave out that the song does not have is refused, with the song's tracks.
        const auto refused = renderSong ({ "--exclude-track", "Piano" }, "never.wav");
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_TRUE (refused.output.contains ("--exclude-track Piano: song-type1.mid has no track named \"Piano\"; its tracks "
                                              "are 1 \"Conductor\", 2 \"Bass\", 3 \"Lead\", 4 \"Drums\", 5 \"Strings\""))
            << refused.output;
        EXPECT_TRUE (renderSong ({ "--exclude-track", "6" }, "never.wav").output.contains ("has no track 6")) << refused.output;

        // Leaving everything out leaves nothing to play.
        const auto nothing = renderSong ({ "--exclude-channel", "1-4", "--no-drums" }, "never.wav");
        EXPECT_EQ (nothing.exitCode, 1);
        EXPECT_TRUE (nothing.output.contains ("the chosen tracks and channels of song-type1.mid hold no notes")) << nothing.output;
        // The refused renders above were all given this name, so its absence shows that none of
        // them left a file.
        EXPECT_FALSE (outputs.getChildFile ("never.wav").exists());
    }

    // A choice without notes is no error as long as the render has something else to do: it is
    // named in a warning and the exit code stays 0. Only a selection that holds no notes at all is
    // refused, as in the test above.
    TEST_F (ChoiceTest, ChoicesAndPartsThatPlayNothingAreNamedAndTheSilenceMarked)
    {
        struct Case
        {
            juce::StringArray arguments;
            juce::String warning;
        };

        // The wording tells two reasons apart. A track or channel without notes in the song "plays
        // nothing"; one whose notes another choice shuts out has none "on the chosen channels" or
        // "in the chosen tracks". The drums are on channel 10, so "--channel 2" empties track 4
        // but not the Bass. Neighbouring empty channels share one line, as 11-16 do.
        const Case cases[] {
            { { "--track", "1", "--track", "Bass" }, "track 1 \"Conductor\" of song-type1.mid has no notes; it plays nothing" },
            { { "--track", "Drums", "--track", "2", "--channel", "2" },
              "track 4 \"Drums\" of song-type1.mid has no notes on the chosen channels" },
            { { "--channel", "2,7" }, "channel 7 of song-type1.mid has no notes; it plays nothing" },
            { { "--channel", "1,11-16" }, "channels 11-16 of song-type1.mid have no notes; they play nothing" },
            { { "--exclude-track", "Lead", "--channel", "1,2" }, "channel 1 of song-type1.mid has no notes in the chosen tracks" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.arguments.joinIntoString (" "));
            const auto result = renderSong (c.arguments);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            EXPECT_EQ (linesContaining (result.output, "warning: " + c.warning), 1) << result.output;
            // In each of these cases another choice does play, so the render must not be called
            // silent as well.
            EXPECT_FALSE (result.output.contains ("silent")) << result.output;

            // --quiet leaves the warnings out, and everything else.
            auto quietly = c.arguments;
            quietly.add ("-q");
            const auto quiet = renderSong (quietly);
            EXPECT_EQ (quiet.exitCode, 0);
            EXPECT_EQ (quiet.output, "");
        }

        // The bass rests between its notes at 0 s and 1 s: a part in between holds none of
        // them. It renders (exit 0) as silence, said and marked; --normalize leaves it at 0 dB.
        const auto silent = renderSong ({ "--track", "Bass", "--start", "0.2", "--end", "0.9s", "--tail", "0", "--normalize" });
        EXPECT_EQ (silent.exitCode, 0) << silent.output;
        EXPECT_TRUE (silent.output.contains ("warning: no chosen note of song-type1.mid plays from --start 0.2 (0.20 s) to "
                                             "--end 0.9s (0.90 s); the part is silent"))
            << silent.output;
        EXPECT_TRUE (silent.output.contains ("peak        -inf dBFS, silent (below -120 dBFS)")) << silent.output;
        EXPECT_TRUE (silent.output.contains ("gain        0.00 dB (--normalize to -1.00 dBFS peak)")) << silent.output;
        const auto audio = audioOf ("song.wav");
        // The part lasts 0.9 - 0.2 = 0.7 s and --tail 0 adds nothing, which makes 30870 samples.
        // The product can fall just under the whole number, and the cast without the rounding
        // would then lose a sample.
        EXPECT_EQ (audio.getNumSamples(), (int) std::round (0.7 * sampleRate));
        // Exactly zero, which is stricter than the -120 dBFS limit of the summary. No finite gain
        // could raise such a peak to -1 dBFS.
        EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
    }

    TEST_F (ChoiceTest, ABatchGivesEachFileItsOwnDrumsNoticeAndMarksTheSilentOnes)
    {
        // late.mid, at 120 bpm: a drum note at 2 s and a note on channel 1 at 2.75 s.
        const auto directory = inputs.getChildFile ("batch");
        ASSERT_TRUE (directory.createDirectory());
        // Delta times hold seven bits to a byte: 0x8f 0x00 is 15 * 128 = 1920 ticks, 0x81 0x70 is
        // 128 + 112 = 240 and 0x83 0x60 is 3 * 128 + 96 = 480. The second note so starts at 1920 +
        // 240 + 480 = 2640. Status bytes count channels from 0: 0x99 starts a note on channel 10,
        // 0x90 on channel 1.
        const auto bytes = midiFileOf ({ { 0x8f, 0x00, 0x99, 36, 100, 0x81, 0x70, 0x89, 36, 0,     // tick 1920
                                           0x83, 0x60, 0x90, 60, 100, 0x81, 0x70, 0x80, 60, 0 } }); // tick 2640
        ASSERT_TRUE (directory.getChildFile ("late.mid").replaceWithData (bytes.getData(), bytes.getSize()));
        ASSERT_TRUE (song().copyFileTo (directory.getChildFile ("song.mid")));

        // --end 1 stops late.mid before its first note at 2 s, so the batch holds a silent file
        // and a sounding one.
        juce::StringArray arguments { directory.getFullPathName(), "--output-dir", "batch", "-j", "2", "--end", "1",
                                      "--normalize", "-3" };
        arguments.addArray (separateNotesSettings());
        const auto result = render (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        EXPECT_EQ (linesContaining (result.output, "gloam2-render: note: channel 10 of song.mid carries 16 notes"), 1) << result.output;
        // The notice counts the notes of the file, not of the part: late.mid's drum note lies
        // after --end 1 and is still reported. The colon pins the singular "note".
        EXPECT_EQ (linesContaining (result.output, "gloam2-render: note: channel 10 of late.mid carries 1 note:"), 1) << result.output;
        EXPECT_EQ (linesContaining (result.output, "late.mid plays from the start to --end 1 (1.00 s); the part is silent"), 1)
            << result.output;

        // The table: the gain of each, and the silent one marked.
        const auto row = [&] (const juce::String& name)
        {
            // The padding between columns leaves empty strings among the tokens, hence the
            // removeEmptyStrings calls below. A name without a row gives an empty array, which the
            // size checks catch.
            for (const auto& line : juce::StringArray::fromLines (result.output))
                if (line.startsWith (name + " "))
                    return juce::StringArray::fromTokens (line, " ", "");

            return juce::StringArray();
        };

        auto heading = row ("file");
        heading.removeEmptyStrings();
        EXPECT_EQ (heading.joinIntoString (" "), "file duration peak dBFS RMS dBFS speed gain dB result") << result.output;
        auto late = row ("late.mid"), whole = row ("song.mid");
        late.removeEmptyStrings();
        whole.removeEmptyStrings();
        // Seven columns make eight words, since the duration takes two: the peak is word 3, the
        // gain 6 and the result 7. A changed table would shift these indexes, so the count is
        // checked first.
        ASSERT_EQ (late.size(), 8) << result.output;
        ASSERT_EQ (whole.size(), 8) << result.output;
        EXPECT_EQ (late[3], "-inf");
        EXPECT_EQ (late[6], "0.00");
        EXPECT_EQ (late[7], "silent");
        EXPECT_EQ (whole[3], "-3.00");
        EXPECT_TRUE (whole[6].startsWith ("+")) << whole.joinIntoString (" ");
        EXPECT_EQ (whole[7], "ok");
        EXPECT_TRUE (result.output.contains ("2 files: 2 written (1 silent), 0 failed")) << result.output;

        const auto wav = readWav (outputs.getChildFile ("batch/song.wav"));
        ASSERT_TRUE (wav.valid);
        // Measures the file itself, since the table could show -3.00 without the gain having
        // reached the samples.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (wav.audio.getMagnitude (0, wav.audio.getNumSamples())), -3.0, 0.001);
    }

    TEST_F (ChoiceTest, TimesTakeMinutesAndSecondsAsSecondsDo)
    {
        // With no tail, the length in samples is the part's seconds times 8000. The low rate keeps
        // parts of a minute and more small.
        const auto framesOf = [this] (const juce::StringArray& extra)
        {
            auto arguments = extra;
            arguments.addArray ({ "--sample-rate", "8000", "--tail", "0" });
            const auto result = renderSong (arguments);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            return audioOf ("song.wav").getNumSamples();
        };

        // 60.5 s * 8000 = 484000. Seconds may pass 59, so 0m90s is 90 s and gives 720000. With a
        // start, (60 - 2) * 8000 = 464000.
        EXPECT_EQ (framesOf ({ "--end", "1m0.5s" }), 484000);
        EXPECT_EQ (framesOf ({ "--end", "0m90s" }), 720000);
        EXPECT_EQ (framesOf ({ "--start", "2s", "--end", "1m" }), 464000);

        // The same part by seconds and by minutes and seconds: the same bytes (seeded).
        ASSERT_EQ (renderSong ({ "--start", "4.5", "--end", "9.25" }, "seconds.wav").exitCode, 0);
        ASSERT_EQ (renderSong ({ "--start", "0m4.5s", "--end", "9.25s" }, "units.wav").exitCode, 0);
        EXPECT_TRUE (outputs.getChildFile ("seconds.wav").hasIdenticalContentTo (outputs.getChildFile ("units.wav")));

        // Each is refused whole rather than read as far as it makes sense: "1m30", which lacks its
        // "s", must not pass as one minute.
        for (const auto* time : { "1m30", "1.5m", "s", "30s1m", "-1m", "1m 30s", "1h30m20.5x" })
        {
            SCOPED_TRACE (time);
            const auto result = renderSong ({ "--end", time }, "never.wav");
            EXPECT_EQ (result.exitCode, 1);
            EXPECT_TRUE (result.output.contains ("--end needs seconds (e.g. 12.5, 90s or 1m30.5s) or bar:beat")) << result.output;
        }
    }

    TEST_F (ChoiceTest, SetNamesMatchWhateverTheirCase)
    {
        ASSERT_EQ (renderSong ({ "--set", "Master=-6", "--set", "Amplitude.Release=0.2" }, "exact.wav").exitCode, 0);
        const auto folded = renderSong ({ "--set", "master=-6", "--set", "AMPLITUDE.release=0.2" }, "folded.wav");
        ASSERT_EQ (folded.exitCode, 0) << folded.output;
        // Equal bytes show that the values reached the same parameters, not merely that the names
        // were accepted.
        EXPECT_TRUE (outputs.getChildFile ("exact.wav").hasIdenticalContentTo (outputs.getChildFile ("folded.wav")));

        const auto clamped = renderSong ({ "--set", "cutoff=99999" });
        EXPECT_TRUE (clamped.output.contains ("warning: cutoff=99999 lies outside 50..20000; using 20000")) << clamped.output;
        // -q drops the warning about the clamped value but not an error: the unknown name below is
        // still reported, spelt as it was typed.
        EXPECT_EQ (renderSong ({ "--set", "cutoff=99999", "-q" }).output, "");
        EXPECT_TRUE (renderSong ({ "--set", "Cutof=1", "-q" }, "never.wav").output.contains ("unknown parameter \"Cutof\""));
    }
}
