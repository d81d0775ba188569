#pragma once

#include <filesystem>
#include <optional>

/** What --skip-existing takes for a finished output, so that a render cut short is done
    again and a finished one is not: a regular file (links followed) holding a whole WAV
    file. Its header must account for its size exactly: "RIFF" (or "RF64" with its ds64
    chunk) and "WAVE", a RIFF size of the file's size less 8, and a "fmt " chunk before a
    "data" chunk that lies inside the file and holds a whole number of frames.

    A file cut short fails the size test wherever it was cut, as does a render's own
    temporary file (NAME.wav.partial-XXXXXX), whose header says it is empty until the
    render ends; the renderer puts a file in place only once it is complete and on the
    disk (see OutputFile), so a file under its final name is whole unless something else
    cut it. Returns the file's duration in seconds, or nothing when it is not complete. */
std::optional<double> completeWavSeconds (const std::filesystem::path& file);
