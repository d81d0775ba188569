#pragma once

#include "RenderOptions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/** --report FILE: a JSON object a line for each input of a render, written as each input
    finishes, so that a render cut short keeps the lines of what it finished. The keys (the
    README lists them) are the same for every input, in the same order, and nothing in a
    line depends on the share of --shard that rendered it or the machine it ran on but the
    time taken: the reports of the shares, put together, hold the lines of the whole.

    Paths are shown as messages show them (see pathText): an input as it was typed, an
    output from the current directory when it lies inside it. */

/** The SHA-256 of the file at path, as 64 lower-case hexadecimal digits; nothing when it
    cannot be read. Read back after the file is in place, so that it is the hash of what
    is on the disk, whatever wrote it. */
std::optional<std::string> sha256OfFile (const std::filesystem::path& path);

/** A path as the report shows it: from the current directory when it lies inside it,
    else as it is. */
juce::String reportedPath (const std::filesystem::path& path);

/** One output of an input, and its hash (none when it was not read: a pipe, say). */
struct ReportedOutput
{
    juce::String file;
    std::optional<std::string> sha256;
};

/** What the report says about one input. Figures left out are written as null. */
struct ReportLine
{
    std::optional<juce::String> input;   // none: the demo phrase
    juce::String status;                 // "ok", "silent" (ok, below -120 dBFS), "failed" or "skipped"
    int exitCode = exitSuccess;
    juce::String error;                  // empty unless failed
    std::vector<ReportedOutput> outputs;
    std::optional<double> durationSeconds;
    std::optional<double> peak, rms;     // linear, full scale 1
    std::optional<double> renderSeconds, speed;
};

/** The line as JSON, without its newline. seed, preset and options come from options. */
std::string reportLineText (const ReportLine& line, const RenderOptions& options);

/** The file of --report, replaced when it is opened (before anything renders) and
    written a whole line at a time. */
class ReportFile
{
public:
    /** Throws RenderFailure (exitBadInput) when path is a directory, is one of filesRead
        or filesWritten (by any name), or cannot be opened for writing, with the reason. */
    ReportFile (const std::filesystem::path& path, const std::vector<std::filesystem::path>& filesRead,
                const std::vector<std::filesystem::path>& filesWritten);
    ~ReportFile();

    ReportFile (const ReportFile&) = delete;
    ReportFile& operator= (const ReportFile&) = delete;

    /** Appends the line. A failed write is remembered for checkWrites(): the renders go on. */
    void add (const ReportLine& line, const RenderOptions& options);

    /** Throws RenderFailure (exitBadInput, with the system's reason) when a write failed. */
    void checkWrites() const;

private:
    std::filesystem::path path;
    int descriptor = -1;
    int error = 0;
};
