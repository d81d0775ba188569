/*
 * Loads a file into memory under a size limit and words byte counts for messages. The path is
 * checked first, then opened, and the open descriptor is checked again before a loop reads to end
 * of file. Failures before the open throw at once; later ones are held as text until the
 * descriptor is closed.
 */
#include "WholeFile.h"

#include "FileNames.h"
#include "RenderOptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    bool isAllowed (mode_t mode, FileKind kind)
    {
        return S_ISREG (mode) || (kind == FileKind::fileOrPipe && S_ISFIFO (mode));
    }
}

juce::MemoryBlock readWholeFile (const std::filesystem::path& file, const juce::String& what, juce::int64 maximumBytes,
                                 FileKind kind)
{
    const auto* path = file.c_str();
    // Throws on every call, so the checks below need no return after it.
    const auto fail = [&] (const juce::String& why)
    {
        throw RenderFailure (exitBadInput, "cannot read " + what + " " + pathText (file) + ": " + why);
    };

    struct stat before {};

    if (stat (path, &before) != 0)
        fail (errno == ENOENT ? juce::String ("no such file") : juce::String (std::strerror (errno)));

    if (S_ISDIR (before.st_mode))
        fail ("it is a directory");

    if (! isAllowed (before.st_mode, kind))
        fail (kind == FileKind::regularFile ? "it is not a regular file" : "it is neither a regular file nor a pipe");

    if (S_ISREG (before.st_mode) && before.st_size > maximumBytes)
        fail ("it is " + sizeText ((double) before.st_size) + "; a " + what + " is at most " + sizeText ((double) maximumBytes));

    // Opening a named pipe waits for a writer; a signal still ends the program (Interruption.h).
    const auto descriptor = open (path, O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        fail (std::strerror (errno));

    juce::MemoryBlock bytes;
    // Holds a failure's text, since throwing before close would leak the descriptor.
    juce::String problem;
    struct stat opened {};

    // The path may name something else by now, so the descriptor itself is checked.
    if (fstat (descriptor, &opened) != 0 || ! isAllowed (opened.st_mode, kind))
        problem = "it changed while being opened";

    for (size_t filled = 0; problem.isEmpty();)
    {
        // Checked on each pass because a pipe has no size beforehand and a file can grow; filled
        // can pass the limit by at most one 65536-byte read.
        if ((juce::int64) filled > maximumBytes)
        {
            problem = "it holds more than " + sizeText ((double) maximumBytes) + "; a " + what + " is at most that";
            break;
        }

        // Doubling keeps copying low: 65536, 131072, then 262144 bytes.
        if (bytes.getSize() < filled + 65536)
            bytes.ensureSize (juce::jmax (filled + 65536, bytes.getSize() * 2), false);
        const auto count = read (descriptor, static_cast<char*> (bytes.getData()) + filled, 65536);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            problem = std::strerror (errno);
        else if (count == 0)
            bytes.setSize (filled);
        else
            filled += (size_t) count;

        if (count == 0)
            break;
    }

    close (descriptor);

    if (problem.isNotEmpty())
        fail (problem);

    return bytes;
}

juce::String sizeText (double bytes)
{
    if (bytes < 1000.0)
        return juce::String ((juce::int64) bytes) + " bytes";

    const char* units[] { "kB", "MB", "GB", "TB", "PB", "EB" };
    int unit = 0;
    bytes /= 1000.0;

    // 37500000 enters as 37500 kB and leaves as 37.5 MB; the bound on unit keeps the index at EB.
    while (bytes >= 1000.0 && unit < 5)
    {
        bytes /= 1000.0;
        ++unit;
    }

    return juce::String (bytes, bytes < 10.0 ? 2 : 1) + " " + units[unit];
}
