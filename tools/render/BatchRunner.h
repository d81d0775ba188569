#pragma once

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
    bool readByBatch = false;
    juce::MemoryBlock content;   // when readByBatch
};

/** The files of a batch, those that can be read only once read now: each that is this
    program's standard input (as /dev/stdin, /dev/fd/0 or by any other name), and with
    readPipes every pipe. Throws RenderFailure (exitBadInput) when one cannot be read. */
std::vector<BatchFile> readBatchFiles (const std::vector<std::filesystem::path>& files, bool readPipes);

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

    Each process is tied to the batch's: it ends, removing its temporary file, when the
    batch's process ends, even by SIGKILL (see Interruption::tieToParent).

    The processes report on standard output, one line at a time (BatchItemReport); what
    they say on standard error is passed on, prefixed with the file's name. Progress
    shows the files done and the overall percentage; at the end a table lists every
    file with its duration, peak, RMS, speed and result (silent for a render below
    -120 dBFS), and the gain with --gain or --normalize. Returns the highest exit code. */
int runBatch (const RenderOptions& options, const std::vector<std::string>& arguments, const std::vector<BatchFile>& files);

/** What a batch's process tells the batch, on standard output. */
class BatchItemReport
{
public:
    static void progress (double fraction);
    static void notice (const juce::String& text);
    /** The render's figures, and the gains of its parts (one for each stem). */
    static void result (const RenderStatistics& statistics, int numNotes, const std::vector<RenderStatistics>& parts);
    static void failure (int exitCode, const juce::String& message);
};
