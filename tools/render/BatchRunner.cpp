/*
 * Runs the jobs of a batch as child processes of this same program and gathers what they tell.
 * runBatch sets aside files whose outputs are complete, makes a job for each other song or stem
 * and hands them to runJobs, which keeps a limited number running and polls two pipes for each.
 * Lines on standard output are reports, written by the BatchItemReport functions and parsed by
 * Batch::handleReport, so both sides must change together. Once both pipes close, the exit status
 * is collected and a callback merges the outcomes of a file into one row for the table and the
 * report.
 */
#include "BatchRunner.h"

#include "CompleteOutput.h"
#include "FileNames.h"
#include "OutputFile.h"
#include "WholeFile.h"
#include "Interruption.h"
#include "MidiSong.h"
#include "ProgressLine.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    /** One job of the batch and the process that runs it. */
    struct Item
    {
        // Points into the caller's files, which must stay in place while the jobs run.
        const BatchFile* file = nullptr;
        BatchJob job;
        juce::String name;                 // the file's name, for messages
        pid_t pid = -1;
        // What Interruption::stopOnSignal returned for the process; collect gives it back.
        int interruptionSlot = -1;
        // The ends the batch reads from, set to -1 when closed. Both at -1 on a started item tells
        // runJobs to collect it.
        int reportPipe = -1, messagePipe = -1;
        // The start of a line whose end has not arrived yet, kept between calls of drain.
        std::string reportPending, messagePending;
        double fraction = 0.0;
        // An item whose process could not be started is finished without ever being started, so
        // "running" means started and not finished.
        bool started = false, finished = false;
        juce::String lastMessage;          // its last line on standard error
        JobOutcome outcome;
    };

    /** The shortest text that reads back as value, in any locale. */
    std::string exactText (double value)
    {
        // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308.
        // to_chars writes no terminating zero, so the string is built from the end pointer.
        char text[32];
        const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
        return std::string (text, end);
    }

    // The inverse of exactText, equally independent of the locale. Text that is not a number
    // leaves 0.0.
    double exactValue (const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        double value = 0.0;
        std::from_chars (utf8.data(), utf8.data() + utf8.size(), value);
        return value;
    }

    // Takes off the prefix the processes put before their messages, so that handleMessage can add
    // it once, in front of the file's name.
    juce::String withoutProgramName (const juce::String& line)
    {
        return line.startsWith ("gloam2-render: ") ? line.fromFirstOccurrenceOf ("gloam2-render: ", false, false) : line;
    }

    // Finishes the item without marking it started: runJobs then neither polls nor waits for it
    // and passes the outcome on right after start returns.
    void failToStart (Item& item, int error)
    {
        item.finished = true;
        item.outcome.exitCode = exitBadInput;
        item.outcome.reason = "cannot start a process: " + juce::String (std::strerror (error));
    }

    /** A file in memory holding what the batch read of a file, for its process to read
        as its standard input: /dev/stdin there is a regular file of the right size. */
    int contentDescriptor (const juce::MemoryBlock& content)
    {
        const auto descriptor = memfd_create ("gloam2-render-midi-file", MFD_CLOEXEC);

        if (descriptor < 0)
            return -1;

        const auto* bytes = static_cast<const char*> (content.getData());

        // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
        // content skips the loop and gives an empty file.
        for (size_t done = 0; done < content.getSize();)
        {
            const auto count = write (descriptor, bytes + done, content.getSize() - done);

            if (count < 0 && errno == EINTR)
                continue;

            // A count of 0 sets no errno, so EIO stands in for it. The error is saved because
            // close may overwrite errno, which start reads for its message.
            if (count <= 0)
            {
                const auto error = count < 0 ? errno : EIO;
                close (descriptor);
                errno = error;
                return -1;
            }

            done += (size_t) count;
        }

        // The offset is left at the end of the content. On Linux, opening /dev/stdin starts again
        // at 0, whereas reading the inherited descriptor directly would go on from the end.
        return descriptor;
    }

    /** Starts the process of item. Called from the main thread only: the processes' tie
        to the batch (PR_SET_PDEATHSIG) follows the thread that started them. */
    void start (Item& item, const std::vector<std::string>& arguments)
    {
        int reports[2], messages[2];

        // Close-on-exec keeps these ends out of the other processes. If another one held a copy of
        // a write end, this pipe would not reach its end until that process had gone too.
        if (pipe2 (reports, O_CLOEXEC) != 0)
            return failToStart (item, errno);

        if (pipe2 (messages, O_CLOEXEC) != 0)
        {
            const auto error = errno;
            close (reports[0]);
            close (reports[1]);
            return failToStart (item, error);
        }

        const auto standardInput = item.file->readByBatch ? contentDescriptor (item.file->content) : -1;

        if (item.file->readByBatch && standardInput < 0)
        {
            const auto error = errno;

            for (const auto descriptor : { reports[0], reports[1], messages[0], messages[1] })
                close (descriptor);

            return failToStart (item, error);
        }

        // The batch's own arguments come first and those passed on from the command line last. The
        // process id tells the new process which batch it belongs to.
        std::vector<std::string> argumentText { "gloam2-render", "--batch-item", item.file->path.native(),
                                                "--batch-parent", std::to_string (getpid()) };

        if (item.file->readByBatch)
            argumentText.push_back ("--batch-item-from-stdin");

        if (item.job.stemTrack > 0)
            argumentText.insert (argumentText.end(), { "--batch-stem", std::to_string (item.job.stemTrack) });

        argumentText.insert (argumentText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;

        // argv points into the strings of argumentText, so nothing may be added to that vector
        // from here until the process has been spawned.
        for (auto& text : argumentText)
            argv.push_back (text.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The duplicates made by dup2 do not carry the close-on-exec flag, so these survive the
        // exec while the originals close.
        posix_spawn_file_actions_adddup2 (&actions, reports[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, messages[1], STDERR_FILENO);

        // Without content of its own the process gets /dev/null, so it cannot consume the standard
        // input of the batch.
        if (standardInput >= 0)
            posix_spawn_file_actions_adddup2 (&actions, standardInput, STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        // No signal may fall between the start and the registration that passes it on.
        const auto handled = Interruption::handledSignals();
        sigset_t previous, none;
        sigemptyset (&none);
        pthread_sigmask (SIG_BLOCK, &handled, &previous);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        // The new process would otherwise inherit the mask set just above and keep those signals
        // blocked; it starts with an empty mask instead.
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setsigmask (&attributes, &none);

        // /proc/self/exe is the running program itself, whatever PATH or the working directory
        // say. argv[0] is just the name it sees.
        const auto error = posix_spawn (&item.pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);

        if (error == 0)
            item.interruptionSlot = Interruption::stopOnSignal (item.pid);

        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        // The batch must give up its own copies of the write ends, or its reads would never see
        // the end of the pipes and the item would never be collected.
        close (reports[1]);
        close (messages[1]);

        if (standardInput >= 0)
            close (standardInput);

        // Checked after the clean-up above, which both outcomes need; what remains to close here
        // are the two read ends.
        if (error != 0)
        {
            close (reports[0]);
            close (messages[0]);
            return failToStart (item, error);
        }

        item.started = true;
        item.outcome.startMs = juce::Time::getMillisecondCounterHiRes();
        item.reportPipe = reports[0];
        item.messagePipe = messages[0];
    }

    /** Everything the processes report, as it arrives. */
    class Batch
    {
    public:
        Batch (std::vector<Item>& itemsToRun, bool quietToUse, ProcessVoice voiceToUse)
            : items (itemsToRun), quiet (quietToUse), voice (voiceToUse), progress (! quietToUse) {}

        // The first word of a line selects its meaning and the rest is its value. A line with an
        // unknown word is ignored.
        void handleReport (Item& item, const juce::String& line)
        {
            const auto word = line.upToFirstOccurrenceOf (" ", false, false);
            const auto rest = line.fromFirstOccurrenceOf (" ", false, false);

            if (word == "progress")
            {
                // The clamp keeps a stray value from pushing the total in showProgress beyond its
                // range.
                item.fraction = juce::jlimit (0.0, 1.0, rest.getDoubleValue());
            }
            else if (word == "notice")
            {
                // Each file's own: it names the file and what it holds.
                if (! quiet)
                    say (voice == ProcessVoice::stemsOfOneSong ? "note: " + rest : "gloam2-render: note: " + rest);
            }
            else if (word == "result")
            {
                // The values come in the order BatchItemReport::result writes them: "result 12.5
                // 0.5 0.1 30 240 -3 2" gives seven, with 240 as the number of notes and -3 and 2
                // as the lowest and highest gain.
                const auto values = juce::StringArray::fromTokens (rest, " ", "");

                // A line with fewer than five values changes nothing, and hasResult stays as it
                // was.
                if (values.size() >= 5)
                {
                    auto& statistics = item.outcome.statistics;
                    item.outcome.hasResult = true;
                    statistics.durationSeconds = exactValue (values[0]);
                    statistics.peak = exactValue (values[1]);
                    statistics.rms = exactValue (values[2]);
                    statistics.speed = exactValue (values[3]);
                    item.outcome.numNotes = values[4].getIntValue();
                }

                if (values.size() >= 7)
                {
                    item.outcome.lowestGainDecibels = exactValue (values[5]);
                    item.outcome.highestGainDecibels = exactValue (values[6]);
                }
            }
            else if (word == "failure")
            {
                // Drops the exit code in front of the message, since collect takes the code from
                // the process's status. A reason set here takes precedence there over the last
                // message.
                item.outcome.reason = rest.fromFirstOccurrenceOf (" ", false, false);
            }
            else if (word == "output")
            {
                // The hash comes first because a file name may contain spaces: everything after
                // the first space is the name. A lone "-" means that no hash was made.
                const auto hash = rest.upToFirstOccurrenceOf (" ", false, false);
                item.outcome.outputs.push_back ({ rest.fromFirstOccurrenceOf (" ", false, false),
                                                  hash == "-" ? std::optional<std::string>() : hash.toStdString() });
            }
        }

        void handleMessage (Item& item, const juce::String& line)
        {
            if (line.isEmpty() || line == "(see gloam2-render --help)")
                return;

            // Kept even when the line is not shown again below, because collect may need it as the
            // reason for this very item.
            item.lastMessage = withoutProgramName (line);

            // Once for a file, however many of its stems say it.
            if (! shownMessages[item.job.file].insert (line).second)
                return;

            // The stems of one song speak as one render of the song would.
            if (voice == ProcessVoice::stemsOfOneSong)
                return say (line);

            // Messages that do not name the file get its name in front.
            say ("gloam2-render: " + (item.lastMessage.contains (item.name) ? juce::String() : item.name + ": ")
                 + item.lastMessage);
        }

        void showProgress()
        {
            progress.update ([this]
                             {
                                 double sum = 0.0;
                                 std::map<size_t, bool> fileDone;
                                 int stemsDone = 0;

                                 for (const auto& item : items)
                                 {
                                     // A finished job counts in full even if it failed, so the
                                     // total still reaches 100%. With five jobs, one finished and
                                     // one halfway, it is 1.5 / 5 = 30%.
                                     sum += item.finished ? 1.0 : item.fraction;
                                     stemsDone += item.finished ? 1 : 0;
                                     const auto known = fileDone.find (item.job.file);
                                     // A file is done when all of its items are: its first item
                                     // sets the value and an unfinished one turns it to false for
                                     // good.
                                     fileDone[item.job.file] = item.finished && (known == fileDone.end() || known->second);
                                 }

                                 // items is not empty here: without jobs, runJobs leaves its loop
                                 // before it shows progress.
                                 const auto percent = juce::String (juce::roundToInt (100.0 * sum / (double) items.size())) + "%";

                                 if (voice == ProcessVoice::stemsOfOneSong)
                                     return "stems: " + juce::String (stemsDone) + " of " + juce::String ((int) items.size())
                                          + " done, " + percent;

                                 const auto filesDone = std::count_if (fileDone.begin(), fileDone.end(),
                                                                       [] (const auto& file) { return file.second; });
                                 return "batch: " + juce::String ((int) filesDone) + " of " + juce::String ((int) fileDone.size())
                                      + " files done, " + percent;
                             });
        }

        void finishProgress() { progress.finish(); }

    private:
        std::vector<Item>& items;
        const bool quiet;
        const ProcessVoice voice;
        ProgressLine progress;
        std::map<size_t, std::set<juce::String>> shownMessages;   // by file

        // Ends the progress line first, so that the text does not run into it.
        void say (const juce::String& text)
        {
            progress.finish();
            std::cerr << text << std::endl;
        }
    };

    /** Reads what is there; false once the pipe is closed. */
    bool drain (int descriptor, std::string& pending, const std::function<void (const juce::String&)>& onLine)
    {
        char chunk[4096];
        // One read for each call, made after poll has reported the pipe: the descriptor blocks, so
        // reading on until it is empty would hold up the other processes. What does not fit in the
        // chunk waits for the next round.
        const auto count = read (descriptor, chunk, sizeof (chunk));

        // Nothing was read and the pipe is still open, so the caller keeps it.
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return true;

        if (count > 0)
            pending.append (chunk, (size_t) count);

        // Lines are cut as bytes and decoded when whole, so a character split between two reads
        // survives. "progress 0.2" followed by "500" and a line end gives one line, "progress
        // 0.2500".
        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            onLine (juce::String::fromUTF8 (pending.data(), (int) end));
            pending.erase (0, end + 1);
        }

        // At the end of the pipe, or on a read error, a last line without a line end is still
        // delivered, such as the final words of a process that crashed.
        if (count <= 0 && ! pending.empty())
        {
            onLine (juce::String::fromUTF8 (pending.data(), (int) pending.size()));
            pending.clear();
        }

        return count > 0;
    }

    // Called once both pipes are closed, so every report and message has been handled before the
    // reason is chosen. It waits until the process has ended.
    void collect (Item& item)
    {
        int status = 0;

        // A signal may interrupt the wait; giving up then would leave status at 0, which reads as
        // success.
        while (waitpid (item.pid, &status, 0) < 0 && errno == EINTR) {}

        // After the wait the system may give the process id to another process, which must not
        // receive the signals passed on by the batch.
        Interruption::forgetProcess (item.interruptionSlot);
        item.finished = true;
        item.outcome.endMs = juce::Time::getMillisecondCounterHiRes();
        auto& outcome = item.outcome;

        if (WIFEXITED (status))
        {
            // Codes above exitPluginFailure are lowered to it, so the comparisons for the worst
            // code see nothing larger from an exit.
            const auto code = WEXITSTATUS (status);
            outcome.exitCode = code <= exitPluginFailure ? code : exitPluginFailure;
        }
        else
        {
            const auto signalNumber = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
            outcome.exitCode = exitPluginFailure;
            // Replaces a reason reported earlier, since the crash is how the process really ended.
            outcome.reason = "crashed (signal " + juce::String (signalNumber) + ", " + juce::String (strsignal (signalNumber)) + ")";
        }

        // The reason comes from the failure line if there was one, then from the last message,
        // then from a plain word, so a failed job has some reason to show.
        if (outcome.exitCode != exitSuccess && outcome.reason.isEmpty())
            outcome.reason = item.lastMessage.isNotEmpty() ? item.lastMessage : juce::String ("failed");
    }

    // For amplitudes where 1.0 is full scale: 0.5 gives -6.02. Zero has no logarithm and becomes
    // "-inf".
    juce::String decibels (double magnitude)
    {
        return magnitude > 0.0 ? juce::String (20.0 * std::log10 (magnitude), 2) : juce::String ("-inf");
    }

    /** A file of a batch as the table and the report show it: its jobs put together. */
    struct FileRow
    {
        juce::String name;
        bool skipped = false;
        int exitCode = exitSuccess;
        juce::String reason;
        bool hasResult = false;
        RenderStatistics statistics;
        double renderSeconds = 0.0;
        double lowestGainDecibels = 0.0, highestGainDecibels = 0.0;   // of its parts (stems)
        std::vector<ReportedOutput> outputs;
        // How many outcomes must arrive before combine may run; it stays 0 for a skipped file.
        size_t numJobs = 0;
        // Filled in the order the jobs finish, then sorted by combine.
        std::vector<std::pair<BatchJob, JobOutcome>> finished;

        bool ok() const { return exitCode == exitSuccess && ! skipped; }

        /** Once every job has finished: the worst exit code and its reason, the largest
            peak, the RMS of the stems' RMS, the range of their gains, the speed over the
            time from the first start to the last end. */
        void combine()
        {
            double sumOfMeanSquares = 0.0, firstStartMs = 0.0, lastEndMs = 0.0;
            hasResult = true;

            // In the order of the tracks, whichever stem finished first.
            std::stable_sort (finished.begin(), finished.end(),
                              [] (const auto& a, const auto& b) { return a.first.stemTrack < b.first.stemTrack; });

            for (const auto& [job, outcome] : finished)
            {
                // A higher code replaces the reason and an equal one does not. With codes 1, 2 and
                // 2 in the order of the tracks, the second track's reason stays.
                if (outcome.exitCode > exitCode || (outcome.exitCode != exitSuccess && reason.isEmpty()))
                {
                    exitCode = juce::jmax (exitCode, outcome.exitCode);
                    reason = (job.stemTrack > 0 ? "track " + juce::String (job.stemTrack) + ": " : juce::String()) + outcome.reason;
                }

                // A single job without a result takes the figures away from the whole file.
                hasResult = hasResult && outcome.hasResult;
                // Durations are not added up: the last track's value stands for the file.
                statistics.durationSeconds = outcome.statistics.durationSeconds;
                statistics.peak = juce::jmax (statistics.peak, outcome.statistics.peak);
                // The first outcome sets both limits. Starting from the initial 0.0, gains of -6
                // and -3 would wrongly give 0 as the highest.
                const auto first = &outcome == &finished.front().second;
                lowestGainDecibels = first ? outcome.lowestGainDecibels : juce::jmin (lowestGainDecibels, outcome.lowestGainDecibels);
                highestGainDecibels = first ? outcome.highestGainDecibels : juce::jmax (highestGainDecibels, outcome.highestGainDecibels);
                sumOfMeanSquares += outcome.statistics.rms * outcome.statistics.rms;
                // 0.0 stands for "no start seen yet", so the first start time replaces it instead
                // of losing to it as the minimum.
                firstStartMs = firstStartMs == 0.0 ? outcome.startMs : juce::jmin (firstStartMs, outcome.startMs);
                lastEndMs = juce::jmax (lastEndMs, outcome.endMs);
                outputs.insert (outputs.end(), outcome.outputs.begin(), outcome.outputs.end());
            }

            // The mean is taken over the squares: stems of 0.3 and 0.4 give the root of (0.09 +
            // 0.16) / 2, about 0.354. The lower bound of 1 avoids a division by zero.
            statistics.rms = std::sqrt (sumOfMeanSquares / (double) juce::jmax ((size_t) 1, finished.size()));
            renderSeconds = juce::jmax (0.0, lastEndMs - firstStartMs) / 1000.0;
            // A single job keeps the speed it measured itself. Several share the elapsed time: 60
            // seconds of music with 4 seconds from first start to last end is a speed of 15. The
            // lower limit avoids dividing by zero.
            statistics.speed = finished.size() == 1 ? finished.front().second.statistics.speed
                                                    : statistics.durationSeconds / juce::jmax (renderSeconds, 1.0e-6);
        }

        ReportLine reportLine (const BatchFile& file) const
        {
            ReportLine line;
            line.input = pathText (file.given);
            // The order matters: ok() is false for a skipped file too, so "skipped" must be tested
            // before "failed". "silent" needs a result, since a peak that was not reported says
            // nothing.
            line.status = skipped                                ? "skipped"
                        : ! ok()                                 ? "failed"
                        : hasResult && statistics.peak < silentPeak ? "silent"
                                                                 : "ok";
            line.exitCode = exitCode;
            line.error = ok() || skipped ? juce::String() : reason;
            line.outputs = outputs;

            // Figures are reported for a successful render that gave a result. A skipped file was
            // not rendered, so its duration is all there is.
            if (ok() && hasResult)
            {
                line.durationSeconds = statistics.durationSeconds;
                line.peak = statistics.peak;
                line.rms = statistics.rms;
                line.renderSeconds = renderSeconds;
                line.speed = statistics.speed;
            }
            else if (skipped)
            {
                line.durationSeconds = statistics.durationSeconds;
            }

            return line;
        }
    };

    /** The gain column's text: the file's gain, or the range of its stems' gains. */
    juce::String gainRange (const FileRow& row)
    {
        // Compares the texts, not the numbers, so gains that look alike once rounded are shown as
        // one. Texts such as "-6.0 dB" and "-3.0 dB" become "-6.0..-3.0", the unit being in the
        // heading.
        const auto lowest = gainText (row.lowestGainDecibels), highest = gainText (row.highestGainDecibels);
        return (lowest == highest ? lowest : lowest.upToFirstOccurrenceOf (" ", false, false) + ".." + highest)
            .upToLastOccurrenceOf (" dB", false, false);
    }

    void printTable (const std::vector<FileRow>& rows, const RenderOptions& options)
    {
        const auto hasGain = options.gainDecibels.has_value() || options.normalizePeakDecibels.has_value();
        // The least widths are those of the headings "file" and "gain dB"; longer entries widen
        // their column.
        auto nameWidth = 4, gainWidth = 7;

        for (const auto& row : rows)
        {
            nameWidth = juce::jmax (nameWidth, row.name.length());
            gainWidth = juce::jmax (gainWidth, gainRange (row).length());
        }

        std::cout << juce::String ("file").paddedRight (' ', nameWidth) << "    duration  peak dBFS   RMS dBFS    speed"
                  << (hasGain ? "  " + juce::String ("gain dB").paddedLeft (' ', gainWidth) : juce::String()) << "  result\n";
        int written = 0, silent = 0, skipped = 0;

        for (const auto& row : rows)
        {
            // The same test as in FileRow::reportLine, so the table and the report agree on which
            // files are silent.
            const auto isSilent = row.ok() && row.hasResult && row.statistics.peak < silentPeak;
            // Silent files count as written too, which is why the summary puts their number in
            // brackets after it.
            written += row.ok() ? 1 : 0;
            silent += isSilent ? 1 : 0;
            skipped += row.skipped ? 1 : 0;
            // Puts a dash where a row has no figures to show: skipped, failed or without a result.
            const auto figure = [&] (const juce::String& text, int width)
            { return (row.ok() && row.hasResult ? text : juce::String ("-")).paddedLeft (' ', width); };

            // The widths 12, 11, 11 and 9 are those of the headings printed above, leading spaces
            // included, so a change to one needs the same change to the other.
            std::cout << row.name.paddedRight (' ', nameWidth)
                      << figure (juce::String (row.statistics.durationSeconds, 2) + " s", 12)
                      << figure (decibels (row.statistics.peak), 11)
                      << figure (decibels (row.statistics.rms), 11)
                      << figure (juce::String (row.statistics.speed, 1) + "x", 9)
                      << (hasGain ? figure (gainRange (row), gainWidth + 2) : juce::String()) << "  "
                      << (row.skipped ? juce::String ("skipped: its outputs exist complete")
                          : isSilent  ? juce::String ("silent")
                          : row.ok()  ? juce::String ("ok")
                                      : "failed (exit " + juce::String (row.exitCode) + "): " + row.reason)
                      << "\n";
        }

        // A row is either written, skipped or failed, so the failed ones are the remainder: 10
        // rows with 7 written and 1 skipped leave 2.
        const auto numFailed = (int) rows.size() - written - skipped;
        std::cout << rows.size() << " files: " << written << " written"
                  << (silent > 0 ? " (" + juce::String (silent) + " silent)" : juce::String()) << ", " << numFailed
                  << " failed" << (skipped > 0 ? ", " + juce::String (skipped) + " skipped" : juce::String()) << std::endl;
    }

    /** True when every one of files exists complete (and there is one). */
    bool existsComplete (const std::vector<std::filesystem::path>& files)
    {
        // all_of is true for an empty list. Without the first test a file whose stems could not be
        // planned would be skipped as complete, and its failure would go unreported.
        return ! files.empty()
            && std::all_of (files.begin(), files.end(), [] (const auto& file) { return completeOutputSeconds (file).has_value(); });
    }
}

// Takes in the inputs that the processes could not read for themselves, and leaves the others to
// be opened by path. The result keeps the order of the inputs, on which all later indices rely.
std::vector<BatchFile> readBatchFiles (const std::vector<MidiInput>& inputs, bool readPipes)
{
    struct stat standardInput {};
    const auto hasStandardInput = fstat (STDIN_FILENO, &standardInput) == 0;
    std::vector<BatchFile> files;

    for (const auto& input : inputs)
    {
        const auto& path = input.path;
        BatchFile file;
        file.path = path;
        file.given = input.given;
        struct stat info {};

        // A path that cannot be examined is passed on unread, so the failure turns up where the
        // file is opened.
        if (stat (path.c_str(), &info) == 0)
        {
            // Device and inode recognise standard input under whatever name it was given. Limiting
            // it to pipes and regular files leaves out a terminal or /dev/null.
            const auto isStandardInput = hasStandardInput && info.st_dev == standardInput.st_dev
                                      && info.st_ino == standardInput.st_ino
                                      && (S_ISFIFO (info.st_mode) || S_ISREG (info.st_mode));

            // The processes get a different standard input from start, so a path that leads to the
            // batch's own would not reach the same file there.
            if (isStandardInput || (readPipes && S_ISFIFO (info.st_mode)))
            {
                // Named twice, it is read once.
                const auto same = std::find_if (files.begin(), files.end(), [&] (const BatchFile& other)
                                                { return other.readByBatch && isSameFile (other.path, path); });

                // A second read of a pipe would find it drained, so the content is copied from the
                // earlier entry.
                file.content = same != files.end() ? same->content
                                                   : readWholeFile (path, "MIDI file", maximumMidiFileBytes, FileKind::fileOrPipe);
                file.readByBatch = true;
            }
        }

        files.push_back (std::move (file));
    }

    return files;
}

// Runs the jobs and returns their outcomes in the order of jobs, while onFinished is called in the
// order they end. All of it happens on the calling thread, so the callback needs no locking but
// holds up the reading of the pipes while it runs.
std::vector<JobOutcome> runJobs (const RenderOptions& options, const std::vector<BatchFile>& files,
                                 const std::vector<BatchJob>& jobs, ProcessVoice voice,
                                 const std::function<void (size_t job, const JobOutcome&)>& onFinished)
{
    // Given its full size at once and not resized later, since batch and the owners list below
    // refer to its elements.
    std::vector<Item> items (jobs.size());

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        items[i].file = &files[jobs[i].file];
        items[i].job = jobs[i];
        items[i].name = pathText (files[jobs[i].file].path.filename());
    }

    Interruption::setOutcomeText ("files not finished were not written");

    // At least one process may run; with a limit of 0 nothing would ever start and the loop would
    // not end.
    const auto maximumRunning = (size_t) juce::jmax (1, options.jobs);
    Batch batch (items, options.quiet, voice);
    size_t nextToStart = 0;

    const auto finish = [&] (size_t index)
    {
        if (onFinished)
            onFinished (index, items[index].outcome);
    };

    for (;;)
    {
        size_t running = 0;

        for (const auto& item : items)
            running += (item.started && ! item.finished) ? 1 : 0;

        // Fills the free places. A job that cannot start takes none, so the loop goes straight on
        // to the next.
        while (running < maximumRunning && nextToStart < items.size())
        {
            auto& item = items[nextToStart];
            start (item, options.arguments);
            running += item.started ? 1 : 0;

            if (item.finished)
                finish (nextToStart);

            ++nextToStart;
        }

        // Also ends the loop at once when there are no jobs.
        if (running == 0 && nextToStart == items.size())
            break;

        // Rebuilt in each round, because pipes close and processes come and go. Equal positions in
        // descriptors and owners belong together.
        std::vector<pollfd> descriptors;
        std::vector<std::pair<Item*, bool>> owners;   // the item, and whether it is the report pipe

        for (auto& item : items)
        {
            if (! item.started || item.finished)
                continue;

            if (item.reportPipe >= 0)
            {
                descriptors.push_back ({ item.reportPipe, POLLIN, 0 });
                owners.push_back ({ &item, true });
            }

            if (item.messagePipe >= 0)
            {
                descriptors.push_back ({ item.messagePipe, POLLIN, 0 });
                owners.push_back ({ &item, false });
            }
        }

        // The wait ends after 250 ms even if nothing arrives, so that the progress line below
        // keeps moving. An interrupted poll returns -1 and simply leads to another round.
        if (! descriptors.empty() && poll (descriptors.data(), (nfds_t) descriptors.size(), 250) > 0)
        {
            for (size_t d = 0; d < descriptors.size(); ++d)
            {
                // Any event counts, not just POLLIN: a pipe whose writer has gone may report a
                // hang-up alone, and reading it is what reveals its end.
                if (descriptors[d].revents == 0)
                    continue;

                auto& item = *owners[d].first;
                // A reference into the item, so that the -1 stored after closing is what the next
                // round and the check below see.
                auto& descriptor = owners[d].second ? item.reportPipe : item.messagePipe;
                auto& pending = owners[d].second ? item.reportPending : item.messagePending;
                const auto isReport = owners[d].second;

                if (! drain (descriptor, pending, [&] (const juce::String& line)
                             { isReport ? batch.handleReport (item, line) : batch.handleMessage (item, line); }))
                {
                    close (descriptor);
                    descriptor = -1;
                }
            }
        }

        // Comes after the reading, so an item whose last pipe closed in this round is collected in
        // the same round and its place is free in the next.
        for (size_t i = 0; i < items.size(); ++i)
        {
            if (items[i].started && ! items[i].finished && items[i].reportPipe < 0 && items[i].messagePipe < 0)
            {
                collect (items[i]);
                finish (i);
            }
        }

        batch.showProgress();
    }

    batch.finishProgress();
    std::vector<JobOutcome> outcomes;

    for (const auto& item : items)
        outcomes.push_back (item.outcome);

    return outcomes;
}

// Returns the worst exit code among the files, raised if the report could not be written. outputs
// must have one entry for each of files, at the same index.
int runBatch (const RenderOptions& options, const std::vector<BatchFile>& files, const std::vector<BatchFileOutputs>& outputs,
              const std::vector<std::filesystem::path>& allOutputs)
{
    // Before anything renders, and once everything else is checked, so that a batch
    // refused for another reason leaves an earlier report as it was.
    std::unique_ptr<ReportFile> report;

    if (options.reportFile.has_value())
    {
        std::vector<std::filesystem::path> filesRead { options.stateFile };

        for (const auto& file : files)
            filesRead.push_back (file.path);

        report = std::make_unique<ReportFile> (*options.reportFile, filesRead, allOutputs);
    }

    // Indexed like files. The jobs carry that index, which is how an outcome finds its row in the
    // callback below.
    std::vector<FileRow> rows (files.size());
    std::vector<BatchJob> jobs;

    for (size_t f = 0; f < files.size(); ++f)
    {
        auto& row = rows[f];
        row.name = pathText (files[f].path.filename());

        if (options.skipExisting && existsComplete (outputs[f].files))
        {
            row.skipped = true;
            // The first output stands for the file, as a skipped file has no render to take the
            // duration from.
            row.statistics.durationSeconds = completeOutputSeconds (outputs[f].files.front()).value_or (0.0);

            for (const auto& output : outputs[f].files)
            {
                removeAbandonedPartials (output);
                // Hashing means reading the whole output, so it is done just when a report will
                // hold the result.
                row.outputs.push_back ({ reportedPath (output), report != nullptr ? sha256OfFile (output) : std::nullopt });
            }

            // Skipped files enter the report here, ahead of those rendered, whose lines follow in
            // the order they finish. The report is therefore not in the order of the inputs.
            if (report != nullptr)
                report->add (row.reportLine (files[f]), options);

            continue;
        }

        // A file whose stems could not be planned runs as one job, which says why it fails.
        if (outputs[f].stemTracks.empty())
            jobs.push_back ({ f, 0 });

        for (const auto track : outputs[f].stemTracks)
            jobs.push_back ({ f, track });

        // Must equal the number of jobs added above, or the row would be combined too early or not
        // at all: three stems give 3, and no stems give 1 for the job with track 0.
        row.numJobs = juce::jmax ((size_t) 1, outputs[f].stemTracks.size());
    }

    runJobs (options, files, jobs, ProcessVoice::batch,
             [&] (size_t job, const JobOutcome& outcome)
             {
                 auto& row = rows[jobs[job].file];
                 row.finished.push_back ({ jobs[job], outcome });

                 // Waits for the last stem of the file, since the worst code, the peak and the
                 // elapsed time need all of them.
                 if (row.finished.size() < row.numJobs)
                     return;

                 row.combine();

                 if (report != nullptr)
                     report->add (row.reportLine (files[jobs[job].file]), options);
             });

    if (! options.quiet)
        printTable (rows, options);

    int worst = exitSuccess;

    // A skipped row still has exitSuccess, so it does not affect the result.
    for (const auto& row : rows)
        worst = juce::jmax (worst, row.exitCode);

    if (report != nullptr)
    {
        // By now the outputs are written and the table is printed, so a failed report raises the
        // exit code and nothing more.
        try
        {
            report->checkWrites();
        }
        catch (const RenderFailure& failure)
        {
            std::cerr << "gloam2-render: " << failure.what() << std::endl;
            worst = juce::jmax (worst, (int) failure.code);
        }
    }

    return worst;
}

// Lets through at most about four lines a second, apart from a fraction of 1, which passes
// regardless. The time of the last line is static, so it is shared by all callers in the process.
void BatchItemReport::progress (double fraction)
{
    static double lastMs = 0.0;
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (now - lastMs < 250.0 && fraction < 1.0)
        return;

    lastMs = now;
    // endl flushes. Standard output is a pipe here and would otherwise be buffered, so the batch
    // would see the progress late and in lumps.
    std::cout << "progress " << juce::String (fraction, 4) << std::endl;
}

void BatchItemReport::notice (const juce::String& text)
{
    // A line end inside the text would start a new line, which handleReport would read as a report
    // of its own.
    std::cout << "notice " << text.replaceCharacters ("\n", " ") << std::endl;
}

void BatchItemReport::result (const RenderStatistics& statistics, int numNotes, const std::vector<RenderStatistics>& parts)
{
    // Both limits start from the first part, so 0 appears just where there are no parts or a gain
    // really is 0.
    auto lowestGain = parts.empty() ? 0.0 : parts.front().gainDecibels, highestGain = lowestGain;

    for (const auto& part : parts)
    {
        lowestGain = juce::jmin (lowestGain, part.gainDecibels);
        highestGain = juce::jmax (highestGain, part.gainDecibels);
    }

    // Exactly: a file's figures are the same in a batch's table and report as in a render of it alone.
    std::cout << "result " << exactText (statistics.durationSeconds) << " " << exactText (statistics.peak) << " "
              << exactText (statistics.rms) << " " << exactText (statistics.speed) << " " << numNotes << " "
              << exactText (lowestGain) << " " << exactText (highestGain) << std::endl;
}

void BatchItemReport::output (const ReportedOutput& output)
{
    // The name goes last because it may contain spaces. Line ends in it become spaces, so such a
    // name is reported slightly changed.
    std::cout << "output " << output.sha256.value_or ("-") << " " << output.file.replaceCharacters ("\n", " ") << std::endl;
}

void BatchItemReport::failure (int exitCode, const juce::String& message)
{
    // Sends the first line of the message; the rest would not be understood as part of this
    // report.
    std::cout << "failure " << exitCode << " " << message.upToFirstOccurrenceOf ("\n", false, false) << std::endl;
}
