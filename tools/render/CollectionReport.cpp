/*
 * Turns the outcome of each render into one line of JSON and appends it to a report file, with
 * helpers that hash a file and shorten a path for it. The report file is opened, and emptied, only
 * after its path has been checked against the files read and written, so a refused path leaves
 * existing content alone. Each added line is formatted whole and then written to the open
 * descriptor. A failed write is remembered rather than thrown, and surfaces only when checkWrites
 * is called, so that call belongs after the last add.
 */
#include "CollectionReport.h"

#include "FileNames.h"
#include "OutputFile.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Report problems, even a write that fails late, end with this one exit code.
    [[noreturn]] void badInput (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message);
    }

    /** text as a JSON string: quoted, with quotes, backslashes and control characters escaped. */
    std::string jsonString (const juce::String& text)
    {
        std::string result ("\"");

        for (const auto* c = text.toRawUTF8(); *c != 0; ++c)
        {
            const auto byte = (unsigned char) *c;

            if (byte == '"' || byte == '\\')
                result += { '\\', (char) byte };
            else if (byte == '\n')
                result += "\\n";
            else if (byte == '\t')
                result += "\\t";
            else if (byte < 0x20)
                result += "\\u00" + juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toStdString();
            else
                result += (char) byte;
        }

        return result + "\"";
    }

    // JSON has no NaN or infinity, so these become null, as a missing value does.
    std::string number (std::optional<double> value, int decimals)
    {
        return value.has_value() && std::isfinite (*value) ? juce::String (*value, decimals).toStdString() : "null";
    }

    /** A level in dBFS; null for silence, which has none. */
    std::string decibels (std::optional<double> magnitude)
    {
        // A magnitude of 0.5 gives -6.021; zero would give minus infinity.
        return magnitude.has_value() && *magnitude > 0.0 ? number (20.0 * std::log10 (*magnitude), 3) : "null";
    }

    std::string text (const std::optional<juce::String>& value)
    {
        return value.has_value() ? jsonString (*value) : "null";
    }
}

// Reads in chunks, so memory use doesn't grow with the file. Empty when the file can't be opened
// or read to its end.
std::optional<std::string> sha256OfFile (const std::filesystem::path& path)
{
    const auto descriptor = open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return {};

    sha256_ctx context;
    sha256_init (&context);
    std::vector<uint8_t> chunk (1 << 20);
    auto failed = false;

    for (;;)
    {
        const auto count = read (descriptor, chunk.data(), chunk.size());

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
        {
            // Zero is the end of the file, negative a read error; the hash of a partly read file
            // must not pass for the file's own.
            failed = count < 0;
            break;
        }

        sha256_update (&context, (size_t) count, chunk.data());
    }

    close (descriptor);

    if (failed)
        return {};

    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest (&context, SHA256_DIGEST_SIZE, digest);
    // Group size 0 leaves out spaces: 64 hexadecimal digits in a row.
    return juce::String::toHexString (digest, SHA256_DIGEST_SIZE, 0).toStdString();
}

juce::String reportedPath (const std::filesystem::path& path)
{
    std::error_code error;
    const auto current = std::filesystem::current_path (error).native();
    const auto& whole = path.native();

    // Compares text only, without resolving links or "..". From /work/a, /work/a/out/x.wav becomes
    // out/x.wav, while /work/ab/x.wav stays whole because the character after the prefix is not a
    // slash.
    if (! error && current.size() > 1 && whole.size() > current.size() + 1 && whole.compare (0, current.size(), current) == 0
        && whole[current.size()] == '/')
        return pathText (whole.substr (current.size() + 1));

    return pathText (path);
}

// Absent values are written as null, so every line has the same keys. Seed, preset and options
// come from the options, the rest from the line. Escaping keeps line breaks inside texts from
// splitting the record.
std::string reportLineText (const ReportLine& line, const RenderOptions& options)
{
    std::string outputs;

    for (const auto& output : line.outputs)
        outputs += (outputs.empty() ? "" : ",") + std::string ("{\"file\":") + jsonString (output.file) + ",\"sha256\":"
                 + (output.sha256.has_value() ? jsonString (*output.sha256) : "null") + "}";

    std::string shaping;

    for (const auto& word : options.shapingOptions)
        shaping += (shaping.empty() ? "" : ",") + jsonString (pathText (word));

    return "{\"input\":" + text (line.input)
         + ",\"status\":" + jsonString (line.status)
         + ",\"exit_code\":" + std::to_string (line.exitCode)
         + ",\"error\":" + (line.error.isEmpty() ? "null" : jsonString (line.error))
         + ",\"outputs\":[" + outputs + "]"
         + ",\"duration_seconds\":" + number (line.durationSeconds, 6)
         + ",\"peak_dbfs\":" + decibels (line.peak)
         + ",\"rms_dbfs\":" + decibels (line.rms)
         + ",\"seed\":" + (options.seed.has_value() ? std::to_string (*options.seed) : "null")
         + ",\"preset\":" + (options.preset.isEmpty() ? "null" : jsonString (options.preset))
         + ",\"options\":[" + shaping + "]"
         + ",\"render_seconds\":" + number (line.renderSeconds, 3)
         + ",\"speed\":" + number (line.speed, 1)
         + "}";
}

ReportFile::ReportFile (const std::filesystem::path& pathToUse, const std::vector<std::filesystem::path>& filesRead,
                        const std::vector<std::filesystem::path>& filesWritten)
    : path (pathToUse)
{
    struct stat info {};

    if (stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
        badInput ("--report " + pathText (path) + " is a directory; it needs a file name (e.g. report.jsonl)");

    // Opening below truncates, so a report sharing a path with an input would destroy that input.
    for (const auto& file : filesRead)
        if (! file.empty() && isSameFile (file, path))
            badInput ("refusing to write the report to " + pathText (path) + ": it is one of the inputs");

    std::filesystem::path target;

    try
    {
        target = resolveOutputPath (path);
    }
    catch (const RenderFailure& failure)
    {
        // "cannot write PATH: why", said of the report.
        const auto prefix = "cannot write " + pathText (path) + ": ";
        // Drops the prefix when present, so the path and "cannot write" aren't said twice.
        const juce::String message (failure.what());
        badInput ("cannot write the report " + pathText (path) + ": "
                  + (message.startsWith (prefix) ? message.substring (prefix.length()) : message));
    }

    for (const auto& file : filesWritten)
    {
        std::filesystem::path written;

        try
        {
            written = resolveOutputPath (file);
        }
        catch (const RenderFailure&)
        {
            continue;   // its own render says why it cannot be written
        }

        if (written == target || isSameFile (file, path))
            badInput ("refusing to write the report to " + pathText (path) + ": the render writes " + pathText (file) + " there");
    }

    // The last step, since it empties an earlier report. O_CLOEXEC keeps the descriptor out of
    // programs started later.
    descriptor = open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);

    if (descriptor < 0)
        badInput ("cannot write the report " + pathText (path) + ": " + juce::String (std::strerror (errno)));
}

ReportFile::~ReportFile()
{
    if (descriptor >= 0)
        close (descriptor);
}

void ReportFile::add (const ReportLine& line, const RenderOptions& options)
{
    // One write for the whole line: a render killed between two lines leaves whole lines.
    const auto bytes = reportLineText (line, options) + "\n";

    // Continues after a short write: if 120 of 300 bytes are taken, the next call offers the
    // remaining 180. Once error is set, later lines are skipped, so nothing follows a broken line.
    for (size_t done = 0; error == 0 && done < bytes.size();)
    {
        const auto count = write (descriptor, bytes.data() + done, bytes.size() - done);

        if (count < 0 && errno == EINTR)
            continue;

        // A write that takes nothing without an error counts as EIO; otherwise the loop could spin
        // forever.
        if (count <= 0)
            error = count < 0 ? errno : EIO;
        else
            done += (size_t) count;
    }
}

// Throws for the first failure that add met, which is the one kept.
void ReportFile::checkWrites() const
{
    if (error != 0)
        badInput ("cannot write the report " + pathText (path) + ": " + juce::String (std::strerror (error)));
}
