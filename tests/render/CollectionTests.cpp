// gloam2-render on collections: the stems of a song in processes of their own, shares of
// a collection (--shard) for several machines, resuming (--skip-existing) and the report
// (--report), with the shares run at once by GNU parallel and by the contrib scripts.

#include "RenderToolTest.h"

#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <utime.h>

namespace
{
    // Gives a file's content as text, which GoogleTest can print and a map can keep. A file that
    // cannot be read gives an empty string, so two missing files compare equal and a caller needs
    // another check that they exist.
    juce::String bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block.toBase64Encoding();
    }

    // Lists directories as well as files, without going into them, so a leftover partial file or a
    // stray directory shows up in a comparison.
    juce::StringArray fileNamesIn (const juce::File& directory)
    {
        juce::StringArray names;

        for (const auto& file : directory.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (file.getFileName());

        // findChildFiles promises no order. This sort heeds case, with "B.wav" before "a.wav", and
        // an expected list has to be in the same order.
        names.sort (false);
        return names;
    }

    /** The report's lines, each as JSON. */
    std::vector<juce::var> reportLines (const juce::File& report)
    {
        // Splitting the text can leave an empty string after the last newline, which is passed
        // over. A line that is not JSON becomes a void var and still counts, so a check of the
        // size sees it.
        std::vector<juce::var> lines;

        for (const auto& line : juce::StringArray::fromLines (report.loadFileAsString()))
            if (line.isNotEmpty())
                lines.push_back (juce::JSON::parse (line));

        return lines;
    }

    /** The report's lines by input. */
    std::map<juce::String, juce::var> reportByInput (const juce::File& report)
    {
        // Two lines for one input fall into one entry, so a size equal to the number of inputs
        // shows that each input has a line.
        std::map<juce::String, juce::var> byInput;

        for (const auto& line : reportLines (report))
            byInput[line["input"].toString()] = line;

        return byInput;
    }

    /** The lines of reports, sorted, with the figures of time taken (which differ from run
        to run) set to null. */
    juce::StringArray withoutTimes (const juce::StringArray& lines)
    {
        juce::StringArray result;

        for (const auto& line : lines)
        {
            if (line.isEmpty())
                continue;

            // The line has to be a JSON object, as getDynamicObject() gives a null pointer for
            // anything else. A void var is written as null, so the two keys stay in the line.
            auto value = juce::JSON::parse (line);
            value.getDynamicObject()->setProperty ("render_seconds", {});
            value.getDynamicObject()->setProperty ("speed", {});
            // Written out anew on one line, so that reports are compared by their values and not
            // by their spacing.
            result.add (juce::JSON::toString (value, true));
        }

        // The lines of several shares come in no fixed order, so they are sorted before one report
        // is held against another.
        result.sort (false);
        return result;
    }

    // Joins the lines of the files in the order given, which need not mean anything: withoutTimes
    // sorts them.
    juce::StringArray linesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray lines;

        for (const auto& file : files)
            lines.addLines (file.loadFileAsString());

        return lines;
    }

    /** The SHA-256 of a file by coreutils' sha256sum, which shares nothing with the renderer. */
    juce::String sha256sum (const juce::File& file)
    {
        // sha256sum prints the hash, then a space and the file's name, so the hash ends at the
        // first space.
        return runTool ({ "sha256sum", file.getFullPathName() }).output.upToFirstOccurrenceOf (" ", false, false);
    }

    /** Runs a command in directory. */
    ToolResult runIn (const juce::File& directory, const juce::StringArray& command, const juce::StringPairArray& environment = {})
    {
        // The words after the script become $0, the directory, and $@, the command. The quotes
        // keep a path such as "my songs" in one word, && stops the command from running elsewhere
        // when cd fails, and exec puts the command in the shell's place, so the exit code is its
        // own.
        juce::StringArray commandLine { "sh", "-c", "cd \"$0\" && exec \"$@\"", directory.getFullPathName() };
        commandLine.addArray (command);
        return runTool (commandLine, environment, 120000);
    }

    class CollectionTest : public RenderToolTest
    {
    protected:
        /** A directory of small songs: a note each on a track of its own. */
        juce::File smallSongs (const juce::String& name, const juce::StringArray& files)
        {
            const auto directory = inputs.getChildFile (name);

            for (int i = 0; i < files.size(); ++i)
            {
                // A name may hold directories, as "b/deeper/w.mid" does, so the parent is made for
                // each file.
                const auto file = directory.getChildFile (files[i]);
                EXPECT_TRUE (file.getParentDirectory().createDirectory());
                juce::StringArray tracks;

                // File i gets i % 3 + 1 tracks: files 0, 1 and 2 get one, two and three, and file
                // 3 gets one again. Neighbours in the list so differ in content.
                for (int t = 0; t <= i % 3; ++t)
                    tracks.add ("t" + juce::String (t));

                writeSongWithTracks (file, tracks);
            }

            return directory;
        }

        // For tests that are about files rather than sound. 8000 Hz, 16 bits and no tail keep the
        // files small, and the fixed seed lets two renders of a song be compared byte for byte. It
        // returns a new array, which a test may add to.
        static juce::StringArray quickSettings() { return { "--sample-rate", "8000", "--bits", "16", "--tail", "0", "--seed", "1" }; }
    };

    //==============================================================================
    TEST_F (CollectionTest, StemsAreTheSameBytesWhateverJobsIsAloneOrInABatch)
    {
        const auto songs = inputs.getChildFile ("songs");
        ASSERT_TRUE (songs.createDirectory());
        ASSERT_TRUE (fixture ("song-type1.mid").copyFileTo (songs.getChildFile ("song.mid")));
        ASSERT_TRUE (fixture ("phrase-type1.mid").copyFileTo (songs.getChildFile ("phrase.mid")));
        // The number is the track's, counting from 1. Track 1, "Conductor", has no notes and gets
        // no stem. The list stands in the order that fileNamesIn gives, since the two are compared
        // directly.
        const juce::StringArray stems { "song-02-Bass.wav", "song-03-Lead.wav", "song-04-Drums.wav", "song-05-Strings.wav" };

        // --jobs 1 renders the stems in step in one process, as before; 4 in four processes.
        // Normalized: each stem's gain comes from its own peak, after its render.
        std::map<juce::String, ToolResult> runs;

        for (const auto* jobs : { "1", "4" })
        {
            SCOPED_TRACE (juce::String ("--jobs ") + jobs);
            const auto result = render ({ songs.getChildFile ("song.mid").getFullPathName(), "--stems", "--output-dir",
                                          juce::String ("jobs") + jobs, "--jobs", jobs, "--seed", "7", "--tail", "0.3",
                                          "--normalize" });
            ASSERT_EQ (result.exitCode, 0) << result.output;
            // The whole directory is compared, so a temporary file left by a stem's process would
            // fail here too.
            EXPECT_EQ (fileNamesIn (outputs.getChildFile (juce::String ("jobs") + jobs)), stems);
            runs[jobs] = result;
        }

        // A batch shares its jobs among the stems of all its files.
        const auto batch = render ({ songs.getFullPathName(), "--stems", "--output-dir", "batch", "--jobs", "3", "--seed", "7",
                                     "--tail", "0.3", "--normalize" });
        ASSERT_EQ (batch.exitCode, 0) << batch.output;
        // A song counts as one file here, however many stems it gives.
        EXPECT_TRUE (batch.output.contains ("2 files: 2 written, 0 failed")) << batch.output;

        for (const auto& stem : stems)
        {
            SCOPED_TRACE (stem);
            const auto one = outputs.getChildFile ("jobs1").getChildFile (stem);
            // Without this, a stem missing from all three directories would pass, as bytesOf gives
            // the same empty string for each.
            ASSERT_TRUE (readWav (one).valid);
            EXPECT_EQ (bytesOf (one), bytesOf (outputs.getChildFile ("jobs4").getChildFile (stem)));
            EXPECT_EQ (bytesOf (one), bytesOf (outputs.getChildFile ("batch").getChildFile (stem)));
        }

        // The processes speak as one render: the same summary, the drums' note once. (Not
        // the speed, where the files went, or progress, which a slow machine shows.)
        const auto withoutSpeed = [] (const juce::String& output)
        {
            // The lines that stay keep their order, so four processes have to report their stems
            // in the order in which one process does.
            juce::StringArray lines;

            for (const auto& line : juce::StringArray::fromLines (output))
                if (! line.contains ("speed") && ! line.startsWith ("Wrote ") && ! line.startsWith ("rendering ")
                    && ! line.startsWith ("stems: "))
                    lines.add (line);

            return lines.joinIntoString ("\n");
        };

        EXPECT_EQ (withoutSpeed (runs["4"].output), withoutSpeed (runs["1"].output));
        const auto& parallel = runs["4"].output;
        EXPECT_TRUE (parallel.contains ("\nnote: channel 10") || parallel.startsWith ("note: channel 10")) << parallel;
        // The first and the last place are the same, so the note stands there once. The check
        // above has to hold as well, since both searches give -1 for a note that is missing.
        EXPECT_EQ (parallel.indexOf ("note: channel 10"), parallel.lastIndexOf ("note: channel 10")) << parallel;
    }

    TEST_F (CollectionTest, StemsInProcessesAreCheckedBeforeAnyStartsAndEndWithTheRender)
    {
        const auto song = fixture ("song-type1.mid").getFullPathName();

        // One stem's file cannot be written: nothing renders.
        const auto blocked = outputs.getChildFile ("blocked");
        // A directory in the place of the stem's file blocks it even for a user whom file
        // permissions would not stop.
        ASSERT_TRUE (blocked.getChildFile ("song-type1-03-Lead.wav").createDirectory());
        const auto refused = render ({ song, "--stems", "--output-dir", blocked.getFullPathName(), "--jobs", "4" });
        EXPECT_EQ (refused.exitCode, 1) << refused.output;
        EXPECT_TRUE (refused.output.contains ("song-type1-03-Lead.wav: it is a directory")) << refused.output;
        // The blocking directory is the sole entry, so the stems that could have been written left
        // nothing either.
        EXPECT_EQ (fileNamesIn (blocked), juce::StringArray { "song-type1-03-Lead.wav" });

        // Stopped while every stem's process writes, by a signal and outright: no process
        // and no file is left.
        for (const auto* signalName : { "TERM", "KILL" })
        {
            SCOPED_TRACE (signalName);
            // The script finds processes by this path. A directory for each signal keeps a process
            // left over from the first round out of the second round's count.
            const auto directory = outputs.getChildFile (signalName);
            // Runs the renderer ($0) on the song ($1) into the directory ($2). The first loop
            // waits, for about a minute at most, until four partial files exist, so that the
            // signal lands while all four stems write; the long tail keeps them busy. pgrep -f
            // searches whole command lines: --batch-stem picks out the stem processes, while
            // --output-dir with the path matches their parent too. The shell itself does not
            // match, as its script holds $2 unexpanded. The second loop gives the processes time
            // to end before they count as left running.
            const auto script = juce::String ("\"$0\" \"$1\" --stems --output-dir \"$2\" --jobs 4 --preset 5 --tail 600 & pid=$!\n"
                                              "for i in $(seq 1 600); do\n"
                                              "  [ \"$(ls \"$2\" 2>/dev/null | grep -c partial)\" = 4 ] && echo writing && break; sleep 0.1\n"
                                              "done\n"
                                              "echo \"stem processes $(pgrep -f -- \"--batch-stem [0-9]+ .*--output-dir $2 \" | wc -l)\"\n"
                                              "kill -") + signalName + " $pid\nwait $pid\necho \"status $?\"\n"
                                              "for i in $(seq 1 600); do\n"
                                              "  pgrep -f -- \"--output-dir $2 \" >/dev/null || break; sleep 0.1\n"
                                              "done\n"
                                              "pgrep -f -- \"--output-dir $2 \" >/dev/null && echo left running\n"
                                              "sleep 0.2; ls \"$2\"\n";
            const auto result = runTool ({ "sh", "-c", script, GLOAM_RENDER_EXECUTABLE, song, directory.getFullPathName() }, {}, 120000);
            EXPECT_TRUE (result.output.contains ("writing")) << result.output;
            EXPECT_TRUE (result.output.contains ("stem processes 4")) << result.output;
            // A shell reports a process ended by a signal as 128 plus the signal's number: 128 +
            // 15 = 143 for TERM and 128 + 9 = 137 for KILL.
            EXPECT_TRUE (result.output.contains ("status " + juce::String (juce::String (signalName) == "KILL" ? 137 : 143)))
                << result.output;
            // KILL cannot be caught, so the renderer gets no chance to stop its stems or delete
            // their files. In that round the processes have to end and the files have to go
            // without its help.
            EXPECT_FALSE (result.output.contains ("left running")) << result.output;
            EXPECT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << result.output;
        }
    }

    //==============================================================================
    TEST_F (CollectionTest, EveryFileIsInExactlyOneShareWhateverTheNumberOfShares)
    {
        // Files at three depths, named so that byte order and std::filesystem::path's order
        // (element by element) differ: "b-x.mid" comes before "b/y.mid" by bytes.
        const auto tree = smallSongs ("tree", { "b/y.mid", "b-x.mid", "a.mid", "b/deeper/w.mid", "B.mid", "c.mid",
                                                juce::String::fromUTF8 ("\xc3\xa9.mid"), "_u.mid" });
        // An output takes its name from the file alone, so "b/deeper/w.mid" becomes w.wav but
        // keeps the place of its path. By bytes "B" (0x42) comes before "_" (0x5f) and "a" (0x61),
        // "-" (0x2d) before "/" (0x2f), and the last name begins with 0xc3.
        const juce::StringArray inOrder { "B.wav", "_u.wav", "a.wav", "b-x.wav", "w.wav", "y.wav", "c.wav",
                                          juce::String::fromUTF8 ("\xc3\xa9.wav") };
        // The two subdirectories are named besides the tree that holds them, so w.mid and y.mid
        // are reached more than once. They must still count once, or the shares below would shift.
        juce::StringArray arguments { tree.getFullPathName(), tree.getChildFile ("b/deeper").getFullPathName(),
                                      tree.getChildFile ("b").getFullPathName() };
        arguments.addArray (quickSettings());

        // Of the eight files, one share holds them all, two divide them evenly, three do not, and
        // with seven the first share gets two files and the others one each.
        for (const auto shares : { 1, 2, 3, 7 })
        {
            for (int share = 1; share <= shares; ++share)
            {
                const auto name = juce::String (share) + "/" + juce::String (shares);
                SCOPED_TRACE ("--shard " + name);
                // A directory for each share, so that a file rendered by the wrong share cannot
                // hide among another's.
                const auto directory = outputs.getChildFile (juce::String (share) + "-of-" + juce::String (shares));
                auto withShare = arguments;
                withShare.addArray ({ "--shard", name, "--output-dir", directory.getFullPathName(), "--jobs", "4" });
                const auto result = render (withShare);
                ASSERT_EQ (result.exitCode, 0) << result.output;

                juce::StringArray expected;

                // The files are dealt out in turn. Share 2 of 3 starts at index 1 and steps by 3,
                // which gives 1, 4 and 7: _u.wav, w.wav and the last one. Over all values of
                // share, each index comes up once.
                for (int i = share - 1; i < inOrder.size(); i += shares)
                    expected.add (inOrder[i]);

                // inOrder follows the paths, with w.wav and y.wav before c.wav, while fileNamesIn
                // sorts by name.
                expected.sort (false);
                EXPECT_EQ (fileNamesIn (directory), expected);
            }
        }

        // --list-tracks lists the files of the share.
        auto listing = arguments;
        listing.addArray ({ "--list-tracks", "--shard", "2/3" });
        const auto listed = render (listing);
        ASSERT_EQ (listed.exitCode, 0) << listed.output;
        // These are indexes 1, 4 and 7 again. a.mid stands at index 2 and so belongs to share 3.
        EXPECT_TRUE (listed.output.startsWith ("_u.mid\n") && listed.output.contains ("\nw.mid\n")
                     && listed.output.contains (juce::String::fromUTF8 ("\n\xc3\xa9.mid\n")) && ! listed.output.contains ("a.mid"))
            << listed.output;

        // A share that holds no file renders nothing, says so, and writes an empty report.
        auto empty = arguments;
        empty.addArray ({ "--shard", "9/9", "--output-dir", "empty", "--report", outputs.getChildFile ("empty.jsonl").getFullPathName() });
        const auto none = render (empty);
        EXPECT_EQ (none.exitCode, 0) << none.output;
        // Share 9 would begin at index 8, one past the last file. The count of 8 also shows that
        // files reached by several of the given directories were merged.
        EXPECT_TRUE (none.output.contains ("share 9 of 9 holds none of the 8 files")) << none.output;
        EXPECT_EQ (outputs.getChildFile ("empty").getNumberOfChildFiles (juce::File::findFiles), 0);
        EXPECT_TRUE (outputs.getChildFile ("empty.jsonl").existsAsFile());
        // getSize() gives 0 for a missing file too, so the check that the file exists has to stand
        // beside this one.
        EXPECT_EQ (outputs.getChildFile ("empty.jsonl").getSize(), 0);
    }

    //==============================================================================
    TEST_F (CollectionTest, SkipExistingSkipsCompleteFilesAndRendersPartialOnesAgain)
    {
        const auto songs = smallSongs ("songs", { "a.mid", "b.mid", "c.mid" });
        const auto wav = outputs.getChildFile ("wav");
        auto arguments = juce::StringArray { songs.getFullPathName(), "--output-dir", wav.getFullPathName() };
        arguments.addArray (quickSettings());
        auto first = arguments;
        first.addArray ({ "--report", outputs.getChildFile ("first.jsonl").getFullPathName() });
        ASSERT_EQ (render (first).exitCode, 0);

        // The bytes from before the files are damaged, which the second run has to bring back.
        std::map<juce::String, juce::String> rendered;

        for (const auto* name : { "a.wav", "b.wav", "c.wav" })
            rendered[name] = bytesOf (wav.getChildFile (name));

        // a.wav stays complete; b.wav is cut short; c.wav is gone, and what killed renders of
        // it left behind lies beside it: an old file nobody holds (removed), one a render
        // still holds (kept), and one written to a moment ago (kept: it may have just begun).
        const auto a = wav.getChildFile ("a.wav");
        const auto aModified = a.getLastModificationTime();
        juce::MemoryBlock cut;
        ASSERT_TRUE (wav.getChildFile ("b.wav").loadFileAsData (cut));
        // The end of the file goes while its header stays as it was, so the header now promises
        // more audio than the file holds.
        cut.setSize (cut.getSize() - 100);
        ASSERT_TRUE (wav.getChildFile ("b.wav").replaceWithData (cut.getData(), cut.getSize()));
        ASSERT_TRUE (wav.getChildFile ("c.wav").moveFileTo (wav.getChildFile ("c.wav.partial-Old123")));
        // The copies are made before the times are set below, so that each partial file ends up
        // with the age meant for it.
        ASSERT_TRUE (wav.getChildFile ("c.wav.partial-Old123").copyFileTo (wav.getChildFile ("c.wav.partial-Held12")));
        ASSERT_TRUE (wav.getChildFile ("c.wav.partial-Old123").copyFileTo (wav.getChildFile ("c.wav.partial-New123")));

        const auto twoHoursAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);

        // New123 is left out, so it keeps its recent time and stands for a render that has just
        // begun.
        for (const auto* old : { "c.wav.partial-Old123", "c.wav.partial-Held12" })
            ASSERT_TRUE (wav.getChildFile (old).setLastModificationTime (twoHoursAgo));

        // The render is a child process, and O_CLOEXEC keeps it from inheriting this descriptor.
        // An flock belongs to the open file, so an inherited descriptor would share the lock.
        const auto held = open (wav.getChildFile ("c.wav.partial-Held12").getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
        ASSERT_GE (held, 0);
        // LOCK_NB makes the call fail at once instead of waiting. The lock has to last until the
        // render has returned, so the descriptor stays open until then.
        ASSERT_EQ (flock (held, LOCK_EX | LOCK_NB), 0);

        auto second = arguments;
        second.addArray ({ "--skip-existing", "--report", outputs.getChildFile ("second.jsonl").getFullPathName() });
        const auto result = render (second);
        // Gives up the lock. It comes before the checks because a failed ASSERT leaves the test at
        // once, and the descriptor would stay open.
        close (held);

        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto rows = juce::StringArray::fromLines (result.output);
        // Matching the start and the end of the row leaves the widths of its columns open. The " -
        // " stands for a figure that a skipped file does not have.
        EXPECT_TRUE (std::any_of (rows.begin(), rows.end(), [] (const juce::String& row)
                                  { return row.startsWith ("a.mid ") && row.endsWith ("  skipped: its outputs exist complete")
                                        && row.contains (" - "); }))
            << result.output;
        EXPECT_TRUE (result.output.contains ("3 files: 2 written, 0 failed, 1 skipped")) << result.output;

        // For a.wav this shows that nothing touched it, for b.wav and c.wav that rendering again
        // with the same seed gives the same bytes.
        for (const auto& [name, bytes] : rendered)
            EXPECT_EQ (bytesOf (wav.getChildFile (name)), bytes) << name;

        EXPECT_EQ (a.getLastModificationTime(), aModified) << "a complete file is left as it is";
        // c.wav is back, and of the three partial files Old123 alone is gone.
        EXPECT_EQ (fileNamesIn (wav), juce::StringArray ({ "a.wav", "b.wav", "c.wav", "c.wav.partial-Held12", "c.wav.partial-New123" }));

        // The skipped file's line holds the hash of what is on the disk: the same as when it was rendered.
        const auto firstReport = reportByInput (outputs.getChildFile ("first.jsonl"));
        const auto secondReport = reportByInput (outputs.getChildFile ("second.jsonl"));
        const auto aInput = songs.getChildFile ("a.mid").getFullPathName();
        // A skipped input has its line as well, so the report of a resumed run still covers all
        // three songs.
        ASSERT_EQ (secondReport.size(), 3u);
        EXPECT_EQ (secondReport.at (aInput)["status"].toString(), "skipped");
        EXPECT_EQ (secondReport.at (aInput)["outputs"][0]["sha256"], firstReport.at (aInput)["outputs"][0]["sha256"]);
        // The second run did not render a.mid, yet its line gives the length that the first run
        // gave.
        EXPECT_EQ (secondReport.at (aInput)["duration_seconds"], firstReport.at (aInput)["duration_seconds"]);
        EXPECT_EQ (secondReport.at (songs.getChildFile ("b.mid").getFullPathName())["status"].toString(), "ok");

        // A single song is skipped the same way, and says so.
        const auto alone = render ({ songs.getChildFile ("a.mid").getFullPathName(), "-o", a.getFullPathName(), "--skip-existing" });
        EXPECT_EQ (alone.exitCode, 0) << alone.output;
        // This command leaves out quickSettings(), with which a.wav was made. That the file exists
        // complete is enough: the options need not match for it to be skipped.
        EXPECT_TRUE (alone.output.contains ("Skipped " + a.getFullPathName() + ": it exists complete (--skip-existing)"))
            << alone.output;
        EXPECT_EQ (a.getLastModificationTime(), aModified);

        // FLAC: a file cut short by ten bytes is rendered again, a whole one is not.
        const auto flac = outputs.getChildFile ("flac");
        auto flacArguments = juce::StringArray { songs.getFullPathName(), "--output-dir", flac.getFullPathName(), "--format", "flac" };
        flacArguments.addArray (quickSettings());
        ASSERT_EQ (render (flacArguments).exitCode, 0);
        const auto whole = bytesOf (flac.getChildFile ("b.flac"));
        juce::MemoryBlock flacBytes;
        ASSERT_TRUE (flac.getChildFile ("b.flac").loadFileAsData (flacBytes));
        // A FLAC header gives the number of samples but not of bytes, so the missing end cannot be
        // told from the header and the file's size, as it can for plain WAV.
        flacBytes.setSize (flacBytes.getSize() - 10);
        ASSERT_TRUE (flac.getChildFile ("b.flac").replaceWithData (flacBytes.getData(), flacBytes.getSize()));
        // Added after the first run and the cut, so the second run is the same command but for
        // this option.
        flacArguments.add ("--skip-existing");
        const auto flacRun = render (flacArguments);
        EXPECT_TRUE (flacRun.output.contains ("3 files: 1 written, 0 failed, 2 skipped")) << flacRun.output;
        EXPECT_EQ (bytesOf (flac.getChildFile ("b.flac")), whole);
    }

    //==============================================================================
    TEST_F (CollectionTest, TheReportHasALineForEachInputWithItsFiguresAndHashes)
    {
        const auto songs = inputs.getChildFile ("songs");
        ASSERT_TRUE (songs.createDirectory());
        ASSERT_TRUE (fixture ("phrase-type0.mid").copyFileTo (songs.getChildFile ("phrase.mid")));
        // Begins with the four letters that open a MIDI file, so a check of those alone would let
        // it through.
        ASSERT_TRUE (songs.getChildFile ("broken.mid").replaceWithText ("MThd but not really"));
        const auto report = outputs.getChildFile ("report.jsonl");
        // Serves both as the options of the run and as the list expected under "options", so the
        // report has to give them in the order and spelling of the command line.
        const juce::StringArray settings { "--bits", "32f", "--preset", "5", "--tail", "0.3", "--seed", "7" };
        auto arguments = juce::StringArray { songs.getFullPathName(), "--output-dir", "wav", "--jobs", "2", "--report",
                                             report.getFullPathName() };
        arguments.addArray (settings);
        const auto result = render (arguments);
        // One broken file makes the batch exit with 1, but the other is rendered all the same and
        // both have their lines.
        EXPECT_EQ (result.exitCode, 1) << result.output;

        const auto lines = reportLines (report);
        ASSERT_EQ (lines.size(), 2u) << report.loadFileAsString();
        // JUCE keeps an object's properties in the order they were added, so the comparison below
        // checks the order of the keys as well as their names. A failed input has the same keys,
        // some of them null.
        const juce::StringArray keys { "input", "status", "exit_code", "error", "outputs", "duration_seconds", "peak_dbfs", "rms_dbfs",
                                       "seed", "preset", "options", "render_seconds", "speed" };

        for (const auto& line : lines)
        {
            juce::StringArray found;

            for (const auto& property : line.getDynamicObject()->getProperties())
                found.add (property.name.toString());

            EXPECT_EQ (found, keys) << juce::JSON::toString (line, true);
            EXPECT_EQ ((int) line["seed"], 7);
            EXPECT_EQ (line["preset"].toString(), "5");

            juce::StringArray options;

            for (const auto& word : *line["options"].getArray())
                options.add (word.toString());

            EXPECT_EQ (options, settings) << "every option that shapes the sound, and only those";
        }

        const auto byInput = reportByInput (report);
        const auto& ok = byInput.at (songs.getChildFile ("phrase.mid").getFullPathName());
        const auto wav = outputs.getChildFile ("wav/phrase.wav");
        const auto audio = readWav (wav);
        ASSERT_TRUE (audio.valid);
        EXPECT_EQ (ok["status"].toString(), "ok");
        EXPECT_EQ ((int) ok["exit_code"], 0);
        // JSON's null is read as a void var. A missing key would read the same, which the
        // comparison of the keys above rules out.
        EXPECT_TRUE (ok["error"].isVoid());
        ASSERT_EQ (ok["outputs"].size(), 1);
        EXPECT_EQ (ok["outputs"][0]["file"].toString(), wav.getFullPathName());
        EXPECT_EQ (ok["outputs"][0]["sha256"].toString(), sha256sum (wav));
        // The tolerance is smaller than one sample, which at 44100 Hz is about 23 microseconds, so
        // the length has to be right to the sample.
        EXPECT_NEAR ((double) ok["duration_seconds"], audio.audio.getNumSamples() / 44100.0, 1.0e-6);
        // The file holds 32-bit floats, not rounded to integer steps, so a peak and RMS worked out
        // from it can be held to 0.001 dB.
        EXPECT_NEAR ((double) ok["peak_dbfs"], 20.0 * std::log10 (audio.audio.getMagnitude (0, audio.audio.getNumSamples())), 0.001);
        EXPECT_NEAR ((double) ok["rms_dbfs"], 20.0 * std::log10 (rmsOf (audio.audio)), 0.001);
        EXPECT_GT ((double) ok["render_seconds"], 0.0);
        EXPECT_GT ((double) ok["speed"], 0.0);

        const auto& failed = byInput.at (songs.getChildFile ("broken.mid").getFullPathName());
        EXPECT_EQ (failed["status"].toString(), "failed");
        EXPECT_EQ ((int) failed["exit_code"], 1);
        EXPECT_TRUE (failed["error"].toString().contains ("not a standard MIDI file")) << failed["error"].toString();
        EXPECT_EQ (failed["outputs"].size(), 0);

        // They are null and not 0, which would read as a measurement: a peak of 0 dBFS is full
        // scale.
        for (const auto* figure : { "duration_seconds", "peak_dbfs", "rms_dbfs", "render_seconds", "speed" })
            EXPECT_TRUE (failed[figure].isVoid()) << figure;

        // A song rendered alone has the line it has in a batch; its stems are listed in the
        // order of their tracks, whichever process finished first.
        auto alone = juce::StringArray { songs.getChildFile ("phrase.mid").getFullPathName(), "-o", wav.getFullPathName(),
                                         "--report", outputs.getChildFile ("alone.jsonl").getFullPathName() };
        // With the output path and the settings of the batch, the two lines can be equal in
        // everything but the times, the hash included.
        alone.addArray (settings);
        ASSERT_EQ (render (alone).exitCode, 0);
        EXPECT_EQ (withoutTimes (linesOf ({ outputs.getChildFile ("alone.jsonl") })),
                   withoutTimes ({ juce::JSON::toString (ok, true) }));

        // A render below -120 dBFS is marked, as the table marks it.
        const auto silent = render ({ fixture ("song-type1.mid").getFullPathName(), "--track", "Bass", "--start", "0.2", "--end",
                                      "0.9", "--tail", "0", "-o", "silent.wav", "--report",
                                      outputs.getChildFile ("silent.jsonl").getFullPathName() });
        ASSERT_EQ (silent.exitCode, 0) << silent.output;
        const auto silentLines = reportLines (outputs.getChildFile ("silent.jsonl"));
        ASSERT_EQ (silentLines.size(), 1u);
        EXPECT_EQ (silentLines.front()["status"].toString(), "silent");
        // The peak of digital silence is minus infinity, for which JSON has no number.
        EXPECT_TRUE (silentLines.front()["peak_dbfs"].isVoid());

        auto stems = juce::StringArray { fixture ("song-type1.mid").getFullPathName(), "--stems", "--output-dir", "stems",
                                         "--jobs", "4", "--report", outputs.getChildFile ("stems.jsonl").getFullPathName() };
        stems.addArray (settings);
        ASSERT_EQ (render (stems).exitCode, 0);
        const auto stemLines = reportLines (outputs.getChildFile ("stems.jsonl"));
        // One line for the song, though four processes wrote four files.
        ASSERT_EQ (stemLines.size(), 1u);
        juce::StringArray stemFiles;

        for (const auto& output : *stemLines.front()["outputs"].getArray())
        {
            stemFiles.add (juce::File (output["file"].toString()).getFileName());
            EXPECT_EQ (output["sha256"].toString(), sha256sum (juce::File (output["file"].toString())));
        }

        // The names are compared as the report lists them, without sorting, because their order is
        // part of what is tested.
        EXPECT_EQ (stemFiles, juce::StringArray ({ "song-type1-02-Bass.wav", "song-type1-03-Lead.wav", "song-type1-04-Drums.wav",
                                                   "song-type1-05-Strings.wav" }));
    }

    //==============================================================================
    TEST_F (CollectionTest, ThreeSharesRunAtOnceByGnuParallelMakeTheSerialBatch)
    {
        const auto contrib = juce::File (GLOAM_CONTRIB_DIR);
        const auto parallelScript = contrib.getChildFile ("render-shards-parallel");
        const auto slurmScript = contrib.getChildFile ("render-shards.slurm");

        // The Slurm script as sbatch reads it, and both as shellcheck reads them.
        for (const auto& script : { slurmScript, parallelScript })
        {
            SCOPED_TRACE (script.getFileName());
            // bash -n parses a script without running it.
            const auto syntax = runTool ({ "bash", "-n", script.getFullPathName() });
            EXPECT_EQ (syntax.exitCode, 0) << syntax.output;
            const auto lint = runTool ({ "shellcheck", script.getFullPathName() });
            EXPECT_EQ (lint.exitCode, 0) << "shellcheck (Debian's shellcheck, installed by scripts/setup)\n" << lint.output;
        }

        // The newline in the text matters: sbatch takes an option from a line that begins with
        // #SBATCH.
        EXPECT_TRUE (slurmScript.loadFileAsString().contains ("\n#SBATCH --array="));

        // A collection with a name that holds a space, rendered from three directories: the
        // reports name the outputs from there, and must still agree.
        const auto songs = smallSongs ("my songs", { "a.mid", "b.mid", "c.mid", "d.mid", "e.mid", "f.mid", "g.mid" });
        // The eighth song. Eight do not divide by three, so the shares hold three, three and two
        // songs.
        ASSERT_TRUE (fixture ("song-type1.mid").copyFileTo (songs.getChildFile ("song.mid")));
        auto options = quickSettings();
        options.addArray ({ "--jobs", "1" });

        // Each run starts in a directory of its own, so the same relative "wav" leads to a
        // different place in each.
        const auto serial = root.getChildFile ("serial"), shares = root.getChildFile ("shares"), slurm = root.getChildFile ("slurm");

        for (const auto& directory : { serial, shares, slurm })
            ASSERT_TRUE (directory.createDirectory());

        auto serialCommand = juce::StringArray { GLOAM_RENDER_EXECUTABLE, songs.getFullPathName(), "--output-dir", "wav",
                                                 "--report", "serial.jsonl" };
        serialCommand.addArray (options);
        const auto serialRun = runIn (serial, serialCommand);
        ASSERT_EQ (serialRun.exitCode, 0) << serialRun.output;

        // The script's own command, with this machine (":") running three shares at once.
        juce::StringPairArray environment;
        environment.set ("GLOAM2_RENDER", GLOAM_RENDER_EXECUTABLE);
        // In GNU parallel's notation "3/:" is this machine with room for three jobs. The "3" after
        // it is the number of shares.
        auto parallelCommand = juce::StringArray { parallelScript.getFullPathName(), "3/:", "3", "wav", songs.getFullPathName() };
        parallelCommand.addArray (options);
        const auto parallelRun = runIn (shares, parallelCommand, environment);
        ASSERT_EQ (parallelRun.exitCode, 0) << parallelRun.output;

        const auto names = fileNamesIn (serial.getChildFile ("wav"));
        // An ASSERT, as the loop below would compare nothing if the list were empty.
        ASSERT_EQ (names.size(), 8) << names.joinIntoString (", ");
        EXPECT_EQ (fileNamesIn (shares.getChildFile ("wav")), names);

        for (const auto& name : names)
            EXPECT_EQ (bytesOf (shares.getChildFile ("wav").getChildFile (name)), bytesOf (serial.getChildFile ("wav").getChildFile (name)))
                << name;

        const auto shareReports = shares.getChildFile ("reports").findChildFiles (juce::File::findFiles, false, "share-*.jsonl");
        EXPECT_EQ (shareReports.size(), 3);
        const auto serialLines = withoutTimes (linesOf ({ serial.getChildFile ("serial.jsonl") }));
        EXPECT_EQ (serialLines.size(), 8);
        // Put together, the three reports equal the serial one. A song rendered by two shares
        // would add a line, and one that no share took would be missing.
        EXPECT_EQ (withoutTimes (linesOf (shareReports)), serialLines);

        // The Slurm script as a task of an array 11-13 runs it: the array's second task
        // renders share 2 of 3, as the second share above.
        environment.set ("SLURM_ARRAY_TASK_ID", "12");
        // The share is 12 - 11 + 1 = 2 and the number of shares 13 - 11 + 1 = 3, so an array need
        // not count from 1.
        environment.set ("SLURM_ARRAY_TASK_MIN", "11");
        environment.set ("SLURM_ARRAY_TASK_MAX", "13");
        // Run by bash with the array's variables set by hand, so the test does not need Slurm
        // itself.
        auto slurmCommand = juce::StringArray { "bash", slurmScript.getFullPathName(), "wav", songs.getFullPathName() };
        slurmCommand.addArray (options);
        const auto slurmRun = runIn (slurm, slurmCommand, environment);
        ASSERT_EQ (slurmRun.exitCode, 0) << slurmRun.output;
        EXPECT_EQ (withoutTimes (linesOf ({ slurm.getChildFile ("reports/share-2.jsonl") })),
                   withoutTimes (linesOf ({ shares.getChildFile ("reports/share-2.jsonl") })));
        // Share 2 holds b, e and song, at indexes 1, 4 and 7. As many WAV files as lines in the
        // report shows that this task rendered its own share and no more.
        EXPECT_EQ (slurm.getChildFile ("wav").getNumberOfChildFiles (juce::File::findFiles),
                   (int) reportLines (shares.getChildFile ("reports/share-2.jsonl")).size());
    }

    //==============================================================================
    TEST_F (CollectionTest, BadSharesAndReportPathsAreRefusedBeforeAnythingRenders)
    {
        const auto songs = smallSongs ("songs", { "a.mid", "b.mid" });
        // A plain file that a case below uses as if it were a directory, for which the system's
        // own error is "Not a directory".
        const auto notADirectory = inputs.getChildFile ("file");
        ASSERT_TRUE (notADirectory.replaceWithText ("a file"));
        const auto earlierReport = outputs.getChildFile ("earlier.jsonl");

        struct Case
        {
            const char* what;
            juce::StringArray arguments;
            // A part of the output to look for, so a case can leave out wording that it does not
            // pin down, such as the system's reason after a colon.
            juce::String message;
        };

        // Each in a batch into wav/, but for -o, and with a report of its own where it names none.
        const auto batch = [&songs] (juce::StringArray more)
        {
            juce::StringArray arguments { songs.getFullPathName(), "--output-dir", "wav" };
            arguments.addArray (more);
            return arguments;
        };

        const auto reportAt = [&batch] (const juce::String& path) { return batch ({ "--report", path }); };
        // In /proc/self the directory exists, but Linux lets nobody create a file there, so the
        // attempt to make the report is what fails. The report at wav/b.wav collides with the file
        // that b.mid would be rendered to.
        const Case cases[] {
            { "share 0", batch ({ "--shard", "0/3" }), "--shard needs K from 1 to 3 (shares count from 1), not \"0/3\"" },
            { "a share past the last", batch ({ "--shard", "4/3" }), "--shard needs K from 1 to 3 (shares count from 1), not \"4/3\"" },
            { "no shares", batch ({ "--shard", "1/0" }), "--shard needs from 1 to 1000000 shares, not \"1/0\"" },
            { "words", batch ({ "--shard", "a/b" }), "--shard needs K/N, share K of N shares (e.g. 2/8), not \"a/b\"" },
            { "one number", batch ({ "--shard", "3" }), "--shard needs K/N, share K of N shares (e.g. 2/8), not \"3\"" },
            { "-o with a share", { songs.getChildFile ("a.mid").getFullPathName(), "--shard", "1/2", "-o", "wav/a.wav" },
              "--shard renders its share of a batch into --output-dir as NAME.wav; -o names a single file" },
            { "a report that is a directory", reportAt (inputs.getFullPathName()), "is a directory; it needs a file name" },
            { "a report in a directory that does not exist", reportAt (inputs.getChildFile ("none/r.jsonl").getFullPathName()),
              "cannot write the report " + inputs.getChildFile ("none/r.jsonl").getFullPathName() + ": the directory" },
            { "a report under a file", reportAt (notADirectory.getChildFile ("r.jsonl").getFullPathName()), ": Not a directory" },
            { "a report where no file can be made", reportAt ("/proc/self/report.jsonl"),
              "cannot write the report /proc/self/report.jsonl: " },
            { "a report that is an input", reportAt (songs.getChildFile ("a.mid").getFullPathName()), "it is one of the inputs" },
            { "a report that is an output", reportAt (outputs.getChildFile ("wav/b.wav").getFullPathName()),
              "the render writes " + outputs.getChildFile ("wav/b.wav").getFullPathName() + " there" },
            { "a song alone with a report that is a directory",
              { songs.getChildFile ("a.mid").getFullPathName(), "-o", "wav/a.wav", "--report", inputs.getFullPathName() },
              "is a directory; it needs a file name" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Written anew for each case, so that damage done in one does not show up in the next.
            // The "\n" argument keeps JUCE from writing "\r\n", which would not match the text
            // expected below.
            ASSERT_TRUE (earlierReport.replaceWithText ("{}\n", false, false, "\n"));
            auto arguments = c.arguments;

            // A case with a report path of its own keeps it. The others are pointed at the earlier
            // report, which a refused run must not have emptied or replaced.
            if (! arguments.contains ("--report"))
                arguments.addArray ({ "--report", earlierReport.getFullPathName() });

            arguments.addArray (quickSettings());
            const auto result = render (arguments);

            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << result.output;
            EXPECT_FALSE (result.output.contains ("files:") || result.output.contains ("Rendered")) << "nothing may start";
            // The count is 0 as well when wav was not created at all, so a refused run may or may
            // not have made the directory.
            EXPECT_EQ (outputs.getChildFile ("wav").getNumberOfChildFiles (juce::File::findFiles), 0);
            EXPECT_EQ (earlierReport.loadFileAsString(), "{}\n") << "another report is left as it was";
        }
    }
}
