// Batches: several MIDI files (or a directory) in one command, rendered in parallel.

#include "RenderToolTest.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
    // Encodes the whole file as text, so that a test can compare two files byte for byte with one
    // EXPECT_EQ. The result of the load is not looked at: a file that cannot be read gives an
    // empty block, and two such files compare equal. Check the exit code or readWav() first.
    juce::String bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block.toBase64Encoding();
    }

    // Adds to the shared fixture a directory of songs made afresh for the test that asks for it,
    // and a way to read one line of the tool's closing table. Inputs go under inputs, and the
    // tests look for what the tool writes under outputs.
    class BatchTest : public RenderToolTest
    {
    protected:
        /** A directory of MIDI files: the test song twice (under two names) and the two phrases. */
        juce::File songDirectory()
        {
            // The names try the choice of files as well: .mid, .MID and .midi must be taken and
            // notes.txt left out. The tests that render this directory therefore count 4 files,
            // not 5; another song here changes the totals they expect, and songFiles too.
            const auto directory = inputs.getChildFile ("songs");
            EXPECT_TRUE (directory.createDirectory());
            EXPECT_TRUE (fixture ("song-type1.mid").copyFileTo (directory.getChildFile ("song.mid")));
            EXPECT_TRUE (fixture ("song-type1.mid").copyFileTo (directory.getChildFile ("song-again.MID")));
            EXPECT_TRUE (fixture ("phrase-type0.mid").copyFileTo (directory.getChildFile ("phrase0.mid")));
            EXPECT_TRUE (fixture ("phrase-type1.mid").copyFileTo (directory.getChildFile ("phrase1.midi")));
            EXPECT_TRUE (directory.getChildFile ("notes.txt").replaceWithText ("not a MIDI file, and not taken for one"));
            return directory;
        }

        /** The closing table's line for a file. */
        static juce::String rowOf (const ToolResult& result, const juce::String& name)
        {
            // The space after the name makes the whole name match, not just the start of a longer
            // one. Without such a line the result is an empty string, so that a check for a text
            // in the row fails and the test goes on.
            for (const auto& line : juce::StringArray::fromLines (result.output))
                if (line.startsWith (name + " "))
                    return line;

            return {};
        }
    };

    /** The files of songDirectory() and the outputs a batch of it writes. */
    struct SongFile
    {
        // input is the name as the closing table shows it, output the name of the file in the
        // output directory: the extension is replaced whatever its spelling, so song-again.MID
        // becomes song-again.wav.
        const char *input, *output;
    };

    const SongFile songFiles[] { { "phrase0.mid", "phrase0.wav" }, { "phrase1.midi", "phrase1.wav" },
                                 { "song.mid", "song.wav" }, { "song-again.MID", "song-again.wav" } };

    // Renders the same directory with one job and with four, into jobs1 and jobs4, then compares
    // the two sets file by file, and one song with a render of it alone. The seed and the tail
    // must be the same in each command, or the bytes could not be compared.
    TEST_F (BatchTest, EachFileIsTheSameWhateverJobsIsAndAsWhenRenderedAlone)
    {
        const auto directory = songDirectory();

        for (const auto* jobs : { "1", "4" })
        {
            SCOPED_TRACE (juce::String ("--jobs ") + jobs);
            // The output directory is given as a relative name, jobs1 or jobs4, and is looked for
            // under outputs below.
            const auto result = render ({ directory.getFullPathName(), "--output-dir", juce::String ("jobs") + jobs, "--jobs",
                                          jobs, "--seed", "7", "--tail", "0.3" });
            ASSERT_EQ (result.exitCode, 0) << result.output;

            // The closing table: every file with its figures and its result.
            for (const auto& file : songFiles)
            {
                // Only the shape of the row is checked, not its figures.
                const auto row = rowOf (result, file.input);
                EXPECT_TRUE (row.contains (" s ") && row.endsWith ("x  ok")) << file.input << "\n" << result.output;
            }

            EXPECT_TRUE (result.output.contains ("4 files: 4 written, 0 failed")) << result.output;
            // Exactly four: a temporary file left behind or an output for notes.txt would make it
            // more.
            EXPECT_EQ (outputs.getChildFile (juce::String ("jobs") + jobs).getNumberOfChildFiles (juce::File::findFiles), 4);
        }

        for (const auto& file : songFiles)
        {
            SCOPED_TRACE (file.output);
            const auto one = outputs.getChildFile ("jobs1").getChildFile (file.output);
            const auto four = outputs.getChildFile ("jobs4").getChildFile (file.output);
            // Ends the test if the first file is no valid WAV, as two missing files would pass the
            // comparison that follows.
            ASSERT_TRUE (readWav (one).valid);
            EXPECT_EQ (bytesOf (one), bytesOf (four));
        }

        // A file of the batch is exactly what a render of that file alone writes.
        const auto alone = render ({ directory.getChildFile ("song.mid").getFullPathName(), "-o", "alone.wav", "--seed", "7",
                                     "--tail", "0.3" });
        ASSERT_EQ (alone.exitCode, 0) << alone.output;
        EXPECT_EQ (bytesOf (outputs.getChildFile ("alone.wav")), bytesOf (outputs.getChildFile ("jobs4/song.wav")));
        // The same song under two names in one batch: neither the name nor the place in the batch
        // may change a byte of the output.
        EXPECT_EQ (bytesOf (outputs.getChildFile ("jobs1/song.wav")), bytesOf (outputs.getChildFile ("jobs1/song-again.wav")));
    }

    // Each case renders the four good songs and a broken one. In the first only the broken file
    // fails, with 1, and the batch ends with 1. In the second the broken file still fails with 1
    // but the others fail with 2 for want of a plug-in, so the batch ends with 2.
    TEST_F (BatchTest, AFileThatFailsFailsAloneAndTheExitCodeIsTheWorstOfAll)
    {
        const auto directory = songDirectory();
        // Starts with the four letters of a real MIDI header, so a look at those alone would not
        // turn it down.
        ASSERT_TRUE (directory.getChildFile ("broken.mid").replaceWithText ("MThd but not really"));
        // A directory with the name of a VST3 bundle and nothing in it, so that there is a path to
        // give but no plug-in to load.
        const auto fakeBundle = inputs.getChildFile ("Fake.vst3");
        ASSERT_TRUE (fakeBundle.createDirectory());

        struct Case
        {
            const char* what;
            juce::StringArray extra;
            // exitCode also names the output directory of the case ("1", "2"), so two cases with
            // the same code would write into one directory and upset the count of files. written
            // is out of five: the four songs and broken.mid.
            int exitCode, written;
            juce::String brokenResult, othersResult;
        };

        const Case cases[] {
            { "a broken file among good ones", {}, 1, 4, "failed (exit 1): cannot read broken.mid: not a standard MIDI file", "ok" },
            { "a plug-in that cannot be loaded", { "--plugin", fakeBundle.getFullPathName() }, 2, 0,
              "failed (exit 1): cannot read broken.mid", "failed (exit 2): no VST3 plug-in could be loaded" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto outputDirectory = outputs.getChildFile (juce::String (c.exitCode));
            juce::StringArray arguments { directory.getFullPathName(), "--output-dir", outputDirectory.getFullPathName(),
                                          "--jobs", "3", "--tail", "0" };
            arguments.addArray (c.extra);
            const auto result = render (arguments);

            EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
            EXPECT_TRUE (rowOf (result, "broken.mid").contains (c.brokenResult)) << result.output;
            EXPECT_TRUE (rowOf (result, "song.mid").endsWith (c.othersResult)
                         || rowOf (result, "song.mid").contains (c.othersResult)) << result.output;
            EXPECT_TRUE (result.output.contains ("5 files: " + juce::String (c.written) + " written")) << result.output;
            // Directories are counted too, so anything left beside the finished files shows,
            // whether it is a partial output or a temporary directory.
            EXPECT_EQ (outputDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), c.written)
                << "only complete files are left";
        }
    }

    // Each case must end with exit code 1, its own message and no output. The names of stems come
    // from the tracks inside the songs, so a clash between them can only be found by reading the
    // songs before the first render.
    TEST_F (BatchTest, OutputsThatWouldCollideAreRefusedBeforeAnythingRenders)
    {
        // The same file name in two directories: with one output directory both would become
        // x/song.wav.
        const auto first = inputs.getChildFile ("a/song.mid");
        const auto second = inputs.getChildFile ("b/song.mid");
        ASSERT_TRUE (first.getParentDirectory().createDirectory() && second.getParentDirectory().createDirectory());
        ASSERT_TRUE (fixture ("phrase-type1.mid").copyFileTo (first) && fixture ("phrase-type1.mid").copyFileTo (second));
        const auto empty = inputs.getChildFile ("empty");
        ASSERT_TRUE (empty.createDirectory());

        // Stems of two songs that name the same file: s.mid's track 1 is "x-01", and
        // s-01-x.mid's track 1 has no name. Both write s-01-x-01.wav.
        const auto named = inputs.getChildFile ("s.mid"), unnamed = inputs.getChildFile ("s-01-x.mid");
        writeSongWithTracks (named, { "x-01" });
        writeSongWithTracks (unnamed, { "" });

        // Names that only case tells apart are one file on vfat, exFAT or a casefolded ext4.
        const juce::String capitalE = juce::String::fromUTF8 ("\xc3\x89t\xc3\xa9"), smallE = juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9");
        // The cases below pick these by index: 0 and 1 differ in the case of plain letters, 2 and
        // 3 in that of an accented one. Keep the pairs in this order, with one file of each pair
        // in a/ and the other in b/.
        const juce::File byCase[] { inputs.getChildFile ("a/Song.mid"), inputs.getChildFile ("b/SONG.mid"),
                                    inputs.getChildFile ("a/" + capitalE + ".mid"), inputs.getChildFile ("b/" + smallE + ".mid") };

        for (const auto& file : byCase)
            ASSERT_TRUE (fixture ("phrase-type1.mid").copyFileTo (file));

        struct Case
        {
            const char* what;
            juce::StringArray arguments;
            // A part of the expected output, not all of it. Where it holds a full path, it also
            // fixes which of the two files is named second.
            juce::String message;
        };

        const Case cases[] {
            { "two files of the same name", { first.getFullPathName(), second.getFullPathName(), "--output-dir", "x" },
              "would both be written to" },
            { "stems of two songs that name the same file",
              { named.getFullPathName(), unnamed.getFullPathName(), "--stems", "--output-dir", "x" },
              "s.mid (track 1) and " + unnamed.getFullPathName() + " (track 1) would both be written to" },
            { "names that differ only in case", { byCase[0].getFullPathName(), byCase[1].getFullPathName(), "--output-dir", "x" },
              "Song.wav and " + outputs.getChildFile ("x/SONG.wav").getFullPathName() + ", which a file system that ignores case" },
            { "names that differ only in the case of an accented letter",
              { byCase[2].getFullPathName(), byCase[3].getFullPathName(), "--output-dir", "x" },
              smallE + ".wav, which a file system that ignores case (vfat, exFAT, ext4 with casefold) takes for one file" },
            { "stems that differ only in case", { byCase[0].getFullPathName(), byCase[1].getFullPathName(), "--stems", "--output-dir", "x" },
              "SONG-02.wav, which a file system that ignores case" },
            { "a directory without MIDI files", { empty.getFullPathName(), "--output-dir", "x" }, "holds no MIDI files" },
            { "-o for several files", { first.getFullPathName(), second.getFullPathName(), "-o", "x.wav" },
              "-o takes only one MIDI file" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto result = render (c.arguments);
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << result.output;
            EXPECT_FALSE (result.output.contains ("files:")) << "nothing may start";
            // The cases share the directory x, so a file written by one would make the later ones
            // fail as well. A directory that was never made counts as empty.
            EXPECT_FALSE (outputs.getChildFile ("x").getNumberOfChildFiles (juce::File::findFiles) > 0);
        }
    }

    TEST_F (BatchTest, ProgressCountsTheFilesDoneAndTheOverallPercentage)
    {
        // Three files of about a second's work each, one at a time: progress shows once the
        // batch has taken a second.
        const auto copy = inputs.getChildFile ("phrase-copy.mid");
        ASSERT_TRUE (fixture ("phrase-type0.mid").copyFileTo (copy));
        // The high sample rate and the tail of five seconds are there to make the work long enough
        // for progress to be reported. A machine or renderer so fast that the batch ends sooner
        // would leave no report, and the last check would fail.
        const auto result = render ({ fixture ("phrase-type0.mid").getFullPathName(), fixture ("phrase-type1.mid").getFullPathName(),
                                      copy.getFullPathName(), "--output-dir", "progress", "--jobs", "1", "--sample-rate",
                                      "384000", "--tail", "5" });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // lastPercent starts below any percentage, so the first report passes even at 0.
        int reports = 0, lastPercent = -1;

        for (const auto& line : juce::StringArray::fromLines (result.output))
        {
            if (! line.startsWith ("batch: "))
                continue;

            ++reports;
            EXPECT_TRUE (line.contains (" of 3 files done, ")) << line;
            // Takes what follows the last comma and reads the digits it starts with: "40%" gives
            // 40. Text without a number gives 0, which fails the next check once a higher figure
            // has been seen.
            const auto percent = line.fromLastOccurrenceOf (", ", false, false).getIntValue();
            // Two reports may show the same percentage, but it may never go back.
            EXPECT_GE (percent, lastPercent) << line;
            EXPECT_LE (percent, 100) << line;
            lastPercent = percent;
        }

        // Without this the test would pass on an output with no progress lines at all, as the loop
        // would have checked nothing.
        EXPECT_GT (reports, 0) << result.output;
    }

    // For each signal a shell starts a batch in the background, waits up to a minute (600 times
    // 0.1 s) for a file with "partial" in its name, sends the signal and prints the exit status.
    // It then waits half a second before it lists the directory, to give the other processes time
    // to end. Core dumps are turned off because SIGQUIT and SIGXCPU make them by default.
    TEST_F (BatchTest, ASignalStopsEveryProcessOfTheBatchAndLeavesNoFile)
    {
        const auto directory = songDirectory();

        // Every signal that would end the program, as a terminal, a user, a timer or a
        // limit sends it.
        for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGRTMIN + 1 })
        {
            SCOPED_TRACE (juce::String (strsignal (signalNumber)));
            // Renders of minutes each, stopped once their temporary files exist. Started
            // with every signal at its default: a shell starts a job in the background with
            // SIGINT and SIGQUIT ignored, and an ignored signal stays ignored.
            const auto script = juce::String ("ulimit -c 0\n"
                                              "env --default-signal \"$0\" \"$1\" --output-dir \"$2\" --jobs 2 --preset 5 --tail 600 & pid=$!\n"
                                              "for i in $(seq 1 600); do\n"
                                              "  ls \"$2\" 2>/dev/null | grep -q partial && break; sleep 0.1\n"
                                              "done\n"
                                              "kill -") + juce::String (signalNumber) + " $pid\nwait $pid\necho \"status $?\"\nsleep 0.5\nls \"$2\"\n";
            // A directory for each signal, so that the wait for a partial file cannot be met by
            // one from an earlier round.
            const auto batchOutputs = outputs.getChildFile (juce::String (signalNumber));
            // What follows the script becomes its $0, $1 and $2. The paths are thus never part of
            // the script's text and need no escaping.
            const auto result = runTool ({ "sh", "-c", script, GLOAM_RENDER_EXECUTABLE, directory.getFullPathName(),
                                           batchOutputs.getFullPathName() }, {}, 120000);

            EXPECT_TRUE (result.output.contains ("gloam2-render: interrupted; files not finished were not written")) << result.output;
            // The shell reports a process ended by a signal as 128 plus its number: SIGINT, 2,
            // gives 130 and SIGTERM, 15, gives 143.
            EXPECT_TRUE (result.output.contains ("status " + juce::String (128 + signalNumber))) << result.output;
            EXPECT_EQ (batchOutputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
                << "the processes of the batch are gone, and their temporary files with them\n" << result.output;
        }
    }

    /** The processes whose command line holds text (a zombie has none). */
    std::vector<pid_t> processesMentioning (const juce::String& text)
    {
        std::vector<pid_t> found;
        // Errors go into this variable instead of being thrown. One that stops the listing ends
        // the loop, and what was found until then is returned.
        std::error_code error;

        for (std::filesystem::directory_iterator entry ("/proc", error), end; ! error && entry != end; entry.increment (error))
        {
            const auto name = entry->path().filename().native();

            // Under /proc only the directories named by a number are processes. The check also
            // keeps names such as "self" from std::stol, which would throw on them.
            if (name.empty() || ! std::all_of (name.begin(), name.end(), [] (char c) { return c >= '0' && c <= '9'; }))
                continue;

            const auto pid = (pid_t) std::stol (name);

            // Leaves out the test program itself, as ProcessesEndedOnExit kills whatever is
            // returned here.
            if (pid == getpid())
                continue;

            // Read by hand: the process may end while it is read.
            std::string commandLine;
            const auto descriptor = open ((entry->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);

            if (descriptor < 0)
                continue;

            char chunk[4096];

            // Reads until nothing more comes, since a command line can be longer than one chunk.
            // An error ends the loop as the end of the file does, and what was read is still
            // searched.
            for (ssize_t count; (count = read (descriptor, chunk, sizeof (chunk))) > 0;)
                commandLine.append (chunk, (size_t) count);

            close (descriptor);
            // The kernel separates the arguments by null characters. With spaces in their place, a
            // text that spans two arguments can be found too.
            std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');

            // A plain search for a part of the line, so an empty text would match every process
            // whose command line was read. Give a text that only the wanted processes hold, such
            // as the path of the test's own directory.
            if (commandLine.find (text.toStdString()) != std::string::npos)
                found.push_back ((pid_t) pid);
        }

        return found;
    }

    /** Waits, up to a minute, for done() (checked every 0.1 s): long enough for the
        slowest machine, reached only when something is wrong. */
    bool eventually (const std::function<bool()>& done)
    {
        for (int i = 0; i < 600; ++i)
        {
            if (done())
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        // One last look after the final sleep, so that the last 0.1 s of waiting counts as well.
        return done();
    }

    /** Kills, when it goes, every process whose command line holds text, and waits until
        they are gone: a test that fails leaves none of them running. */
    struct ProcessesEndedOnExit
    {
        ~ProcessesEndedOnExit()
        {
            // A process of the list may have ended by itself in the meantime; kill() then fails,
            // which does no harm to the aim, so its result is not looked at.
            for (const auto pid : processesMentioning (text))
                kill (pid, SIGKILL);

            eventually ([this] { return processesMentioning (text).empty(); });
        }

        // Decides what is killed, so it must be narrow: the test below gives its own root
        // directory.
        juce::String text;
    };

    TEST_F (BatchTest, ABatchKilledOutrightTakesItsProcessesAndTheirFilesWithIt)
    {
        // The batch's processes are not this test's children: they are known by their
        // command lines, which name this test's own directory.
        const ProcessesEndedOnExit whateverHappens { root.getFullPathName() };
        // Looks through /proc anew at each call, so that eventually() sees the processes
        // disappear.
        const auto batchProcesses = [this] { return processesMentioning (root.getFullPathName()); };

        const auto directory = songDirectory();
        const auto batchOutputs = outputs.getChildFile ("killed");

        // As the OOM killer or "timeout -s KILL" ends it: no handler runs in the batch.
        const juce::String script ("\"$0\" \"$1\" --output-dir \"$2\" --jobs 2 --preset 5 --tail 600 & pid=$!\n"
                                   "for i in $(seq 1 600); do\n"
                                   "  ls \"$2\" 2>/dev/null | grep -q partial && echo writing && break; sleep 0.1\n"
                                   "done\n"
                                   "kill -KILL $pid\nwait $pid\necho \"status $?\"\n");
        const auto result = runTool ({ "sh", "-c", script, GLOAM_RENDER_EXECUTABLE, directory.getFullPathName(),
                                       batchOutputs.getFullPathName() }, {}, 120000);
        // The script prints this only once it has seen a partial file. Otherwise a batch killed
        // before it wrote anything would pass the checks for leftover files without showing
        // anything.
        EXPECT_TRUE (result.output.contains ("writing")) << "killed while its processes write\n" << result.output;
        EXPECT_TRUE (result.output.contains ("status " + juce::String (128 + SIGKILL))) << result.output;

        // The signal goes to the batch process alone, and the shell waits for that one only. The
        // others end in their own time, hence the wait here and not a single check.
        EXPECT_TRUE (eventually ([&] { return batchProcesses().empty(); })) << "the batch's processes went on without it";
        EXPECT_TRUE (eventually ([&] { return batchOutputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0; }))
            << "their temporary files went with them";
    }

    // What comes through a pipe can be read only once, so a renderer that opened its input a
    // second time, say for each stem, would find nothing there or wait for ever. The cases go
    // through standard input and a named pipe, as whole songs and as stems.
    TEST_F (BatchTest, StandardInputAndPipesAreReadOnceAndRenderLikeFiles)
    {
        const auto song = fixture ("song-type1.mid").getFullPathName();
        // The reference for the last check: the same song read from its file, with the seed and
        // the tail that the scripts use.
        const auto alone = render ({ song, "-o", "alone.wav", "--seed", "7", "--tail", "0.3" });
        ASSERT_EQ (alone.exitCode, 0) << alone.output;

        const auto pipe = inputs.getChildFile ("piped.mid");
        // Must succeed before the cases run: without the pipe, the shell's "cat" would create an
        // ordinary file of that name and the last case would no longer test a pipe.
        ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

        struct Case
        {
            const char* what;
            const char* script;   // $0 the renderer, $1 the song, $2 another file, $3 the outputs, $4 the named pipe
            const char* directory;
            // Every name expected in the directory, in sorted order, as the list is compared with
            // a sorted one.
            juce::StringArray written;
        };

        // An output is named after its input's path, so /dev/stdin gives stdin.wav. In the last
        // case "cat" runs in the background because opening a named pipe for writing waits until
        // someone opens it for reading.
        const Case cases[] {
            { "/dev/stdin, a pipe, in a batch", "cat \"$1\" | \"$0\" /dev/stdin \"$2\" --output-dir \"$3\" --seed 7 --tail 0.3",
              "stdin", { "phrase-type0.wav", "stdin.wav" } },
            { "/dev/stdin in a batch of stems", "cat \"$1\" | \"$0\" /dev/stdin \"$2\" --stems --output-dir \"$3\" --seed 7 --tail 0.3",
              "stdin-stems", { "phrase-type0-01.wav", "stdin-02-Bass.wav", "stdin-03-Lead.wav", "stdin-04-Drums.wav", "stdin-05-Strings.wav" } },
            { "a named pipe in a batch of stems", "cat \"$1\" > \"$4\" & \"$0\" \"$4\" \"$2\" --stems --output-dir \"$3\" --seed 7 --tail 0.3",
              "pipe-stems", { "phrase-type0-01.wav", "piped-02-Bass.wav", "piped-03-Lead.wav", "piped-04-Drums.wav", "piped-05-Strings.wav" } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto batchOutputs = outputs.getChildFile (c.directory);
            const auto result = runTool ({ "sh", "-c", c.script, GLOAM_RENDER_EXECUTABLE, song,
                                           fixture ("phrase-type0.mid").getFullPathName(), batchOutputs.getFullPathName(),
                                           pipe.getFullPathName() }, {}, 120000);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            // Counts songs, not outputs: with --stems these two songs give five files.
            EXPECT_TRUE (result.output.contains ("2 files: 2 written, 0 failed")) << result.output;

            juce::StringArray found;

            for (const auto& file : batchOutputs.findChildFiles (juce::File::findFilesAndDirectories, false))
                found.add (file.getFileName());

            // The order in which a directory is listed is not fixed, so the names are sorted
            // before the comparison, with case taken into account.
            found.sort (false);
            EXPECT_EQ (found, c.written);

            for (const auto& name : c.written)
                EXPECT_TRUE (readWav (batchOutputs.getChildFile (name)).valid) << name;
        }

        EXPECT_EQ (bytesOf (outputs.getChildFile ("stdin/stdin.wav")), bytesOf (outputs.getChildFile ("alone.wav")))
            << "what comes through standard input renders as the file itself";
    }
}
