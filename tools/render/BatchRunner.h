#pragma once

#include "CollectionReport.h"
#include "MidiPaths.h"
#include "RenderOptions.h"
#include "RenderSession.h"

#include <filesystem>
#include <string>
#include <vector>

/** A file of a batch. One that can be read only once (this program's standard input,
    which the processes of a batch do not share, or a pipe that the batch reads to name
    the stems before anything renders) is read by the batch, and its process reads the
    bytes on its own standard input. */
struct BatchFile
{
    std::filesystem::path path;
    std::filesystem::path given;   // as typed (see MidiInput)
    bool readByBatch = false;
    juce::MemoryBlock content;     // when readByBatch
};

/** The files of a batch, those that can be read only once read now: each that is this
    program's standard input (as /dev/stdin, /dev/fd/0 or by any other name), and with
    readPipes every pipe. Throws RenderFailure (exitBadInput) when one cannot be read. */
std::vector<BatchFile> readBatchFiles (const std::vector<MidiInput>& inputs, bool readPipes);

/** What a file of a batch writes: its file, or with --stems one file per stem, with the
    stems' tracks. A file whose stems could not be planned has none: its process fails,
    saying why. */
struct BatchFileOutputs
{
    std::vector<std::filesystem::path> files;
    std::vector<int> stemTracks;   // with --stems, beside files
};

/** A batch: several MIDI files rendered at once, each by a gloam2-render process of its
    own (this program started again with --batch-item FILE and the batch's options).

    Processes rather than threads. The framework's VST3 hosting creates and prepares an
    instance only on the message thread (the VST3 rules ask for it; the framework asserts
    it and takes the MessageManager lock in prepareToPlay), so threads would queue behind
    one lock, and the parameter store starts a Timer, which belongs to the message thread
    too. A process per file gives each file its own processor and message thread (with
    --plugin, its own instance of the module and of the module's own copy of the
    framework), keeps one file's crash from touching the others, and makes a file's
    output depend on its options alone: with --seed, the same bytes whatever --jobs is.

    With --stems every stem is a process of its own (--batch-stem TRACK), and --jobs
    counts the processes of the whole batch: at most that many stems render at once,
    whichever files they come from, the files taken in order and the stems of each
    together, so that files finish one after another. A stem's process plays what that
    stem plays in a render of all of them in one process, through a processor of its
    own, so it writes the same bytes.

    Each process is tied to the batch's: it ends, removing its temporary file, when the
    batch's process ends, even by SIGKILL (see Interruption::tieToParent).

    The processes report on standard output, one line at a time (BatchItemReport); what
    they say on standard error is passed on, prefixed with the file's name, once for a
    file however many of its stems say it. Progress shows the files done and the overall
    percentage; at the end a table lists every file with its duration, peak, RMS, speed
    and result (silent for a render below -120 dBFS), and the gain with --gain or
    --normalize. With --skip-existing, a file whose outputs exist complete is not started;
    with --report, a line for each file goes to the report as the file finishes. Returns
    the highest exit code. */
int runBatch (const RenderOptions& options, const std::vector<BatchFile>& files,
              const std::vector<BatchFileOutputs>& outputs, const std::vector<std::filesystem::path>& allOutputs);

/** One process of a batch: a file, or one stem of it. */
struct BatchJob
{
    size_t file = 0;     // among the batch's files
    int stemTrack = 0;   // the stem's track (from 1); 0: the whole file
};

/** What a job's process reported. */
struct JobOutcome
{
    int exitCode = exitSuccess;
    juce::String reason;            // why it failed
    bool hasResult = false;
    RenderStatistics statistics;    // its duration, peak, RMS and speed
    int numNotes = 0;
    double lowestGainDecibels = 0.0, highestGainDecibels = 0.0;   // of its parts
    std::vector<ReportedOutput> outputs;   // with --report: what it wrote, hashed
    double startMs = 0.0, endMs = 0.0;     // of the millisecond counter
};

/** Whom the processes' messages concern: the files of a batch, each named in front of
    what its processes say, or the stems of one song, whose messages are passed on as the
    song's own (as one process rendering them all would say them). */
enum class ProcessVoice
{
    batch,
    stemsOfOneSong
};

/** Runs jobs, up to options.jobs processes at once (with the options' arguments), and
    returns what each reported; onFinished is told of each job as it ends. */
std::vector<JobOutcome> runJobs (const RenderOptions& options, const std::vector<BatchFile>& files,
                                 const std::vector<BatchJob>& jobs, ProcessVoice voice,
                                 const std::function<void (size_t job, const JobOutcome&)>& onFinished = {});

/** What a batch's process tells the batch, on standard output. */
class BatchItemReport
{
public:
    static void progress (double fraction);
    static void notice (const juce::String& text);
    /** The render's figures, and the gains of its parts (one for each stem). */
    static void result (const RenderStatistics& statistics, int numNotes, const std::vector<RenderStatistics>& parts);
    static void failure (int exitCode, const juce::String& message);

    /** A file written, with its SHA-256 (none when it was not read): for --report. */
    static void output (const ReportedOutput& output);
};
