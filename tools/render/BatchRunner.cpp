#include "BatchRunner.h"

#include "FileNames.h"
#include "WholeFile.h"
#include "Interruption.h"
#include "MidiSong.h"
#include "ProgressLine.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    /** One file of the batch and the process that renders it. */
    struct Item
    {
        const BatchFile* file = nullptr;
        juce::String name;                 // the file's name, for messages and the table
        pid_t pid = -1;
        int interruptionSlot = -1;
        int reportPipe = -1, messagePipe = -1;
        std::string reportPending, messagePending;
        double fraction = 0.0;
        bool started = false, finished = false;
        int exitCode = 0;
        juce::String reason;               // why it failed
        juce::String lastMessage;          // its last line on standard error
        bool hasResult = false;
        double durationSeconds = 0.0, peak = 0.0, rms = 0.0, speed = 0.0;
        double lowestGainDecibels = 0.0, highestGainDecibels = 0.0;   // of its parts (stems)
    };

    juce::String withoutProgramName (const juce::String& line)
    {
        return line.startsWith ("gloam2-render: ") ? line.fromFirstOccurrenceOf ("gloam2-render: ", false, false) : line;
    }

    void failToStart (Item& item, int error)
    {
        item.finished = true;
        item.exitCode = exitBadInput;
        item.reason = "cannot start a process: " + juce::String (std::strerror (error));
    }

    /** A file in memory holding what the batch read of a file, for its process to read
        as its standard input: /dev/stdin there is a regular file of the right size. */
    int contentDescriptor (const juce::MemoryBlock& content)
    {
        const auto descriptor = memfd_create ("gloam2-render-midi-file", MFD_CLOEXEC);

        if (descriptor < 0)
            return -1;

        const auto* bytes = static_cast<const char*> (content.getData());

        for (size_t done = 0; done < content.getSize();)
        {
            const auto count = write (descriptor, bytes + done, content.getSize() - done);

            if (count < 0 && errno == EINTR)
                continue;

            if (count <= 0)
            {
                const auto error = count < 0 ? errno : EIO;
                close (descriptor);
                errno = error;
                return -1;
            }

            done += (size_t) count;
        }

        return descriptor;
    }

    /** Starts the process of item. Called from the main thread only: the processes' tie
        to the batch (PR_SET_PDEATHSIG) follows the thread that started them. */
    void start (Item& item, const std::vector<std::string>& arguments)
    {
        int reports[2], messages[2];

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

        std::vector<std::string> argumentText { "gloam2-render", "--batch-item", item.file->path.native(),
                                                "--batch-parent", std::to_string (getpid()) };

        if (item.file->readByBatch)
            argumentText.push_back ("--batch-item-from-stdin");

        argumentText.insert (argumentText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;

        for (auto& text : argumentText)
            argv.push_back (text.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, reports[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, messages[1], STDERR_FILENO);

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
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setsigmask (&attributes, &none);

        const auto error = posix_spawn (&item.pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);

        if (error == 0)
            item.interruptionSlot = Interruption::stopOnSignal (item.pid);

        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        close (reports[1]);
        close (messages[1]);

        if (standardInput >= 0)
            close (standardInput);

        if (error != 0)
        {
            close (reports[0]);
            close (messages[0]);
            return failToStart (item, error);
        }

        item.started = true;
        item.reportPipe = reports[0];
        item.messagePipe = messages[0];
    }

    /** Everything a batch's process reports, as it arrives. */
    class Batch
    {
    public:
        Batch (std::vector<Item>& itemsToRun, bool quietToUse) : items (itemsToRun), quiet (quietToUse), progress (! quietToUse) {}

        void handleReport (Item& item, const juce::String& line)
        {
            const auto word = line.upToFirstOccurrenceOf (" ", false, false);
            const auto rest = line.fromFirstOccurrenceOf (" ", false, false);

            if (word == "progress")
            {
                item.fraction = juce::jlimit (0.0, 1.0, rest.getDoubleValue());
            }
            else if (word == "notice")
            {
                // Each file's own: it names the file and what it holds.
                if (! quiet)
                    say ("gloam2-render: note: " + rest);
            }
            else if (word == "result")
            {
                const auto values = juce::StringArray::fromTokens (rest, " ", "");

                if (values.size() >= 4)
                {
                    item.hasResult = true;
                    item.durationSeconds = values[0].getDoubleValue();
                    item.peak = values[1].getDoubleValue();
                    item.rms = values[2].getDoubleValue();
                    item.speed = values[3].getDoubleValue();
                }

                if (values.size() >= 7)
                {
                    item.lowestGainDecibels = values[5].getDoubleValue();
                    item.highestGainDecibels = values[6].getDoubleValue();
                }
            }
            else if (word == "failure")
            {
                item.reason = rest.fromFirstOccurrenceOf (" ", false, false);
            }
        }

        void handleMessage (Item& item, const juce::String& line)
        {
            if (line.isEmpty() || line == "(see gloam2-render --help)")
                return;

            // Messages that do not name the file get its name in front.
            item.lastMessage = withoutProgramName (line);
            say ("gloam2-render: " + (item.lastMessage.contains (item.name) ? juce::String() : item.name + ": ")
                 + item.lastMessage);
        }

        void showProgress()
        {
            progress.update ([this]
                             {
                                 int done = 0;
                                 double sum = 0.0;

                                 for (const auto& item : items)
                                 {
                                     done += item.finished ? 1 : 0;
                                     sum += item.finished ? 1.0 : item.fraction;
                                 }

                                 return "batch: " + juce::String (done) + " of " + juce::String ((int) items.size())
                                      + " files done, " + juce::String (juce::roundToInt (100.0 * sum / (double) items.size()))
                                      + "%";
                             });
        }

        void finishProgress() { progress.finish(); }

    private:
        std::vector<Item>& items;
        const bool quiet;
        ProgressLine progress;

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
        const auto count = read (descriptor, chunk, sizeof (chunk));

        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return true;

        if (count > 0)
            pending.append (chunk, (size_t) count);

        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            onLine (juce::String::fromUTF8 (pending.data(), (int) end));
            pending.erase (0, end + 1);
        }

        if (count <= 0 && ! pending.empty())
        {
            onLine (juce::String::fromUTF8 (pending.data(), (int) pending.size()));
            pending.clear();
        }

        return count > 0;
    }

    void collect (Item& item)
    {
        int status = 0;

        while (waitpid (item.pid, &status, 0) < 0 && errno == EINTR) {}

        Interruption::forgetProcess (item.interruptionSlot);
        item.finished = true;

        if (WIFEXITED (status))
        {
            const auto code = WEXITSTATUS (status);
            item.exitCode = code <= exitPluginFailure ? code : exitPluginFailure;
        }
        else
        {
            const auto signalNumber = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
            item.exitCode = exitPluginFailure;
            item.reason = "crashed (signal " + juce::String (signalNumber) + ", " + juce::String (strsignal (signalNumber)) + ")";
        }

        if (item.exitCode != exitSuccess && item.reason.isEmpty())
            item.reason = item.lastMessage.isNotEmpty() ? item.lastMessage : juce::String ("failed");
    }

    juce::String decibels (double magnitude)
    {
        return magnitude > 0.0 ? juce::String (20.0 * std::log10 (magnitude), 2) : juce::String ("-inf");
    }

    /** The gain column's text: the file's gain, or the range of its stems' gains. */
    juce::String gainRange (const Item& item)
    {
        const auto lowest = gainText (item.lowestGainDecibels), highest = gainText (item.highestGainDecibels);
        return (lowest == highest ? lowest : lowest.upToFirstOccurrenceOf (" ", false, false) + ".." + highest)
            .upToLastOccurrenceOf (" dB", false, false);
    }

    void printTable (const std::vector<Item>& items, const RenderOptions& options)
    {
        const auto hasGain = options.gainDecibels.has_value() || options.normalizePeakDecibels.has_value();
        auto nameWidth = 4, gainWidth = 7;

        for (const auto& item : items)
        {
            nameWidth = juce::jmax (nameWidth, item.name.length());
            gainWidth = juce::jmax (gainWidth, gainRange (item).length());
        }

        std::cout << juce::String ("file").paddedRight (' ', nameWidth) << "    duration  peak dBFS   RMS dBFS    speed"
                  << (hasGain ? "  " + juce::String ("gain dB").paddedLeft (' ', gainWidth) : juce::String()) << "  result\n";
        int written = 0, silent = 0;

        for (const auto& item : items)
        {
            const auto ok = item.exitCode == exitSuccess;
            const auto isSilent = ok && item.hasResult && item.peak < silentPeak;
            written += ok ? 1 : 0;
            silent += isSilent ? 1 : 0;
            const auto figure = [&] (const juce::String& text, int width)
            { return (ok && item.hasResult ? text : juce::String ("-")).paddedLeft (' ', width); };

            std::cout << item.name.paddedRight (' ', nameWidth)
                      << figure (juce::String (item.durationSeconds, 2) + " s", 12)
                      << figure (decibels (item.peak), 11)
                      << figure (decibels (item.rms), 11)
                      << figure (juce::String (item.speed, 1) + "x", 9)
                      << (hasGain ? figure (gainRange (item), gainWidth + 2) : juce::String()) << "  "
                      << (isSilent ? juce::String ("silent")
                          : ok     ? juce::String ("ok")
                                   : "failed (exit " + juce::String (item.exitCode) + "): " + item.reason)
                      << "\n";
        }

        const auto numFailed = (int) items.size() - written;
        std::cout << items.size() << " files: " << written << " written"
                  << (silent > 0 ? " (" + juce::String (silent) + " silent)" : juce::String()) << ", " << numFailed
                  << " failed" << std::endl;
    }
}

std::vector<BatchFile> readBatchFiles (const std::vector<std::filesystem::path>& paths, bool readPipes)
{
    struct stat standardInput {};
    const auto hasStandardInput = fstat (STDIN_FILENO, &standardInput) == 0;
    std::vector<BatchFile> files;

    for (const auto& path : paths)
    {
        BatchFile file;
        file.path = path;
        struct stat info {};

        if (stat (path.c_str(), &info) == 0)
        {
            const auto isStandardInput = hasStandardInput && info.st_dev == standardInput.st_dev
                                      && info.st_ino == standardInput.st_ino
                                      && (S_ISFIFO (info.st_mode) || S_ISREG (info.st_mode));

            if (isStandardInput || (readPipes && S_ISFIFO (info.st_mode)))
            {
                // Named twice, it is read once.
                const auto same = std::find_if (files.begin(), files.end(), [&] (const BatchFile& other)
                                                { return other.readByBatch && isSameFile (other.path, path); });

                file.content = same != files.end() ? same->content
                                                   : readWholeFile (path, "MIDI file", maximumMidiFileBytes, FileKind::fileOrPipe);
                file.readByBatch = true;
            }
        }

        files.push_back (std::move (file));
    }

    return files;
}

int runBatch (const RenderOptions& options, const std::vector<std::string>& arguments, const std::vector<BatchFile>& files)
{
    std::vector<Item> items (files.size());

    for (size_t i = 0; i < files.size(); ++i)
    {
        items[i].file = &files[i];
        items[i].name = pathText (files[i].path.filename());
    }

    Interruption::setOutcomeText ("files not finished were not written");

    const auto jobs = (size_t) juce::jmax (1, options.jobs);
    Batch batch (items, options.quiet);
    size_t nextToStart = 0;

    for (;;)
    {
        size_t running = 0;

        for (const auto& item : items)
            running += (item.started && ! item.finished) ? 1 : 0;

        while (running < jobs && nextToStart < items.size())
        {
            start (items[nextToStart++], arguments);
            running += items[nextToStart - 1].started ? 1 : 0;
        }

        if (running == 0 && nextToStart == items.size())
            break;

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

        if (! descriptors.empty() && poll (descriptors.data(), (nfds_t) descriptors.size(), 250) > 0)
        {
            for (size_t d = 0; d < descriptors.size(); ++d)
            {
                if (descriptors[d].revents == 0)
                    continue;

                auto& item = *owners[d].first;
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

        for (auto& item : items)
            if (item.started && ! item.finished && item.reportPipe < 0 && item.messagePipe < 0)
                collect (item);

        batch.showProgress();
    }

    batch.finishProgress();

    if (! options.quiet)
        printTable (items, options);

    int worst = exitSuccess;

    for (const auto& item : items)
        worst = juce::jmax (worst, item.exitCode);

    return worst;
}

void BatchItemReport::progress (double fraction)
{
    static double lastMs = 0.0;
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (now - lastMs < 250.0 && fraction < 1.0)
        return;

    lastMs = now;
    std::cout << "progress " << juce::String (fraction, 4) << std::endl;
}

void BatchItemReport::notice (const juce::String& text)
{
    std::cout << "notice " << text.replaceCharacters ("\n", " ") << std::endl;
}

void BatchItemReport::result (const RenderStatistics& statistics, int numNotes, const std::vector<RenderStatistics>& parts)
{
    auto lowestGain = parts.empty() ? 0.0 : parts.front().gainDecibels, highestGain = lowestGain;

    for (const auto& part : parts)
    {
        lowestGain = juce::jmin (lowestGain, part.gainDecibels);
        highestGain = juce::jmax (highestGain, part.gainDecibels);
    }

    std::cout << "result " << juce::String (statistics.durationSeconds, 6) << " " << juce::String (statistics.peak, 9) << " "
              << juce::String (statistics.rms, 9) << " " << juce::String (statistics.speed, 3) << " " << numNotes << " "
              << juce::String (lowestGain, 6) << " " << juce::String (highestGain, 6) << std::endl;
}

void BatchItemReport::failure (int exitCode, const juce::String& message)
{
    std::cout << "failure " << exitCode << " " << message.upToFirstOccurrenceOf ("\n", false, false) << std::endl;
}
