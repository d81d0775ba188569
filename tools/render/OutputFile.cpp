#include "OutputFile.h"

#include "FileNames.h"
#include "Interruption.h"
#include "RenderOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
    /** The descriptor that "-" writes, once claimStandardOutput() has taken it. */
    int standardOutputDescriptor = -1;

    bool isStandardOutput (const std::filesystem::path& file) { return file.native() == "-"; }

    juce::String outputText (const std::filesystem::path& file)
    {
        return isStandardOutput (file) ? juce::String ("standard output") : pathText (file);
    }

    [[noreturn]] void cannotWrite (const std::filesystem::path& file, const juce::String& why)
    {
        throw RenderFailure (exitBadInput, "cannot write " + outputText (file) + ": " + why);
    }

    /** An output stream on a file descriptor that remembers why a write failed.

        On a descriptor that cannot seek (a pipe, a device), finalHeader stands in for
        the first bytes written, and the header the writer writes again when it is done
        (after seeking back) is only compared with it. */
    class DescriptorOutputStream : public juce::OutputStream
    {
    public:
        // Takes over the descriptor and closes it when destroyed. status is held by reference, so
        // it must outlive the stream; an empty finalHeader selects the seekable behaviour.
        DescriptorOutputStream (int descriptorToUse, OutputFile::WriteStatus& statusToUse, juce::MemoryBlock finalHeaderToUse)
            : descriptor (descriptorToUse), status (statusToUse), finalHeader (std::move (finalHeaderToUse))
        {
        }

        ~DescriptorOutputStream() override
        {
            flushBuffer();

            // On the disk before it is renamed into place: a file under its final name is
            // whole even after a power cut, which --skip-existing relies on.
            if (! isStream() && fsync (descriptor) != 0)
                fail (errno);

            if (close (descriptor) != 0)
                fail (errno);
        }

        void flush() override { flushBuffer(); }

        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            if (! isStream())
            {
                // Buffered bytes belong at the old position, so they must be written before the
                // descriptor moves.
                if (! flushBuffer() || lseek (descriptor, (off_t) newPosition, SEEK_SET) < 0)
                    return fail (errno);

                position = newPosition;
                return true;
            }

            // On a pipe only the notional position moves, and no further than the bytes accepted
            // so far; a gap could not be filled.
            if (newPosition > sent + (juce::int64) buffer.size())
                return false;

            position = newPosition;
            return true;
        }

        bool write (const void* data, size_t numBytes) override
        {
            // After a failure nothing more is accepted, so later data cannot land behind a hole.
            if (status.error != 0 || status.detail.isNotEmpty())
                return false;

            auto* bytes = static_cast<const char*> (data);

            if (isStream())
            {
                const auto headerSize = (juce::int64) finalHeader.getSize();
                // Counts everything accepted, sent or still buffered. A position before it means
                // that the writer has gone back.
                const auto end = sent + (juce::int64) buffer.size();

                // The header again, after the audio: it must be what went out first.
                for (; numBytes > 0 && position < end; ++bytes, --numBytes, ++position)
                {
                    // These bytes have already been accepted and cannot be changed, so they are
                    // compared and not stored. Anything past the header, or a differing byte, is
                    // an error.
                    if (position >= headerSize || *bytes != static_cast<const char*> (finalHeader.getData())[position])
                    {
                        status.detail = "the WAV header differs from the one sent ahead of the audio";
                        return false;
                    }
                }

                // On the first pass the writer's provisional header is replaced byte for byte; a
                // write that runs past the header leaves its remaining bytes for the buffer below.
                for (; numBytes > 0 && position < headerSize; ++bytes, --numBytes, ++position)
                    buffer.push_back (static_cast<const char*> (finalHeader.getData())[position]);
            }

            buffer.insert (buffer.end(), bytes, bytes + numBytes);
            position += (juce::int64) numBytes;
            return buffer.size() < bufferSize || flushBuffer();
        }

    private:
        static constexpr size_t bufferSize = 1 << 18;

        const int descriptor;
        OutputFile::WriteStatus& status;
        const juce::MemoryBlock finalHeader;
        std::vector<char> buffer;
        juce::int64 position = 0, sent = 0;

        bool isStream() const { return finalHeader.getSize() > 0; }

        bool fail (int error)
        {
            // Keeps the first error, which is the cause; later ones tend to be consequences.
            if (status.error == 0)
                status.error = error;

            return false;
        }

        bool flushBuffer()
        {
            size_t done = 0;

            while (done < buffer.size())
            {
                // write may take only part of the data, so the loop continues from done; an
                // interrupted call is repeated.
                const auto count = ::write (descriptor, buffer.data() + done, buffer.size() - done);

                if (count < 0 && errno == EINTR)
                    continue;

                if (count <= 0)
                {
                    // Emptied on failure too, or the destructor would try the same bytes again.
                    buffer.clear();
                    return fail (count < 0 ? errno : EIO);
                }

                done += (size_t) count;
            }

            sent += (juce::int64) buffer.size();
            buffer.clear();
            // Reports an earlier failure even when there was nothing left to write.
            return status.error == 0;
        }
    };

    /** Takes what the framework's writer writes, keeping only the first bytes: used to
        learn the final header of a file of a given length without writing the file. */
    class HeaderCapture : public juce::OutputStream
    {
    public:
        explicit HeaderCapture (juce::MemoryBlock& headerToFill) : header (headerToFill) { header.setSize (capacity, true); }

        void flush() override {}
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = newPosition;
            return true;
        }

        bool write (const void* data, size_t numBytes) override
        {
            // Stores only what falls within the first 4096 bytes: a write of 200 bytes at position
            // 4000 keeps 96. Going back to 0 overwrites the earlier header with the final one.
            if (position < (juce::int64) capacity)
                header.copyFrom (data, (size_t) position, juce::jmin (numBytes, capacity - (size_t) position));

            position += (juce::int64) numBytes;
            return true;
        }

    private:
        static constexpr size_t capacity = 4096;
        juce::MemoryBlock& header;
        juce::int64 position = 0;
    };

    // Runs numFrames of silence through a real writer, so the sizes in the header are those the
    // actual render will produce. Returns an empty block if the writer refuses the format.
    juce::MemoryBlock finalWavHeader (double sampleRate, int bitsPerSample, juce::int64 numFrames)
    {
        juce::MemoryBlock header;
        auto* capture = new HeaderCapture (header);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (capture, sampleRate, 2, bitsPerSample, {}, 0));

        if (writer == nullptr)
        {
            // The writer takes ownership of the stream only when it is created, so here it must be
            // deleted by hand.
            delete capture;
            return {};
        }

        // Nothing but the provisional header has been written yet, so the position is the header's
        // length. It must be read now, before audio follows.
        const auto headerSize = (size_t) capture->getPosition();
        constexpr int chunkFrames = 65536;
        std::vector<int> zeros (chunkFrames, 0);
        // The writer expects a list of channels ended by a null pointer; both channels can share
        // the same zeros.
        const int* channels[] { zeros.data(), zeros.data(), nullptr };

        for (juce::int64 done = 0; done < numFrames;)
        {
            const auto count = (int) juce::jmin ((juce::int64) chunkFrames, numFrames - done);
            writer->write (channels, count);
            done += count;
        }

        // This also deletes capture, but header is a local that capture only refers to, so it
        // survives.
        writer.reset();  // writes the final header at the start
        header.setSize (headerSize);
        return header;
    }

    /** The temporary file's name beside target: its name and ".partial-XXXXXX", the
        name shortened (never inside a UTF-8 character) when the whole would be longer
        than the directory takes. */
    std::string temporaryPattern (const std::filesystem::path& target)
    {
        const std::string suffix (".partial-XXXXXX");
        const auto directory = target.parent_path();
        const auto limit = maximumNameBytes (directory);
        const auto name = target.filename().native();
        const auto room = limit > suffix.size() ? limit - suffix.size() : 0;
        return (directory / (shortenedName (name, room) + suffix)).native();
    }
}

std::filesystem::path resolveOutputPath (const std::filesystem::path& requested)
{
    auto current = requested;

    // The kernel's own limit of links in one lookup (ELOOP).
    for (int hops = 0;; ++hops)
    {
        struct stat info {};

        if (lstat (current.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;

        if (hops == 40)
            cannotWrite (requested, "its symbolic links go round in a loop");

        char buffer[PATH_MAX];
        const auto length = readlink (current.c_str(), buffer, sizeof (buffer));

        if (length <= 0 || length >= (ssize_t) sizeof (buffer))
            break;

        // Appended to the link's directory as text and left to the kernel, which takes
        // every ".." from wherever the links before it led.
        const std::filesystem::path linkTarget (std::string (buffer, (size_t) length));
        current = linkTarget.is_absolute() ? linkTarget : current.parent_path() / linkTarget;
    }

    const auto name = current.filename();

    if (name.empty() || name == "." || name == "..")
        cannotWrite (requested, "it names a directory, not a file");

    auto directory = current.parent_path();

    if (directory.empty())
        directory = ".";

    char resolved[PATH_MAX];

    if (realpath (directory.c_str(), resolved) == nullptr)
        cannotWrite (requested, errno == ENOENT || errno == ENOTDIR
                                    ? "the directory " + pathText (directory) + " does not exist"
                                    : juce::String (std::strerror (errno)));

    return std::filesystem::path (resolved) / name;
}

void OutputFile::claimStandardOutput()
{
    if (isatty (STDOUT_FILENO))
        cannotWrite ("-", "it is a terminal; -o - writes WAV data for a program to read (| sox -t wav - song.mp3) or "
                          "a file (> song.wav)");

    std::cout.flush();
    standardOutputDescriptor = fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);

    if (standardOutputDescriptor < 0 || dup2 (STDERR_FILENO, STDOUT_FILENO) < 0)
        cannotWrite ("-", std::strerror (errno));
}

OutputFile::OutputFile (const std::filesystem::path& requestedPath, const std::vector<std::filesystem::path>& filesRead)
    : requested (requestedPath)
{
    if (isStandardOutput (requested))
    {
        target = requested;
        stream = true;
        return;
    }

    struct stat info {};

    if (stat (requested.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
        cannotWrite (requested, "it is a directory");

    target = resolveOutputPath (requested);

    if (lstat (target.c_str(), &info) != 0)
        info.st_mode = 0;   // a file still to be made

    for (const auto& fileRead : filesRead)
        if (! fileRead.empty() && isSameFile (target, fileRead))
            throw RenderFailure (exitBadInput, "refusing to write " + pathText (requested)
                                                   + ": it is one of the inputs of this render ("
                                                   + pathText (fileRead.filename()) + "); choose another output name");

    if (S_ISDIR (info.st_mode))
        cannotWrite (requested, "it is a directory");

    if (S_ISFIFO (info.st_mode) || S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
    {
        stream = true;
        return;
    }

    if (info.st_mode != 0 && ! S_ISREG (info.st_mode))
        cannotWrite (requested, "it is neither a file, a pipe nor a device");

    replacesFile = S_ISREG (info.st_mode);
    replacedMode = info.st_mode & 07777;
}

OutputFile::~OutputFile()
{
    if (! temporary.empty() && ! committed)
        unlink (temporary.c_str());

    Interruption::forgetFile (interruptionSlot);
}

std::optional<juce::int64> OutputFile::freeBytes() const
{
    struct statvfs info {};

    if (stream || statvfs (target.parent_path().c_str(), &info) != 0)
        return {};

    return (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
}

std::filesystem::path OutputFile::spoolDirectory() const
{
    std::error_code error;
    const auto temporaryDirectory = std::filesystem::temp_directory_path (error);
    return ! stream ? target.parent_path() : error ? std::filesystem::path ("/tmp") : temporaryDirectory;
}

std::unique_ptr<juce::AudioFormatWriter> OutputFile::open (FileFormat format, double sampleRate, int bitsPerSample,
                                                           juce::int64 numFrames)
{
    int descriptor = -1;
    juce::MemoryBlock header;

    if (stream && format == FileFormat::flac)
        cannotWrite (requested, "FLAC writes its header last, which needs a file it can seek in; "
                                "a pipe or a device takes WAV (--format wav)");

    if (stream)
    {
        header = finalWavHeader (sampleRate, bitsPerSample, numFrames);

        if (header.isEmpty())
            cannotWrite (requested, "the WAV writer takes no " + juce::String (sampleRate) + " Hz");

        if (isStandardOutput (requested))
        {
            descriptor = std::exchange (standardOutputDescriptor, -1);

            if (descriptor < 0)
                cannotWrite (requested, "it was not claimed for the audio");
        }
        else
        {
            // A pipe's open waits for its reader; a signal still ends the program (Interruption.h).
            descriptor = ::open (target.c_str(), O_WRONLY | O_CLOEXEC);
        }

        if (descriptor < 0)
            cannotWrite (requested, std::strerror (errno));
    }
    else
    {
        auto pattern = temporaryPattern (target);
        descriptor = mkostemp (pattern.data(), O_CLOEXEC);

        if (descriptor < 0)
            cannotWrite (requested, std::strerror (errno));

        // Held as long as the file is open, and let go by the kernel however this process
        // ends: a temporary file that nobody holds was left by a render killed outright
        // (see removeAbandonedPartials).
        flock (descriptor, LOCK_EX | LOCK_NB);

        temporary = pattern;
        interruptionSlot = Interruption::removeOnSignal (temporary);

        if (interruptionSlot < 0)
            cannotWrite (requested, "its path is too long, or this render writes too many files");

        // mkostemp makes the file private; it gets the mode of the file it replaces, or
        // what the umask leaves of read and write for all, as a new file would.
        auto mode = replacedMode;

        if (! replacesFile)
        {
            const auto mask = umask (0);
            umask (mask);
            mode = (mode_t) (0666 & ~mask);
        }

        fchmod (descriptor, mode);
    }

    auto* output = new DescriptorOutputStream (descriptor, status, std::move (header));
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    auto& writerFormat = format == FileFormat::flac ? static_cast<juce::AudioFormat&> (flac) : wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (writerFormat.createWriterFor (output, sampleRate, 2, bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        delete output;
        cannotWrite (requested, "the " + writerFormat.getFormatName() + " writer takes no " + juce::String (sampleRate)
                                    + " Hz at " + juce::String (bitsPerSample) + " bits");
    }

    return writer;
}

void OutputFile::checkWrites() const
{
    if (status.error != 0 || status.detail.isNotEmpty())
        cannotWrite (requested, "writing failed: " + (status.error != 0 ? juce::String (std::strerror (status.error)) : status.detail));
}

void OutputFile::commit()
{
    checkWrites();

    if (stream)
        return;

    if (rename (temporary.c_str(), target.c_str()) != 0)
        throw RenderFailure (exitBadInput, "cannot put the render in place as " + pathText (target) + ": "
                                               + juce::String (std::strerror (errno)));

    committed = true;
}

void removeAbandonedPartials (const std::filesystem::path& requested)
{
    std::filesystem::path target;

    try
    {
        target = resolveOutputPath (requested);
    }
    catch (const RenderFailure&)
    {
        return;   // the render says why it cannot be written
    }

    // The temporary names of target: its pattern with any six characters for the XXXXXX.
    const std::filesystem::path pattern (temporaryPattern (target));
    const auto prefix = pattern.filename().native().substr (0, pattern.filename().native().size() - 6);
    const auto directory = pattern.parent_path();
    std::error_code error;

    for (std::filesystem::directory_iterator entry (directory, error), end; ! error && entry != end; entry.increment (error))
    {
        const auto name = entry->path().filename().native();

        if (name.size() != prefix.size() + 6 || name.compare (0, prefix.size(), prefix) != 0)
            continue;

        const auto descriptor = open (entry->path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);

        if (descriptor < 0)
            continue;

        // A render holds its file from the moment it makes it but for the instant between
        // making and locking it; a file written to within the last minute is left alone.
        struct stat info {};
        const auto stale = fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode)
                        && info.st_mtime < time (nullptr) - 60 && flock (descriptor, LOCK_EX | LOCK_NB) == 0;

        if (stale)
            unlink (entry->path().c_str());

        close (descriptor);
    }
}

juce::int64 estimatedFileBytes (FileFormat format, juce::int64 numFrames, int bitsPerSample)
{
    // The framework's header, with the room it keeps for a 64-bit (RF64) one, is far
    // below this allowance.
    constexpr juce::int64 headerBytes = 256;
    const auto audioBytes = numFrames * 2 * (bitsPerSample / 8);

    // A FLAC frame of 4096 samples stored verbatim adds at most a few dozen bytes of
    // headers to them: well inside a hundredth.
    return audioBytes + headerBytes + (format == FileFormat::flac ? audioBytes / 100 + 4096 : 0);
}
