// gloam2-render on the test song, fixtures/song-type1.mid (written by
// gloam2-make-midi-fixture; see its source for the layout). What the song holds is read
// here with the framework's own MIDI reader, so the renderer's reader is checked against
// another. The song's bars, as the tool lays them out: bars 1-2 in 4/4 at 120 bpm, bars
// 3-4 in 4/4 at 90 bpm (666667 microseconds a quarter note), bars 5-8 in 3/4 at 150 bpm.
// Every note has an eighth-note slot of its own track, so the onsets heard in a render
// tell which notes played.

#include "HostileMidi.h"
#include "RenderToolTest.h"

#include <cmath>

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr double tailSeconds = 0.1;   // as in separateNotesSettings()

    constexpr double quarter120 = 0.5, quarter90 = 0.666667, quarter150 = 0.4;   // seconds
    // Bar 3 starts after 8 quarters at 120 bpm, 8 * 0.5 = 4 s; bar 5 after 8 more at 90 bpm, 4 + 8
    // * 0.666667 = 9.333336 s. The expected starts and ends of parts are built from these, so they
    // must follow a change to the song's layout.
    constexpr double bar3 = 8 * quarter120, bar5 = bar3 + 8 * quarter90;

    juce::File song() { return RenderToolTest::fixture ("song-type1.mid"); }

    class SongTest : public RenderToolTest
    {
    protected:
        /** Renders the song with the notes kept apart and extra arguments; the audio. */
        juce::AudioBuffer<float> renderSong (const juce::StringArray& extra, juce::String* output = nullptr)
        {
            juce::StringArray arguments { song().getFullPathName(), "-o", "song.wav" };
            arguments.addArray (separateNotesSettings());
            arguments.addArray (extra);
            const auto result = render (arguments);
            // EXPECT rather than ASSERT: a gtest ASSERT returns without a value, which a function
            // returning audio cannot do. After a failed render the reading below is still tried.
            EXPECT_EQ (result.exitCode, 0) << arguments.joinIntoString (" ") << "\n" << result.output;

            if (output != nullptr)
                *output = result.output;

            const auto wav = readWav (outputs.getChildFile ("song.wav"));
            EXPECT_TRUE (wav.valid);
            return wav.audio;
        }

        // Read while the fixture object is constructed, before SetUp() runs, and afresh for each
        // test, as gtest makes a new object per test. It needs the song alone, not the test's own
        // directories.
        const std::vector<ReferenceNote> notes = referenceNotes (song());
    };

    // The end of the chosen note that stops last, which need not be the one that starts last. With
    // no note chosen the result is 0.
    double lastOffOf (const std::vector<ReferenceNote>& notes, const std::function<bool (const ReferenceNote&)>& chosen)
    {
        double last = 0.0;

        for (const auto& note : notes)
            if (chosen (note))
                last = juce::jmax (last, note.offSeconds);

        return last;
    }

    // Rounds a length up to whole frames: 0.625 s is 27562.5 frames and gives 27563. The small
    // subtraction keeps floating-point noise from adding a frame, so a product of 4410.0000000001
    // still gives 4410.
    int framesFor (double seconds) { return (int) std::ceil (seconds * sampleRate - 1.0e-6); }

    //==============================================================================
    TEST_F (SongTest, ListTracksPrintsEachTrackAndTheSongsTimeMaps)
    {
        ASSERT_EQ (notes.size(), 64u) << "the fixture could not be read by the framework";

        const auto result = render ({ "--list-tracks", song().getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto lines = juce::StringArray::fromLines (result.output);

        // The song is read a second time because notes holds no names, channels of other messages,
        // or tempos. After the conversion the time stamps are in seconds, as the tempo check below
        // needs them.
        juce::FileInputStream stream (song());
        juce::MidiFile file;
        ASSERT_TRUE (file.readFrom (stream));
        file.convertTimestampTicksToSeconds();
        ASSERT_EQ (file.getNumTracks(), 5);

        for (int t = 0; t < file.getNumTracks(); ++t)
        {
            SCOPED_TRACE ("track " + juce::String (t + 1));
            juce::String name;
            juce::StringArray channels;
            int numNotes = 0;

            for (const auto* holder : *file.getTrack (t))
            {
                const auto& message = holder->message;

                if (message.isTrackNameEvent() && name.isEmpty())
                    name = message.getTextFromTextMetaEvent().trim();

                // Meta and system exclusive messages report channel 0 and are left out, so a track
                // without channel messages ends with an empty list, expected as "-" in its row.
                if (message.getChannel() > 0)
                    channels.addIfNotAlreadyThere (juce::String (message.getChannel()));

                // isNoteOn() is false for a note-on of velocity 0, which MIDI uses as a note-off,
                // so a note ended that way is counted once.
                numNotes += message.isNoteOn() ? 1 : 0;
            }

            // Natural order compares the numbers, so 10 follows 4; plain text order would put it
            // before 2.
            channels.sortNatural();
            const auto trackNumber = t + 1;
            const auto lastOff = lastOffOf (notes, [&] (const ReferenceNote& n) { return n.track == trackNumber; });

            juce::String row;

            // The space after the number keeps track 1 from matching a row that starts with 10.
            for (const auto& line : lines)
                if (line.trim().startsWith (juce::String (trackNumber) + " "))
                    row = line;

            ASSERT_TRUE (row.isNotEmpty()) << result.output;
            // Each further space in a run of padding yields an empty token; those are dropped so
            // that the words can be numbered: track, name, channels, note count, then the times.
            // This works as long as no track name holds a space.
            const auto fields = juce::StringArray::fromTokens (row, " ", "");
            juce::StringArray words;

            for (const auto& field : fields)
                if (field.isNotEmpty())
                    words.add (field);

            EXPECT_EQ (words[1], name) << row;
            EXPECT_EQ (words[2], channels.isEmpty() ? "-" : channels.joinIntoString (",")) << row;
            EXPECT_EQ (words[3], juce::String (numNotes)) << row;

            // The first note's onset and the last note's end, each in seconds and bar:beat.
            auto firstOn = -1.0;

            for (const auto& note : notes)
                if (note.track == trackNumber && (firstOn < 0.0 || note.onSeconds < firstOn))
                    firstOn = note.onSeconds;

            EXPECT_EQ (words[4], numNotes > 0 ? juce::String (firstOn, 2) : juce::String ("-")) << row;
            // With notes, the end's seconds stand four words after the onset's; without, each time
            // is a single "-", which puts the end in word 5.
            EXPECT_EQ (words[numNotes > 0 ? 8 : 5], numNotes > 0 ? juce::String (lastOff, 2) : juce::String ("-")) << row;
        }

        EXPECT_TRUE (result.output.contains ("type 1, 480 ticks per quarter note, 5 tracks, 1 system exclusive message"))
            << result.output;

        // Tempo events are looked for in the first track alone. Rounding matters for the middle
        // tempo: 60 / 0.666667 is 89.99996, expected as 90.
        for (const auto* holder : *file.getTrack (0))
            if (holder->message.isTempoMetaEvent())
            {
                const auto bpm = juce::roundToInt (60.0 / holder->message.getTempoSecondsPerQuarterNote());
                EXPECT_TRUE (result.output.contains (juce::String (bpm) + " bpm from "
                                                     + juce::String (holder->message.getTimeStamp(), 2) + " s"))
                    << bpm << " bpm\n" << result.output;
            }

        EXPECT_TRUE (result.output.contains ("(bar 3:1), 150 bpm")) << result.output;
        EXPECT_TRUE (result.output.contains ("time signature: 4/4 from bar 1, 3/4 from bar 5")) << result.output;
        EXPECT_TRUE (result.output.contains ("length: " + juce::String (lastOffOf (notes, [] (auto&) { return true; }), 2)))
            << result.output;
    }

    TEST_F (SongTest, TracksAndChannelsPlayExactlyTheirNotes)
    {
        struct Case
        {
            const char* what;
            juce::StringArray arguments;
            std::function<bool (const ReferenceNote&)> chosen;
        };

        // The cases pin down how choices combine: repeated --track or --channel options add up,
        // while a track and a channel given together must both match. Names match whatever their
        // case and outer spaces.
        const Case cases[] {
            { "track by number", { "--track", "2" }, [] (const ReferenceNote& n) { return n.track == 2; } },
            { "track by a name padded in the file", { "--track", "lead" }, [] (const ReferenceNote& n) { return n.track == 3; } },
            { "track by a name in another case, padded", { "--track", "  STRINGS " },
              [] (const ReferenceNote& n) { return n.track == 5; } },
            { "two tracks", { "--track", "2", "--track", "Drums" },
              [] (const ReferenceNote& n) { return n.track == 2 || n.track == 4; } },
            { "the drum channel", { "--channel", "10" }, [] (const ReferenceNote& n) { return n.channel == 10; } },
            { "two channels", { "--channel", "1", "--channel", "2" },
              [] (const ReferenceNote& n) { return n.channel == 1 || n.channel == 2; } },
            { "one channel of a track that uses two", { "--track", "5", "--channel", "4" },
              [] (const ReferenceNote& n) { return n.track == 5 && n.channel == 4; } },
            { "everything", {}, [] (const ReferenceNote&) { return true; } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            juce::String output;
            const auto audio = renderSong (c.arguments, &output);

            // Times count from the start of the song, so a choice whose first note comes late must
            // keep the silence before it. The onsets reveal missing or additional notes, the frame
            // count a wrong end.
            expectSameTimes (heardOnsets (audio, sampleRate), onsetTimes (notes, c.chosen));
            EXPECT_EQ (audio.getNumSamples(), framesFor (lastOffOf (notes, c.chosen) + tailSeconds))
                << "the render ends with the last chosen note and the tail";

            // Channel 10 plays only when nothing was chosen; then it is pointed out, once.
            const auto notices = juce::StringArray::fromLines (output);
            int drumNotices = 0;

            for (const auto& line : notices)
                drumNotices += line.contains ("General MIDI puts drums there") ? 1 : 0;

            // The drum notice is expected in the one case without arguments, where channel 10
            // plays unasked. Where an option selects that channel, or selects other notes, there
            // must be none.
            EXPECT_EQ (drumNotices, c.arguments.isEmpty() ? 1 : 0) << output;

            if (c.arguments.isEmpty())
                EXPECT_TRUE (output.contains ("carries 16 notes: General MIDI puts drums there, and here they play as "
                                              "pitched notes. --no-drums leaves them out.")) << output;
        }
    }

    TEST_F (SongTest, StartAndEndRenderAPartBySecondsOrByBarAndBeat)
    {
        struct Case
        {
            const char *start, *end;
            // Worked from the layout: 5:2 is one quarter past bar 5, 9.33 + 0.4 = 9.73 s; 7:1 is
            // two 3/4 bars past it, 9.33 + 2.4 = 11.73 s. 4:2.5 is 4 + 1.5 = 5.5 quarters past bar
            // 3, 4 + 3.67 = 7.67 s. A value without a colon is in seconds.
            double startSeconds, endSeconds;
        };

        // The bars from the layout above; 1:1.125 falls inside the first bass note.
        const Case cases[] {
            { "5:2", "7:1", bar5 + quarter150, bar5 + 6 * quarter150 },
            { "2:3", "4:2.5", 6 * quarter120, bar3 + 5.5 * quarter90 },
            { "3", "9.5", 3.0, 9.5 },
            { "1:1.125", "2:1", 0.0625, 2.0 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String ("--start ") + c.start + " --end " + c.end);
            const auto audio = renderSong ({ "--start", c.start, "--end", c.end });

            std::vector<double> expected;

            for (const auto& note : notes)
            {
                // The part is half open: a note starting at its start belongs to it, one starting
                // at its end does not. The 1e-9 absorbs rounding differences between these bar
                // times and the framework's.
                if (note.onSeconds >= c.startSeconds - 1.0e-9 && note.onSeconds < c.endSeconds - 1.0e-9)
                    expected.push_back (note.onSeconds - c.startSeconds);
                else if (note.onSeconds < c.startSeconds && note.offSeconds > c.startSeconds)
                    expected.push_back (0.0);   // sounding at the start: it starts with the part
            }

            // Notes that start together are heard as one onset, and so are several held over into
            // the start, which all stand at 0. They are merged here; the sort comes first because
            // std::unique compares neighbours only.
            std::sort (expected.begin(), expected.end());
            expected.erase (std::unique (expected.begin(), expected.end(),
                                         [] (double a, double b) { return std::abs (a - b) < 1.0e-6; }),
                            expected.end());
            ASSERT_FALSE (expected.empty());

            expectSameTimes (heardOnsets (audio, sampleRate), expected);
            // The length follows from the part asked for, not from its last note: 5:2 to 7:1 lasts
            // 2 s, and with the tail 2.1 * 44100 = 92610 frames.
            EXPECT_EQ (audio.getNumSamples(), framesFor (c.endSeconds - c.startSeconds + tailSeconds));
        }
    }

    TEST_F (SongTest, TransposeMovesEveryNoteAndDropsThoseOutsideTheKeyboard)
    {
        // With 44, keys from 84 up leave the range; with -37, keys below 37 do, such as the first
        // bass note, C2, key 36: 36 - 37 = -1.
        for (const auto semitones : { 44, -37 })
        {
            SCOPED_TRACE ("--transpose " + juce::String (semitones));
            const auto outside = [semitones] (const ReferenceNote& n) { return n.key + semitones < 0 || n.key + semitones > 127; };
            const auto numDropped = std::count_if (notes.begin(), notes.end(), outside);
            ASSERT_GT (numDropped, 0);

            juce::String output;
            const auto audio = renderSong ({ "--transpose", juce::String (semitones) }, &output);

            EXPECT_TRUE (output.contains ("--transpose " + juce::String (semitones) + " moves " + juce::String (numDropped)
                                          + " notes outside 0-127; they are dropped"))
                << output;
            expectSameTimes (heardOnsets (audio, sampleRate), onsetTimes (notes, [&] (auto& n) { return ! outside (n); }));
        }

        // An octave up halves the period of the first bass note (C2, 65.4 Hz: 674 samples).
        const auto bassNote = [&] (const juce::StringArray& extra)
        {
            juce::StringArray arguments { "--track", "Bass", "--set", "Unison=4" };
            arguments.addArray (extra);
            const auto audio = renderSong (arguments);
            // The window leaves out the first 200 samples, where the note starts, and stays within
            // the first eighth-note slot of 0.25 s, 11025 samples. Lags from 100 to 1500 take in
            // both expected periods, 674 and 337.
            return strongestPeriod (audio, 200, 5000, 100, 1500);
        };

        const auto untransposed = bassNote ({});
        const auto octaveUp = bassNote ({ "--transpose", "12" });
        // Periods are whole samples, and 674 against 336 or 338 still gives 2.006 or 1.994. A
        // semitone off would move the ratio by 6 percent, to about 2.12 or 1.89, well outside
        // 0.03.
        EXPECT_NEAR ((double) untransposed / (double) octaveUp, 2.0, 0.03) << untransposed << " and " << octaveUp;
    }

    TEST_F (SongTest, StemsLineUpAndAddUpToTheMixWhenTheEffectsAreOff)
    {
        const auto mix = renderSong ({});

        juce::StringArray arguments { song().getFullPathName(), "--stems", "--output-dir", "stems" };
        arguments.addArray (separateNotesSettings());
        const auto result = render (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // One file per track that has notes, named after the song, the track's number and its name.
        const auto stems = outputs.getChildFile ("stems");
        // Track 1 holds no notes, so no file is expected for it and the numbers start at 02.
        const char* names[] { "song-type1-02-Bass.wav", "song-type1-03-Lead.wav", "song-type1-04-Drums.wav",
                              "song-type1-05-Strings.wav" };
        EXPECT_EQ (stems.getNumberOfChildFiles (juce::File::findFiles), 4);

        juce::AudioBuffer<float> sum (2, mix.getNumSamples());
        // A new AudioBuffer holds undefined samples, so it is cleared before anything is added.
        sum.clear();

        for (const auto* name : names)
        {
            SCOPED_TRACE (name);
            const auto wav = readWav (stems.getChildFile (name));
            ASSERT_TRUE (wav.valid);
            // This must stop the test on a mismatch: addFrom() below reads as many samples from
            // the stem as the mix has.
            ASSERT_EQ (wav.audio.getNumSamples(), mix.getNumSamples()) << "every stem is as long as the mix";
            // A silent stem would not show in the sum if its notes had landed in another stem.
            EXPECT_GT (rmsOf (wav.audio), 1.0e-4);

            for (int channel = 0; channel < 2; ++channel)
                sum.addFrom (channel, 0, wav.audio, channel, 0, mix.getNumSamples());
        }

        float largestDifference = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < mix.getNumSamples(); ++i)
                largestDifference = juce::jmax (largestDifference, std::abs (sum.getSample (channel, i) - mix.getSample (channel, i)));

        // Two silent renders would agree as well, so the mix must prove audible. Against a peak of
        // 0.05, a difference of 1e-5 is one part in 5000.
        EXPECT_GT (mix.getMagnitude (0, mix.getNumSamples()), 0.05f);
        EXPECT_LT (largestDifference, 1.0e-5f) << "the stems must add up to the mix";
    }
}

namespace
{
    TEST_F (SongTest, ChoicesTheSongCannotMeetAreRefusedWithWhatItHolds)
    {
        struct Case
        {
            juce::StringArray arguments;
            juce::String message;
        };

        // Start 9:1 lies twelve quarters of 0.4 s past bar 5: 9.33 + 4.8 = 14.13 s, beyond the
        // last note's end. In the last case --tail lacks a value only because nothing follows it,
        // so these arguments must stay at the end of the command line.
        const Case cases[] {
            { { "--track", "9" }, "song-type1.mid has no track 9; its tracks are numbered 1 to 5" },
            { { "--track", "Piano" }, "has no track named \"Piano\"; its tracks are 1 \"Conductor\", 2 \"Bass\", 3 \"Lead\"" },
            { { "--track", "1" }, "hold no notes; its notes are on tracks 2, 3, 4, 5 and channels 1, 2, 3, 4, 10" },
            { { "--channel", "5" }, "hold no notes; its notes are on tracks 2, 3, 4, 5 and channels 1, 2, 3, 4, 10" },
            { { "--transpose", "-127" }, "--transpose -127 moves every chosen note of song-type1.mid outside 0-127" },
            { { "--start", "9:1" }, "--start 9:1 (14.13 s) lies after the last chosen note of song-type1.mid, which ends at 14.03 s" },
            { { "--start", "5:4" }, "bar 5 of song-type1.mid is in 3/4, so its beats run from 1 to 3" },
            { { "--start", "5:1", "--end", "3:1" }, "--end 3:1 (4.00 s) must come after --start 5:1 (9.33 s)" },
            { { "--end", "2", "--start", "3" }, "--end (2) must come after --start (3)" },
            { { "--stems", "-o", "x.wav" }, "--stems writes one file per track into --output-dir" },
            { { "-o", "x.wav", "--output-dir", "elsewhere" }, "give one of them" },
            { { "--quiet=1" }, "--quiet takes no value" },
            { { "--tail" }, "--tail needs a value" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.arguments.joinIntoString (" "));
            juce::StringArray arguments { song().getFullPathName(), "--output-dir", "never" };

            // -o and --output-dir exclude each other, so a case with its own -o loses the default
            // pair, entries 1 and 2, and keeps the song's path at 0. Otherwise that conflict could
            // hide the refusal the case is about.
            if (c.arguments.contains ("-o"))
                arguments.removeRange (1, 2);

            arguments.addArray (c.arguments);
            const auto result = render (arguments);
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << "expected \"" << c.message << "\" in:\n" << result.output;
            EXPECT_FALSE (outputs.getChildFile ("never").exists()) << "nothing is made for a render that cannot be";
        }

        // "--" ends the options: what follows is a file, whatever it looks like.
        const auto dashed = render ({ "-o", "x.wav", "--", "--not-an-option.mid" });
        EXPECT_EQ (dashed.exitCode, 1);
        EXPECT_TRUE (dashed.output.contains ("--not-an-option.mid: no such file")) << dashed.output;
    }
}

namespace
{
    TEST_F (SongTest, BarAndBeatFollowTheLengthOfBarsThatATimeSignatureCutsShort)
    {
        // Bar 1 (4/4) is cut to 2 beats by 3/4 at tick 960; bar 2 (3/4) to 2.5 beats by 4/4
        // at tick 2160, where bar 3 starts. One note sounds from tick 0 to 3 s.
        const TrackEvents events { 0x00, 0xff, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,   // 4/4
                                   0x00, 0x90, 60, 100,
                                   0x87, 0x40, 0xff, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,   // +960: 3/4
                                   0x89, 0x30, 0xff, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,   // +1200: 4/4
                                   0x84, 0x30, 0x80, 60, 0 };   // +560: the note ends at tick 2880
        const auto file = inputs.getChildFile ("cut.mid");
        const auto bytes = midiFileOf ({ events });
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        struct Case
        {
            const char* start;
            double startSeconds;   // -1: refused with message
            const char* message;
        };

        // The file sets no tempo, so MIDI's default of 120 bpm holds and a beat lasts 0.5 s: bar 2
        // starts at 1 s, bar 3 at 1 + 2.5 * 0.5 = 2.25 s, and 2:3.25 is 1 + 2.25 * 0.5 = 2.125 s.
        // 1:3 and 2:3.5 fall exactly where the next bar starts and are still refused; that moment
        // is 2:1 or 3:1.
        const Case cases[] {
            { "1:4", -1, "--start 1:4: bar 1 of cut.mid holds only 2 beats of 4/4, the time signature changing to 3/4 "
                         "after them, so its beats run from 1 to 2" },
            { "1:3", -1, "bar 1 of cut.mid holds only 2 beats of 4/4" },
            { "2:3.5", -1, "bar 2 of cut.mid holds only 2.50 beats of 3/4, the time signature changing to 4/4 after them, "
                           "so its beats run from 1 to before 3.50" },
            { "2:4", -1, "bar 2 of cut.mid holds only 2.50 beats of 3/4" },
            { "1:2.5", 0.75, "" },
            { "2:1", 1.0, "" },
            { "2:3.25", 2.125, "" },
            { "3:1", 2.25, "" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String ("--start ") + c.start);
            // The end lies before the note stops and the tail is 0, so the length depends on the
            // start alone: from 1:2.5, 2.75 - 0.75 = 2 s, or 88200 frames.
            const auto result = render ({ file.getFullPathName(), "--start", c.start, "--end", "2.75", "--tail", "0", "-o",
                                          "cut.wav" });

            if (c.startSeconds < 0)
            {
                EXPECT_EQ (result.exitCode, 1) << result.output;
                EXPECT_TRUE (result.output.contains (c.message)) << "expected \"" << c.message << "\" in:\n" << result.output;
                // This count holds in whatever order the cases stand, because each accepted render
                // is deleted at the end of its turn. The deletion also keeps a case from reading
                // an earlier one's file.
                EXPECT_EQ (numberOfOutputs(), 0);
                continue;
            }

            ASSERT_EQ (result.exitCode, 0) << result.output;
            const auto wav = readWav (outputs.getChildFile ("cut.wav"));
            ASSERT_TRUE (wav.valid);
            EXPECT_EQ (wav.audio.getNumSamples(), framesFor (2.75 - c.startSeconds)) << "the part starts where the beat lies";
            ASSERT_TRUE (outputs.getChildFile ("cut.wav").deleteFile());
        }
    }
}
