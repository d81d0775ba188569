// gloam2-render against input and output that would harm it or what the user has:
// damaged MIDI files, renders of days or of more than the disk holds, files whose
// reading, listing or planning would cost time or memory out of proportion, write
// failures, state files that defeat the framework's XML reader, outputs that are pipes,
// links, devices or the inputs themselves, numbers that are not decimal, and signals
// that arrive before the first block.

#include "HostileMidi.h"
#include "RenderToolTest.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace
{
    // Gives a file's contents as base64 text, so that two files can be compared with EXPECT_EQ as
    // strings, zero bytes included. A file that cannot be read gives the text of an empty block,
    // so the tests check the render's exit code as well as the bytes.
    juce::String bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block.toBase64Encoding();
    }

    /** A saved-state blob around XML text, laid out as the framework lays it out. */
    juce::MemoryBlock stateBlob (const juce::String& xmlText)
    {
        juce::MemoryOutputStream out;
        const auto utf8 = xmlText.toUTF8();
        out.writeInt ((int) 0x21324356);
        // sizeInBytes counts the terminating zero, so one is taken off here and in the write
        // below; the zero is then written separately and is not part of the stored length. For
        // "<state/>" the length field holds 8 and the whole blob is 4 + 4 + 8 + 1 = 17 bytes.
        out.writeInt ((int) utf8.sizeInBytes() - 1);
        out.write (utf8.getAddress(), utf8.sizeInBytes() - 1);
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    /** A one-track file: a note at the start and one at tick lateTick, at the given
        resolution and tempo. */
    void writeSongWithALateNote (const juce::File& file, int ticksPerQuarterNote, int microsecondsPerQuarterNote,
                                 double lateTick)
    {
        // Times are absolute ticks here, and MidiFile turns them into delta times when it writes.
        // The delta before the late note is therefore lateTick less ticksPerQuarterNote, the tick
        // at which the first note ends.
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerQuarterNote));
        track.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100));
        track.addEvent (juce::MidiMessage::noteOff (2, 60).withTimeStamp (ticksPerQuarterNote));
        track.addEvent (juce::MidiMessage::noteOn (2, 62, (juce::uint8) 100).withTimeStamp (lateTick));
        // The late note lasts one quarter note, so the song ends at lateTick +
        // ticksPerQuarterNote. The expected lengths and bar numbers in the tests are worked out
        // from that sum.
        track.addEvent (juce::MidiMessage::noteOff (2, 62).withTimeStamp (lateTick + ticksPerQuarterNote));
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (ticksPerQuarterNote);
        midi.addTrack (track);
        // A FileOutputStream on an existing file starts writing at its end, so an old file has to
        // go first or the new song would be appended to it.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        midi.writeTo (stream, 1);
    }

    // Uses lstat rather than stat, so a symbolic link is reported as S_IFLNK and not as the kind
    // of file it leads to. A path that does not exist gives false for every kind.
    bool isKind (const juce::File& file, mode_t kind)
    {
        struct stat info {};
        return lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
    }

    // The fixture directories come from RenderToolTest: inputs holds what a test makes for the
    // tool to read, and outputs is where a relative -o path ends up, as the write-failure test
    // shows when it expects "-o kept.wav" to be reported as outputs/kept.wav.
    class HostileInputTest : public RenderToolTest
    {
    protected:
        juce::String song() const { return fixture ("song-type1.mid").getFullPathName(); }
    };

    //==============================================================================
    TEST_F (HostileInputTest, SeededDamagedMidiFilesNeverCrashOrHangAndAreRefusedClearly)
    {
        juce::MemoryBlock valid;
        ASSERT_TRUE (fixture ("song-type1.mid").loadFileAsData (valid));
        const auto files = hostileMidiFiles (valid, 20240611, 120);
        const auto directory = inputs.getChildFile ("hostile");
        ASSERT_TRUE (directory.createDirectory());
        std::vector<juce::String> names;

        for (size_t n = 0; n < files.size(); ++n)
        {
            // The number is the file's index padded to three digits and the kind of damage follows
            // it, so a name in a failure message leads straight back to the entry of files that
            // caused it.
            names.push_back ("hostile-" + juce::String ((int) n).paddedLeft ('0', 3) + "-" + files[n].kind + ".mid");
            ASSERT_TRUE (directory.getChildFile (names.back()).replaceWithData (files[n].bytes.getData(), files[n].bytes.getSize()));
        }

        // Reading: every file of the directory in one run of --list-tracks.
        const auto listing = render ({ "--list-tracks", directory.getFullPathName() }, 60000);
        // A run that ended with -1 has no complete listing, so the test stops here rather than
        // report a failure for each name that is absent from the output.
        ASSERT_NE (listing.exitCode, -1) << "crashed or hung\n" << listing.output;
        EXPECT_EQ (listing.exitCode, 1) << "some of the files cannot be read";
        const auto lines = juce::StringArray::fromLines (listing.output);

        for (size_t n = 0; n < files.size(); ++n)
        {
            SCOPED_TRACE (names[n]);
            const auto listed = lines.contains (names[n]);
            juce::String refusal;

            for (const auto& line : lines)
                if (line.startsWith ("gloam2-render: cannot read " + names[n] + ": "))
                    refusal = line;

            // Both sides are bools, so this is an exclusive or: it fails for a file that is
            // neither listed nor refused, and also for one that is both.
            EXPECT_NE (listed, refusal.isNotEmpty()) << "listed or refused, one of them";

            // The outcome known beforehand decides what more is checked: a readable file must be
            // listed, and an unreadable one must be refused with its own reason. A file whose
            // outcome is neither of these is held only to the rule above, that exactly one of the
            // two happens.
            if (files[n].outcome == HostileMidi::Outcome::canBeRead)
                EXPECT_TRUE (listed) << refusal;

            if (files[n].outcome == HostileMidi::Outcome::cannotBeRead)
                EXPECT_TRUE (refusal.contains (files[n].problem)) << "expected \"" << files[n].problem << "\" in: " << refusal;
        }

        // Rendering: a third of them as a batch. A file fails alone, with exit code 1 and
        // its reason; none crashes, none leaves a partial file.
        const auto batch = outputs.getChildFile ("batch");
        // The settings keep each render small: 8000 Hz, 16 bits and no tail. The limit of 60
        // seconds turns a damaged delta time that stretches a song into a refusal instead of a
        // long render.
        juce::StringArray arguments { "--output-dir", batch.getFullPathName(), "--jobs", "4", "--tail", "0", "--sample-rate",
                                      "8000", "--bits", "16", "--max-duration", "60" };

        for (size_t n = 0; n < files.size(); n += 3)
            arguments.add (directory.getChildFile (names[n]).getFullPathName());

        const auto rendered = render (arguments, 240000);
        ASSERT_NE (rendered.exitCode, -1) << "crashed or hung\n" << rendered.output;
        EXPECT_EQ (rendered.exitCode, 1) << rendered.output;
        // The exit code of the batch is 1 whenever a file is refused, which is expected here, so
        // it cannot show how each file failed. The text of the output is searched for that
        // instead.
        EXPECT_FALSE (rendered.output.contains ("crashed")) << rendered.output;
        EXPECT_FALSE (rendered.output.contains ("exit 2")) << rendered.output;
        int written = 0;

        for (size_t n = 0; n < files.size(); n += 3)
        {
            SCOPED_TRACE (names[n]);
            juce::String row;

            // The space after the name picks out the row of the summary table that starts with
            // this file's name. If several lines match, the last one counts.
            for (const auto& line : juce::StringArray::fromLines (rendered.output))
                if (line.startsWith (names[n] + " "))
                    row = line;

            ASSERT_TRUE (row.isNotEmpty()) << rendered.output;
            const auto ok = row.endsWith ("  ok");
            written += ok ? 1 : 0;
            EXPECT_TRUE (ok || row.contains ("failed (exit 1): ")) << row;

            if (files[n].outcome == HostileMidi::Outcome::cannotBeRead)
                EXPECT_TRUE (row.contains (files[n].problem)) << row;

            // The output has the input's name with .wav for .mid, and it must exist exactly when
            // the row says ok. A failed row with a file beside it is as wrong as an ok row without
            // one.
            EXPECT_EQ (batch.getChildFile (names[n].replace (".mid", ".wav")).existsAsFile(), ok);
        }

        // Without this the loop would also pass if every file had been refused. Together with the
        // exit code of 1 above, it shows that good files are still written in a batch that holds
        // bad ones.
        EXPECT_GT (written, 0);
        // Counts every entry of the directory whatever its name, so a leftover temporary file
        // makes the number larger than the count of ok rows.
        EXPECT_EQ (batch.getNumberOfChildFiles (juce::File::findFilesAndDirectories), written) << "no partial files";
    }

    TEST_F (HostileInputTest, RendersOfDaysAreRefusedWithTheLengthAndWhereItComesFrom)
    {
        // One corrupt delta time of 0x0FFFFFFF ticks at 480 ticks per quarter, 120 bpm.
        const auto file = inputs.getChildFile ("corrupt-delta.mid");
        writeSongWithALateNote (file, 480, 500000, 0x0fffffff);

        const auto result = render ({ file.getFullPathName(), "-o", "days.wav" }, 30000);
        EXPECT_EQ (result.exitCode, 1) << result.output;

        // At 480 ticks per quarter and 500,000 microseconds per quarter, a second has 960 ticks.
        // The last note ends at tick 268,435,455 + 480 = 268,435,935, which is 279,620.77 s: 3
        // days (259,200 s) and a little over 5.6 hours.
        const auto lateNoteEnds = (0x0fffffff + 480) / 960.0;
        EXPECT_TRUE (result.output.contains ("cannot render corrupt-delta.mid: it would last 3 days 5 h")) << result.output;
        EXPECT_TRUE (result.output.contains ("longer than --max-duration allows (3600 s)")) << result.output;
        EXPECT_TRUE (result.output.contains ("its last note ends at " + juce::String (lateNoteEnds, 2) + " s")) << result.output;
        // A 4/4 bar has 4 * 480 = 1920 ticks, and bars count from 1. The integer division
        // 268,435,935 / 1920 gives 139,810 whole bars, so the note ends in bar 139811.
        EXPECT_TRUE (result.output.contains ("in bar " + juce::String ((juce::int64) ((0x0fffffff + 480) / 1920) + 1) + ":"))
            << result.output;
        EXPECT_TRUE (result.output.contains ("raise --max-duration")) << result.output;
        EXPECT_FALSE (result.output.contains ("Rendered"));
        EXPECT_EQ (numberOfOutputs(), 0);

        // The same song passes under a far lower limit, because --end 0.5 and --tail 0 leave half
        // a second to render. The limit is thus on what would be rendered, not on the length of
        // the file. The first note ends at exactly 0.5 s.
        const auto allowed = render ({ file.getFullPathName(), "-o", "days.wav", "--max-duration", "1", "--end", "0.5", "--tail",
                                       "0" }, 30000);
        EXPECT_EQ (allowed.exitCode, 0) << "--end makes it short enough\n" << allowed.output;
    }

    TEST_F (HostileInputTest, RendersLargerThanTheFreeSpaceAreRefusedBeforeTheyStart)
    {
        // A note 1.7e9 seconds in: the slowest tempo at one tick per quarter note.
        const auto file = inputs.getChildFile ("late.mid");
        // The tempo 0xffffff is the largest a MIDI file's three bytes can hold, 16.777215 s per
        // quarter note. With one tick per quarter, tick 1.0e8 falls at about 1.68e9 s, while the
        // delta time still fits the four bytes a MIDI file allows it.
        writeSongWithALateNote (file, 1, 0xffffff, 1.0e8);

        for (const auto& extra : { juce::StringArray { "-o", "late.wav" }, juce::StringArray { "--stems", "--output-dir", "stems" } })
        {
            SCOPED_TRACE (extra.joinIntoString (" "));
            // The duration limit is raised to 1e12 s so that the length check lets the song
            // through and the check of free space is the one that refuses it. At 384,000 Hz,
            // stereo 32-bit float takes 3,072,000 bytes a second, about 5.2 PB for the whole song.
            juce::StringArray arguments { file.getFullPathName(), "--max-duration", "1e12", "--sample-rate", "384000", "--bits", "32f" };
            arguments.addArray (extra);
            const auto result = render (arguments, 30000);

            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains ("PB (")) << "the size it needs\n" << result.output;
            EXPECT_TRUE (result.output.contains ("days") && result.output.contains ("32-bit float stereo at 384000 Hz"))
                << result.output;
            EXPECT_TRUE (result.output.contains ("but the file system there has only")) << result.output;
            EXPECT_FALSE (result.output.contains ("Rendered"));
            // Only files are counted, so a directory for the stems would not fail this; audio or a
            // temporary file directly in outputs would.
            EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFiles), 0);
        }
    }

    //==============================================================================
    // Costs. The renderer needs well under a second of processor time for each of these
    // files; the ceiling of processor time set below is far above that and far below what
    // a cost that grows with the square of the file takes (minutes), so such a cost fails
    // the test rather than stalling it. Memory is bounded by the size of the file.
    constexpr int cpuCeilingSeconds = 20;

    /** Memory the renderer may take beside the bytes of the file: its own code and the
        framework's, with room for a sanitizer's bookkeeping. */
    constexpr juce::int64 baseMemoryBytes = 160 * 1024 * 1024;

    // Returns the path so that it can be used directly as an argument. The check is an EXPECT
    // because gtest's ASSERT macros can only be used in functions that return void.
    juce::String writeMidi (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file.getFullPathName();
    }

    TEST_F (HostileInputTest, ListingThousandsOfTracksTakesTimeAndOutputInProportionToTheFile)
    {
        // 65,535 tracks (the most a file can announce), the first with a million notes and
        // the second named with a megabyte: 7.8 MB.
        std::vector<TrackEvents> tracks (65535);
        // One tick per note puts the end of the last note at tick 1,000,000, which the expected
        // row below relies on.
        tracks[0] = notesInARow (1000000);
        tracks[1] = trackNameEvent (juce::String::repeatedString ("x", 1 << 20));
        const auto path = writeMidi (inputs.getChildFile ("tracks.mid"), midiFileOf (tracks));

        ToolLimits limits;
        // Processor time is limited apart from the timeout given to render, so a busy machine that
        // makes the run slow does not use up this allowance, while a loop that grows with the
        // square of the file does.
        limits.cpuSeconds = cpuCeilingSeconds;
        const auto result = render ({ "--list-tracks", path }, 120000, limits);
        ASSERT_EQ (result.exitCode, 0) << "killed at the ceiling of processor time, or failed\n"
                                       << result.output.substring (0, 2000);

        const auto lines = juce::StringArray::fromLines (result.output);
        // One name, one heading, 65,535 rows and four summary lines make 65,541. The last of the
        // seven is the empty string that fromLines adds after the final line break.
        EXPECT_EQ (lines.size(), 65535 + 7) << "the file's name, the heading, a row per track and four lines of summary";
        // Padding each row to the width of the longest name would take 65,535 times a megabyte,
        // some 64 GB. The name printed once takes one megabyte, and the short rows fit easily in
        // what is left.
        EXPECT_LT (result.output.length(), 12 * 1024 * 1024) << "a long name is printed once, not padded into every row";

        // Squeezes runs of spaces into one, so the rows can be compared without depending on the
        // widths of the columns.
        const auto words = [] (const juce::String& line)
        {
            auto tokens = juce::StringArray::fromTokens (line, false);
            tokens.removeEmptyStrings();
            return tokens.joinIntoString (" ");
        };

        // Rows start at lines[2], so track t is on lines[t + 1]. Tick 1,000,000 is 1,000,000 / 960
        // = 1041.67 s. It is 520 whole bars of 1920 ticks with 1600 left over, and 1600 / 480 =
        // 3.33 beats, so the end is in bar 521 at beat 4.33.
        EXPECT_EQ (words (lines[2]), "1 1 1000000 0.00 s (bar 1:1) 1041.67 s (bar 521:4.33)") << lines[2];
        EXPECT_TRUE (lines[3].contains (juce::String::repeatedString ("x", 1 << 20) + "  -")) << "the name, whole";
        EXPECT_EQ (words (lines[65536]), "65535 - 0 - -");
        EXPECT_TRUE (result.output.contains ("type 1, 480 ticks per quarter note, 65535 tracks\n")) << lines.joinIntoString ("\n").getLastCharacters (500);
    }

    TEST_F (HostileInputTest, StemsBeyondTheLimitAreRefusedBeforeAnythingIsPlanned)
    {
        // 65,535 tracks of one note each and the controller messages of their channel: laid
        // out before the limit was checked, every stem would hold them all.
        std::vector<TrackEvents> tracks (65535, notesInARow (1));
        // Track 0 now has controllers and no notes, so it does not count as a track that plays:
        // that leaves the 65,534 of the message. Laid out in full, 65,534 stems with 100
        // controllers each would be over 6.5 million messages.
        tracks[0] = controllersInARow (100);
        const auto path = writeMidi (inputs.getChildFile ("stems.mid"), midiFileOf (tracks));

        ToolLimits limits;
        limits.cpuSeconds = cpuCeilingSeconds;
        limits.measurePeakMemory = true;
        const auto result = render ({ path, "--stems", "--output-dir", "stems" }, 120000, limits);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.contains ("--stems renders at most 256 tracks at once; stems.mid has 65534 that play "
                                             "(choose some with --track)"))
            << result.output;
        // A measurement that did not work would leave a zero, which would satisfy the upper bound
        // below without proving anything.
        ASSERT_GT (result.peakMemoryBytes, 0) << "measured";
        EXPECT_LT (result.peakMemoryBytes, baseMemoryBytes) << result.peakMemoryBytes;
        EXPECT_EQ (numberOfOutputs(), 0);
    }

    TEST_F (HostileInputTest, DenseFilesAreRefusedWithoutTakingMemoryOutOfProportion)
    {
        struct Case
        {
            const char* what;
            juce::MemoryBlock file;
            juce::StringArray arguments;
            juce::String message;
        };

        // 200 stems of one note, each with the 60,000 controller messages of its channel.
        std::vector<TrackEvents> stems (201, notesInARow (1));
        // Track 0 plays nothing itself, so 200 stems remain. Each would hold the 60,000
        // controllers and its own note-on and note-off: 200 * 60,002 = 12,000,400 messages, the
        // number in the expected refusal and above the limit of 10,000,000.
        stems[0] = controllersInARow (60000);

        // The first file is stopped by its length: 3,000,000 notes of 10 ticks at 960 ticks a
        // second last 31,250 s, or 8 h 40 min 50 s, beyond the default limit of 3600 s. The second
        // is stopped by its number of messages. Both refusals come after the notes have been read.
        const Case cases[] {
            { "three million notes, nine hours long (18 MB)", midiFileOf ({ notesInARow (3000000, 1, 10) }), {},
              "it would last 8 h 40 min" },
            { "stems that would hold 12 million messages", midiFileOf (stems), { "--stems" },
              "it would play 12000400 MIDI messages (200 notes, each a note-on and a note-off, and the other messages of "
              "their channels, in every stem that plays them), more than the 10000000 that one render may hold" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto path = writeMidi (inputs.getChildFile ("dense.mid"), c.file);
            juce::StringArray arguments { path, "--output-dir", "dense", "--sample-rate", "8000" };
            arguments.addArray (c.arguments);

            ToolLimits limits;
            limits.cpuSeconds = cpuCeilingSeconds;
            limits.measurePeakMemory = true;
            const auto result = render (arguments, 120000, limits);
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains ("cannot render dense.mid: " + c.message)) << result.output;

            // Reading and pairing notes take at most about 11 bytes a byte of the file (see
            // the README); the plan is refused before its messages are laid out.
            ASSERT_GT (result.peakMemoryBytes, 0) << "measured";
            // The bound grows with the file: 12 bytes for each byte leaves a little room above the
            // measured 11, and the fixed part covers the program itself. For the 18 MB file the
            // allowance is about 216 MB on top of the base.
            EXPECT_LT (result.peakMemoryBytes, baseMemoryBytes + 12 * (juce::int64) c.file.getSize())
                << result.peakMemoryBytes << " bytes for a file of " << c.file.getSize();
            EXPECT_EQ (numberOfOutputs(), 0);
        }
    }

    TEST_F (HostileInputTest, AWriteThatFailsMidwayLeavesNoFileAndExitsOne)
    {
        const auto existing = outputs.getChildFile ("kept.wav");

        // Writing past the limit raises SIGXFSZ, whose default action ends the process; when the
        // signal is ignored the write fails with EFBIG, "File too large". Both runs expect the
        // same message and exit code, so the tool has to deal with the signal even when its caller
        // has not.
        for (const auto ignoredByCaller : { true, false })
        {
            SCOPED_TRACE (ignoredByCaller ? "SIGXFSZ ignored by the caller" : "SIGXFSZ left to its default");
            // Written anew for each run, so the second does not depend on what the first left
            // behind.
            ASSERT_TRUE (existing.replaceWithText ("an earlier render"));

            // The song renders to 3.7 MB: the limit falls in the middle of the audio.
            ToolLimits limits;
            limits.fileSizeBytes = 300000;
            limits.ignoreFileSizeSignal = ignoredByCaller;
            const auto result = render ({ song(), "-o", "kept.wav", "--tail", "0.2" }, 60000, limits);

            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains ("cannot write " + existing.getFullPathName() + ": writing failed: File too large"))
                << result.output;
            EXPECT_EQ (existing.loadFileAsString(), "an earlier render") << "what was there stays";
            // The one entry left is the earlier render. Since that still has its old text, the
            // failed audio must have gone to another file first, and that file must have been
            // removed.
            EXPECT_EQ (numberOfOutputs(), 1) << "the temporary file is gone";
        }
    }

    TEST_F (HostileInputTest, StateFilesThatWouldDefeatTheReaderAreRefusedAtOnce)
    {
        const auto deep = "<state>" + juce::String::repeatedString ("<a>", 20000);
        // This is 7 + 600,000 + 800,000 bytes, about 1.4 MB, so the limit on size refuses it
        // before its nesting matters. The 20,000 levels of deep stay well under 1 MB (60 KB, or
        // 140 KB once closed) and so reach the check of nesting.
        const auto deeper = "<state>" + juce::String::repeatedString ("<a>", 200000) + juce::String::repeatedString ("</a>", 200000);

        const auto write = [&] (const juce::String& name, const juce::MemoryBlock& bytes)
        {
            const auto file = inputs.getChildFile (name);
            EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            return file.getFullPathName();
        };

        const auto pipe = inputs.getChildFile ("pipe.state");
        // Opening a pipe for reading waits until somebody opens it for writing, and nobody does
        // here. The tool must therefore look at the kind of file before it opens it, or the run
        // ends in the timeout.
        ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        const auto sparse = inputs.getChildFile ("sparse.state");
        ASSERT_TRUE (sparse.create());
        // truncate sets the length without writing any data, so on file systems with sparse files
        // the 3 GB take almost no space. The size is more than a 32-bit int holds, hence the long
        // long literal and the cast to off_t.
        ASSERT_EQ (truncate (sparse.getFullPathName().toRawUTF8(), (off_t) 3000000000LL), 0);
        // The byte 0xff never occurs in UTF-8. Ten characters come before it, from the opening
        // bracket to the quotation mark, so the error is expected at column 11. The last zero ends
        // the C string.
        const char notUtf8[] { '<', 's', 't', 'a', 't', 'e', ' ', 'a', '=', '"', (char) 0xff, '"', '/', '>', 0 };

        struct Case
        {
            const char* what;
            juce::String path, message;
        };

        const Case cases[] {
            { "a processing instruction followed by text",
              write ("instruction.state", stateBlob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <state><?x y?>text</state>")),
              "is not a saved Gloam2 state: it holds a processing instruction" },
            { "20,000 nested elements", write ("deep.state", stateBlob (deep + juce::String::repeatedString ("</a>", 20000) + "</state>")),
              "nests elements more than 16 levels deep" },
            { "200,000 nested elements", write ("deeper.state", stateBlob (deeper)), "a state is at most 1.00 MB" },
            { "20,000 nested elements, none closed", write ("open.state", stateBlob (deep)), "nests elements more than 16 levels deep" },
            { "text that is not UTF-8", write ("bytes.state", stateBlob (juce::String::fromUTF8 (notUtf8))),
              "its XML has an error at line 1, column 11: not well-formed (invalid token)" },
            { "a foreign root element", write ("other.state", stateBlob ("<other/>")), "its root element is <other>, not <state>" },
            { "plain text", write ("text.state", juce::MemoryBlock ("hello", 5)), "does not start with a saved state's header" },
            { "the zero device", "/dev/zero", "cannot read state /dev/zero: it is not a regular file" },
            { "a named pipe nobody writes to", pipe.getFullPathName(), "it is not a regular file" },
            { "a 3 GB file", sparse.getFullPathName(), "it is 3.00 GB; a state is at most 1.00 MB" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto result = render ({ song(), "--state", c.path, "-o", "out.wav" }, 30000);
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << "expected \"" << c.message << "\" in:\n" << result.output;
            EXPECT_EQ (numberOfOutputs(), 0);
        }
    }

    TEST_F (HostileInputTest, OutputsThatArePipesLinksOrDevicesStaySoAndInputsAreNeverOverwritten)
    {
        // The seed is fixed so that every render of the song gives the same bytes, which lets each
        // output below be compared with one regular file. A single track and no tail keep the many
        // renders short.
        const juce::StringArray quick { "--seed", "3", "--tail", "0", "--track", "2" };
        const auto regular = outputs.getChildFile ("regular.wav");
        auto arguments = juce::StringArray { song(), "-o", regular.getFullPathName() };
        arguments.addArray (quick);
        ASSERT_EQ (render (arguments).exitCode, 0);
        const auto expected = bytesOf (regular);

        const auto renderTo = [&] (const juce::File& output)
        {
            juce::StringArray withOutput { song(), "-o", output.getFullPathName() };
            withOutput.addArray (quick);
            return render (withOutput);
        };

        {
            SCOPED_TRACE ("a named pipe");
            const auto pipe = outputs.getChildFile ("pipe.wav");
            ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
            juce::MemoryBlock received;
            // Opening a pipe blocks until the other end is open too, so the reader has to run in
            // its own thread, started before the render. A read after the render would leave the
            // tool waiting for ever.
            std::thread reader ([&]
                                {
                                    juce::FileInputStream stream (pipe);
                                    stream.readIntoMemoryBlock (received);
                                });
            const auto result = renderTo (pipe);
            // The reader finishes when the tool closes its end of the pipe. Joining before
            // received is compared also means that the two threads never use it at the same time.
            reader.join();
            EXPECT_EQ (result.exitCode, 0) << result.output;
            EXPECT_TRUE (isKind (pipe, S_IFIFO));
            // A pipe cannot be rewound to fill in sizes afterwards, so equal bytes mean that the
            // header was already right when it was first sent.
            EXPECT_EQ (received.toBase64Encoding(), expected) << "the same bytes as a file, header included";
        }

        {
            SCOPED_TRACE ("a symbolic link to a file");
            const auto target = outputs.getChildFile ("target.wav");
            const auto link = outputs.getChildFile ("link.wav");
            ASSERT_TRUE (target.replaceWithText ("old"));
            // The target of a relative link is looked up from the directory that holds the link,
            // so this leads to target.wav beside it whatever the working directory is.
            ASSERT_EQ (symlink ("target.wav", link.getFullPathName().toRawUTF8()), 0);
            const auto result = renderTo (link);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            // Renaming a finished temporary file onto the link's own path would replace the link
            // with a regular file and leave "old" in the target. This check and the next catch
            // both halves of that.
            EXPECT_TRUE (isKind (link, S_IFLNK));
            EXPECT_EQ (bytesOf (target), expected);
        }

        {
            SCOPED_TRACE ("a symbolic link to a file not made yet");
            const auto directory = outputs.getChildFile ("elsewhere");
            ASSERT_TRUE (directory.createDirectory());
            const auto link = outputs.getChildFile ("dangling.wav");
            ASSERT_EQ (symlink ("elsewhere/new.wav", link.getFullPathName().toRawUTF8()), 0);
            const auto result = renderTo (link);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            EXPECT_TRUE (isKind (link, S_IFLNK));
            EXPECT_EQ (bytesOf (directory.getChildFile ("new.wav")), expected);
            // The directory holds new.wav and nothing else, so no temporary file was left beside
            // the real target either.
            EXPECT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        }

        {
            // As root, a device node of the test's own (a fault here must not replace the
            // machine's /dev/null); otherwise /dev/null, which only root could replace.
            SCOPED_TRACE ("a character device");
            auto device = juce::File ("/dev/null");

            if (geteuid() == 0)
            {
                device = outputs.getChildFile ("null");
                // On Linux, major 1 and minor 3 are the numbers of the null device, so this node
                // swallows what is written to it just as /dev/null does.
                ASSERT_EQ (mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)), 0);
            }

            const auto result = renderTo (device);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            // A tool that finishes by renaming would leave a regular file where the device was, so
            // the exit code alone is not enough.
            EXPECT_TRUE (isKind (device, S_IFCHR));
        }

        // A copy is used because the tool is asked to write over it; a failure then costs the copy
        // and not the shared fixture.
        const auto input = inputs.getChildFile ("song.mid");
        ASSERT_TRUE (fixture ("song-type1.mid").copyFileTo (input));
        const auto original = bytesOf (input);
        const auto linkToInput = outputs.getChildFile ("to-input.wav");
        ASSERT_EQ (symlink (input.getFullPathName().toRawUTF8(), linkToInput.getFullPathName().toRawUTF8()), 0);
        const auto hardLink = outputs.getChildFile ("hard.wav");
        // This is the POSIX function link. The variables of that name above live in blocks of
        // their own; one declared in the body of the test would hide the function. A hard link is
        // a second name for the same file, so comparing paths cannot find it, even with all
        // symbolic links resolved; the identity of the file has to be compared.
        ASSERT_EQ (link (input.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
        const auto stateFile = inputs.getChildFile ("wasps.state");
        ASSERT_TRUE (stateFile.replaceWithData (stateBlob ("<state/>").getData(), stateBlob ("<state/>").getSize()));

        struct Case
        {
            const char* what;
            juce::StringArray arguments;
        };

        const Case cases[] {
            { "the MIDI file itself", { input.getFullPathName(), "-o", input.getFullPathName() } },
            { "a symbolic link to the MIDI file", { input.getFullPathName(), "-o", linkToInput.getFullPathName() } },
            { "a hard link to the MIDI file", { input.getFullPathName(), "-o", hardLink.getFullPathName() } },
            { "the state file", { input.getFullPathName(), "--state", stateFile.getFullPathName(), "-o", stateFile.getFullPathName() } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto result = render (c.arguments);
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains ("it is one of the inputs of this render")) << result.output;
            // The song is compared after every case, also when it was named through a link, since
            // a write through either link would change these same bytes.
            EXPECT_EQ (bytesOf (input), original);
            EXPECT_TRUE (isKind (linkToInput, S_IFLNK));
        }

        EXPECT_EQ (stateFile.getSize(), (juce::int64) stateBlob ("<state/>").getSize());
    }

    TEST_F (HostileInputTest, PathsAreTakenWhereTheFileSystemTakesThemThroughLinksAndDotDot)
    {
        // linkdir -> real/sub: "linkdir/.." is real, not the directory holding linkdir.
        const auto base = inputs.getFullPathName();
        // Under inputs, linkdir is a link to real/sub. The system follows the link first and then
        // takes "..", so linkdir/../x is real/x. Shortening the text would give inputs/x instead.
        const auto real = inputs.getChildFile ("real");
        ASSERT_TRUE (real.getChildFile ("sub").createDirectory());
        ASSERT_EQ (symlink ("real/sub", (base + "/linkdir").toRawUTF8()), 0);
        ASSERT_TRUE (fixture ("phrase-type1.mid").copyFileTo (real.getChildFile ("song.mid")));
        const auto original = bytesOf (real.getChildFile ("song.mid"));

        // What a text-shortened path would wrongly name instead.
        const juce::String untouched ("the user's own file");
        // These two files are decoys: "linkdir/../keep.wav" shortened as text names
        // inputs/keep.wav, while the system opens real/keep.wav. If their text is still there at
        // the end, no render wrote to the wrong place.
        ASSERT_TRUE (inputs.getChildFile ("keep.wav").replaceWithText (untouched));
        ASSERT_TRUE (inputs.getChildFile ("target.wav").replaceWithText (untouched));

        // A dangling relative link, taken from its own directory: real/target.wav.
        ASSERT_EQ (symlink ("../target.wav", real.getChildFile ("sub/out.wav").getFullPathName().toRawUTF8()), 0);

        const juce::StringArray quick { "--tail", "0", "--seed", "1" };

        struct Case
        {
            const char* what;
            juce::StringArray arguments;
            int exitCode;
            juce::String message;
            juce::String written;   // in inputs/, when the render writes
        };

        // The paths with ".." are joined as plain strings, because File::getChildFile would
        // resolve the ".." by itself and the tool would never see it. An empty last field marks
        // the case that must be refused, for which no WAV file is looked up.
        const Case cases[] {
            { "an output through linkdir/..", { real.getChildFile ("song.mid").getFullPathName(), "-o", base + "/linkdir/../keep.wav" },
              0, "Wrote", "real/keep.wav" },
            { "an input through linkdir/..", { base + "/linkdir/../song.mid", "-o", base + "/real/from-link.wav" }, 0, "Wrote",
              "real/from-link.wav" },
            { "a dangling relative link reached through linkdir", { base + "/real/song.mid", "-o", base + "/linkdir/out.wav" }, 0,
              "Wrote", "real/target.wav" },
            { "an output through linkdir/.. that is the input", { base + "/real/song.mid", "-o", base + "/linkdir/../song.mid" }, 1,
              "it is one of the inputs of this render", {} },
            { "a batch's --output-dir through linkdir/..",
              { base + "/linkdir/../song.mid", fixture ("phrase-type0.mid").getFullPathName(), "--output-dir", base + "/linkdir/../batch" },
              0, "2 files: 2 written", "real/batch/song.wav" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            auto arguments = c.arguments;
            arguments.addArray (quick);
            const auto result = render (arguments);
            EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << result.output;

            if (c.written.isNotEmpty())
                EXPECT_TRUE (readWav (inputs.getChildFile (c.written)).valid) << c.written;
        }

        EXPECT_EQ (inputs.getChildFile ("keep.wav").loadFileAsString(), untouched);
        EXPECT_EQ (inputs.getChildFile ("target.wav").loadFileAsString(), untouched);
        EXPECT_TRUE (isKind (real.getChildFile ("sub/out.wav"), S_IFLNK)) << "the link stays a link";
        EXPECT_EQ (bytesOf (real.getChildFile ("song.mid")), original);
        // No test step creates these two names in inputs. They would appear if the tool shortened
        // "linkdir/.." as text when writing over the song or making the batch directory.
        EXPECT_FALSE (inputs.getChildFile ("song.mid").exists());
        EXPECT_FALSE (inputs.getChildFile ("batch").exists());

        // Relative paths from the working directory, and the listing, the same way.
        const auto listing = runTool ({ "sh", "-c", "cd \"$1\" && exec \"$0\" --list-tracks linkdir/../song.mid", GLOAM_RENDER_EXECUTABLE,
                                        base });
        EXPECT_EQ (listing.exitCode, 0) << listing.output;
        EXPECT_TRUE (listing.output.contains ("ticks per quarter note")) << listing.output;
    }

    bool isUtf8 (const std::string& bytes)
    {
        return juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size());
    }

    /** True when the file at path (bytes) begins as a WAV file does. */
    bool isWavFile (const std::string& path)
    {
        // The path is passed on as raw bytes, so a name that is not UTF-8 can be opened too. A
        // file shorter than 12 bytes makes the read fail and the result false. Bytes 4 to 7, the
        // size, are not compared.
        std::ifstream stream (path, std::ios::binary);
        char header[12] {};
        return stream.read (header, sizeof (header)) && std::memcmp (header, "RIFF", 4) == 0
            && std::memcmp (header + 8, "WAVE", 4) == 0;
    }

    // Counts repetitions and not bytes: 300 times a two-byte character gives 600 bytes.
    std::string repeated (const std::string& text, int times)
    {
        std::string result;

        for (int i = 0; i < times; ++i)
            result += text;

        return result;
    }

    TEST_F (HostileInputTest, NamesKeepTheirBytesAndNoNameTheFileSystemTakesFailsTheRender)
    {
        // Names are kept in std::string because a lone 0xe9 byte is not valid UTF-8 and has to
        // reach the tool unchanged. For the same reason the copy below goes through
        // std::filesystem, which throws if it fails.
        const auto in = inputs.getFullPathName().toStdString();
        const auto out = outputs.getFullPathName().toStdString();
        const std::string latin1 ("caf\xe9");   // "café" in Latin-1: not UTF-8
        std::filesystem::copy_file (fixture ("phrase-type1.mid").getFullPathName().toStdString(), in + "/" + latin1 + ".mid");

        // Its track is named, so that stems of it have a track name too.
        const std::string longTrack = repeated ("\xd0\x96", 300);   // 300 times "Ж": 600 bytes
        writeSongWithTracks (inputs.getChildFile ("long-track.mid"), { juce::String::fromUTF8 (longTrack.c_str()) });
        const std::string longSong = repeated ("s", 250);             // a 254-byte name with ".mid"
        writeSongWithTracks (inputs.getChildFile (longSong + ".mid"), { "Lead" });

        struct Case
        {
            const char* what;
            std::vector<std::string> arguments;
            const char* directory;       // in outputs/
            std::string startOfName;     // of the one file expected there
            size_t length;               // of its name, in bytes; 0: not checked
        };

        // 245 + 4 = 249 bytes fit a file name of at most 255, but a temporary name that adds
        // ".partial-" to them would have 258. The render must succeed all the same.
        const std::string name249 = repeated ("a", 245) + ".wav";
        // 1 + 248 + 5 = 254 bytes. The leading "a" puts every two-byte character at an odd offset,
        // so cutting after an even number of bytes would split one.
        const std::string name254 = "a" + repeated ("\xc3\xa9", 124) + "b.wav";   // "é": two bytes

        ASSERT_TRUE (outputs.getChildFile ("long").createDirectory() && outputs.getChildFile ("wide").createDirectory());

        // Where a name is shortened, the lengths follow from the limit of 255. "long-track-01-"
        // and ".wav" take 18 bytes, and 118 two-byte characters bring that to 254; one more would
        // make 256. The song name is plain ASCII and can fill all 255.
        const Case cases[] {
            { "a Latin-1 input name", { in + "/" + latin1 + ".mid", "--output-dir", out + "/one" }, "one", latin1 + ".wav", 8 },
            { "a Latin-1 input name in a batch", { in + "/" + latin1 + ".mid", fixture ("phrase-type0.mid").getFullPathName().toStdString(),
              "--output-dir", out + "/batch" }, "batch", latin1 + ".wav", 8 },
            { "stems of a Latin-1 input name", { in + "/" + latin1 + ".mid", "--stems", "--output-dir", out + "/stems" }, "stems",
              latin1 + "-02", 0 },
            { "a 249-byte output name", { in + "/" + latin1 + ".mid", "-o", out + "/long/" + name249 }, "long", name249, 249 },
            { "a 254-byte output name of two-byte characters", { in + "/" + latin1 + ".mid", "-o", out + "/wide/" + name254 }, "wide",
              name254, 254 },
            { "a 600-byte track name in --stems", { in + "/long-track.mid", "--stems", "--output-dir", out + "/track" }, "track",
              "long-track-01-\xd0\x96\xd0\x96", 254 },
            { "a 254-byte song name in --stems", { in + "/" + longSong + ".mid", "--stems", "--output-dir", out + "/song" }, "song",
              repeated ("s", 240), 255 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            auto arguments = c.arguments;
            arguments.insert (arguments.begin(), GLOAM_RENDER_EXECUTABLE);

            for (const auto* extra : { "--tail", "0", "--seed", "1" })
                arguments.push_back (extra);

            const auto result = runToolWithByteArguments (arguments);
            EXPECT_EQ (result.exitCode, 0) << result.output;

            const auto written = entriesContaining (outputs.getChildFile (c.directory), c.startOfName);
            // Stops here when the number is wrong, because front() on an empty vector is
            // undefined.
            ASSERT_EQ (written.size(), 1u) << result.output;
            // Searching backwards from position 0 can only match at the very start, so this is a
            // test for a prefix; entriesContaining finds the text anywhere in a name.
            EXPECT_EQ (written.front().rfind (c.startOfName, 0), 0u);
            EXPECT_LE (written.front().size(), 255u);
            EXPECT_TRUE (isWavFile (out + "/" + c.directory + "/" + written.front()));

            if (c.length > 0)
                EXPECT_EQ (written.front().size(), c.length);

            // The Latin-1 names are left out, since keeping their bytes means that the output is
            // not UTF-8 either.
            if (isUtf8 (c.startOfName))
                EXPECT_TRUE (isUtf8 (written.front())) << "a name is shortened between characters, never inside one";

            EXPECT_TRUE (entriesContaining (outputs.getChildFile (c.directory), ".partial-").empty());
        }
    }

    TEST_F (HostileInputTest, NumbersAreDecimalAndFiniteWhateverTheOption)
    {
        struct Case
        {
            juce::StringArray arguments;
            juce::String message;
        };

        // Many of these are accepted by C's strtod: "0x10" as 16, "inf" and "nan" as they stand,
        // and "1e400" as an overflow to infinity. "1,5" would be read as 1 with the rest dropped,
        // or as 1.5 in a locale with a decimal comma. Options for whole numbers refuse exponents,
        // and --transpose refuses a plus sign.
        const Case refused[] {
            { { "--tail", "0x10" }, "--tail needs a number, not \"0x10\"" },
            { { "--tail", "1,5" }, "--tail needs a number, not \"1,5\"" },
            { { "--tail", "inf" }, "--tail needs a number" },
            { { "--tail", "1e400" }, "--tail needs a number" },
            { { "--set", "Cutoff=0x10" }, "--set Cutoff needs a number" },
            { { "--set", "Cutoff=nan" }, "--set Cutoff needs a number" },
            { { "--sample-rate", "0xAC44" }, "--sample-rate needs a whole number" },
            { { "--seed", "1e3" }, "--seed needs a whole number" },
            { { "--channel", "0x0A" }, "--channel needs a MIDI channel from 1 to 16" },
            { { "--transpose", "+5" }, "--transpose needs a whole number of semitones" },
            { { "--start", "1:0x2" }, "--start needs seconds (e.g. 12.5, 90s or 1m30.5s) or bar:beat" },
            { { "--start", "1m30,5s" }, "--start needs seconds" },
            { { "--end", "0x1Ams" }, "--end needs seconds" },
            { { "--channel", "1-0x3" }, "--channel needs a MIDI channel from 1 to 16, or a list" },
            { { "--gain", "1,5" }, "--gain needs a number, not \"1,5\"" },
            { { "--normalize=-0x1" }, "--normalize needs a number" },
        };

        for (const auto& c : refused)
        {
            SCOPED_TRACE (c.arguments.joinIntoString (" "));
            auto arguments = juce::StringArray { song(), "-o", "refused.wav" };
            arguments.addArray (c.arguments);
            const auto result = render (arguments);
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        }

        // Checked once after all the cases: every refusal must have come before refused.wav or a
        // temporary file was made.
        EXPECT_EQ (numberOfOutputs(), 0);

        // A value beyond the float range is a number: clamped like any other, not infinity.
        const auto huge = render ({ song(), "--track", "2", "--tail", "0", "--seed", "2", "--set", "Cutoff=1e39", "-o", "huge.wav" });
        // The comparison render asks for the top of the range directly, with the same seed and
        // track. Equal bytes then show that 1e39, a finite double but beyond the largest float
        // (about 3.4e38), was used as 20000 and not just reported so.
        const auto top = render ({ song(), "--track", "2", "--tail", "0", "--seed", "2", "--set", "Cutoff=20000", "-o", "top.wav" });
        EXPECT_EQ (huge.exitCode, 0) << huge.output;
        EXPECT_TRUE (huge.output.contains ("warning: Cutoff=1e+39 lies outside 50..20000; using 20000")) << huge.output;
        EXPECT_EQ (bytesOf (outputs.getChildFile ("huge.wav")), bytesOf (outputs.getChildFile ("top.wav")));
    }

    TEST_F (HostileInputTest, SignalsStopTheProgramWhileItWaitsBeforeRendering)
    {
        const auto inputPipe = inputs.getChildFile ("song.mid");
        // Neither pipe ever gets a partner at its other end, so opening it blocks. That holds the
        // tool at a known point before the first block of audio until the signal comes.
        ASSERT_EQ (mkfifo (inputPipe.getFullPathName().toRawUTF8(), 0600), 0);
        const auto outputPipe = outputs.getChildFile ("pipe.wav");
        ASSERT_EQ (mkfifo (outputPipe.getFullPathName().toRawUTF8(), 0600), 0);

        struct Case
        {
            const char* what;
            juce::StringArray arguments;
        };

        const Case cases[] {
            { "waiting for a MIDI file from a pipe", { inputPipe.getFullPathName(), "-o", outputs.getChildFile ("a.wav").getFullPathName() } },
            { "waiting for the reader of an output pipe", { song(), "-o", outputPipe.getFullPathName() } },
        };

        for (const auto& c : cases)
        {
            for (const auto* signalName : { "INT", "TERM" })
            {
                SCOPED_TRACE (juce::String (c.what) + ", SIG" + signalName);
                // The script starts the tool in the background, gives it half a second to reach
                // the blocked open, sends the signal and prints the status that wait returns. A
                // shell without job control starts background commands with SIGINT ignored, so the
                // INT runs pass only if the tool sets its own handler despite that.
                const auto script = juce::String ("\"$0\" \"$@\" & pid=$!\nsleep 0.5\nkill -") + signalName
                                  + " $pid\nwait $pid\necho \"status $?\"\n";
                // The first word after the script becomes $0 and the others become "$@". The paths
                // thus reach the tool as separate arguments and need no quoting inside the script.
                juce::StringArray commandLine { "sh", "-c", script, GLOAM_RENDER_EXECUTABLE };
                commandLine.addArray (c.arguments);
                const auto result = runTool (commandLine, {}, 30000);

                // By the shell's convention a process ended by a signal has status 128 plus its
                // number: 130 for SIGINT and 143 for SIGTERM.
                const auto expectedStatus = 128 + (juce::String (signalName) == "INT" ? SIGINT : SIGTERM);
                EXPECT_TRUE (result.output.contains ("gloam2-render: interrupted; nothing written")) << result.output;
                EXPECT_TRUE (result.output.contains ("status " + juce::String (expectedStatus))) << result.output;
                // The entry that remains is pipe.wav, made at the start of the test and present in
                // all four runs. An a.wav or a temporary file would make it two.
                EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "only the pipe";
            }
        }
    }
}
