#include "processor/UserConfigDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

juce::File userConfigDirectory()
{
    const auto* configHome = std::getenv ("XDG_CONFIG_HOME");
    const juce::String base (juce::CharPointer_UTF8 (configHome != nullptr ? configHome : ""));

    // Only a path from the root: the framework would also take "~/..." as absolute.
    if (base.startsWithChar ('/'))
        return juce::File (base).getChildFile ("Gloam2");

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config").getChildFile ("Gloam2");
}

bool readSmallUserFile (const juce::File& file, size_t maximumBytes, juce::MemoryBlock& contents)
{
    contents.reset();

    // Not blocking: opening a FIFO for reading would otherwise wait for a writer.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat status {};
    auto ok = ::fstat (fd, &status) == 0 && S_ISREG (status.st_mode) && (size_t) status.st_size <= maximumBytes;

    if (ok)
    {
        // One byte more than allowed tells a file that grew since it was measured.
        contents.setSize (maximumBytes + 1);
        size_t got = 0;

        while (got < contents.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (contents.getData()) + got, contents.getSize() - got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
            {
                ok = n == 0;
                break;
            }

            got += (size_t) n;
        }

        ok = ok && got <= maximumBytes;
        contents.setSize (ok ? got : 0);
    }

    ::close (fd);
    return ok;
}

bool writeUserFile (const juce::File& file, const juce::String& text)
{
    // The framework's replacing would remove an empty directory in the file's place.
    return ! file.isDirectory() && file.getParentDirectory().createDirectory().wasOk()
        && file.replaceWithText (text, false, false, "\n");
}
