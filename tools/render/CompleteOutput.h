#pragma once

#include <filesystem>
#include <optional>

/** What --skip-existing takes for a finished output, so that a render cut short is done
    again and a finished one is not: a regular file (links followed) holding a whole WAV
    or FLAC file, as its content says (whatever its name).

    - WAV: its header accounts for its size exactly: "RIFF" (or "RF64" with its ds64
      chunk) and "WAVE", a RIFF size of the file's size less 8, and a "fmt " chunk before
      a "data" chunk that lies inside the file and holds a whole number of frames.
    - FLAC: its STREAMINFO holds the length and the MD5 signature that the encoder writes
      there only when it finishes, and its last sample decodes (Debian's libFLAC seeks to
      it and checks the frame that holds it), which a file cut short has not.

    A render's own temporary file (NAME.wav.partial-XXXXXX) fails these too: its header
    says it is empty until the render ends. The renderer puts a file in place only once
    it is complete and on the disk (see OutputFile), so a file under its final name is
    whole unless something else cut it. Returns the file's duration in seconds, or
    nothing when it is not complete. */
std::optional<double> completeOutputSeconds (const std::filesystem::path& file);
