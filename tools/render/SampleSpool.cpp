/*
 * Stores stereo float audio in an unnamed temporary file and plays it back from the start. Samples
 * come in through the framework writer that writer() hands out, are interleaved left-right and
 * appended; read() splits them up again. Writing and reading keep separate positions but share one
 * descriptor, one scratch vector and one sticky error code, so calls must not overlap.
 * writeFromSpool then drains the spool block by block into the real output.
 */
#include "SampleSpool.h"

#include "FileNames.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/** Hands the float samples the framework passes to a float writer on to the spool. */
class SampleSpool::Writer : public juce::AudioFormatWriter
{
public:
    Writer (SampleSpool& spoolToFill, double sampleRateToUse)
        : juce::AudioFormatWriter (nullptr, "spool", sampleRateToUse, 2, 32), spool (spoolToFill)
    {
        // Without this flag the framework would convert samples to integers first, and write()
        // would misread their bits as floats.
        usesFloatingPointData = true;
    }

    bool write (const int** samples, int numSamples) override
    {
        // A float writer is given float samples behind the int pointers (AudioFormatWriter).
        return spool.write (reinterpret_cast<const float* const*> (samples), numSamples);
    }

private:
    SampleSpool& spool;
};

SampleSpool::SampleSpool (const std::filesystem::path& directoryToUse) : directory (directoryToUse)
{
    descriptor = ::open (directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);

    // These errors mean that unnamed files are not supported here, so a named one is tried; any
    // other error goes straight to the throw below.
    if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        auto pattern = (directory / ".gloam2-render-spool-XXXXXX").native();
        // mkostemp fills in the X's in place, so pattern then holds the real name that unlink
        // needs.
        descriptor = mkostemp (pattern.data(), O_CLOEXEC);

        if (descriptor >= 0)
            unlink (pattern.c_str());
    }

    if (descriptor < 0)
        throw RenderFailure (exitBadInput, "cannot hold the render for --normalize in " + pathText (directory) + ": "
                                               + juce::String (std::strerror (errno)));
}

SampleSpool::~SampleSpool()
{
    if (descriptor >= 0)
        close (descriptor);
}

std::unique_ptr<juce::AudioFormatWriter> SampleSpool::writer (double sampleRate)
{
    return std::make_unique<Writer> (*this, sampleRate);
}

bool SampleSpool::fail (int error)
{
    // The first error is kept, and from then on write() and read() refuse at once.
    if (failure == 0)
        failure = error;

    return false;
}

bool SampleSpool::write (const float* const* channels, int numFrames)
{
    if (failure != 0)
        return false;

    interleaved.resize ((size_t) numFrames * 2);

    for (int i = 0; i < numFrames; ++i)
    {
        interleaved[(size_t) i * 2] = channels[0][i];
        interleaved[(size_t) i * 2 + 1] = channels[1][i];
    }

    const auto* bytes = reinterpret_cast<const char*> (interleaved.data());
    const auto size = interleaved.size() * sizeof (float);

    for (size_t done = 0; done < size;)
    {
        // pwrite may take only part of the block, so the loop resumes at done. 512 frames are 4096
        // bytes; after 1000 of them, the next call asks for 3096.
        const auto count = pwrite (descriptor, bytes + done, size - done, (off_t) (writePosition + (juce::int64) done));

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return fail (count < 0 ? errno : EIO);

        done += (size_t) count;
    }

    writePosition += (juce::int64) size;
    return true;
}

bool SampleSpool::read (juce::AudioBuffer<float>& buffer, int numFrames)
{
    if (failure != 0)
        return false;

    interleaved.resize ((size_t) numFrames * 2);
    auto* bytes = reinterpret_cast<char*> (interleaved.data());
    const auto size = interleaved.size() * sizeof (float);

    for (size_t done = 0; done < size;)
    {
        const auto count = pread (descriptor, bytes + done, size - done, (off_t) (readPosition + (juce::int64) done));

        if (count < 0 && errno == EINTR)
            continue;

        // Zero means the end of the file, when more frames are asked for than were written; it is
        // reported as EIO.
        if (count <= 0)
            return fail (count < 0 ? errno : EIO);

        done += (size_t) count;
    }

    readPosition += (juce::int64) size;
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < numFrames; ++i)
    {
        left[i] = interleaved[(size_t) i * 2];
        right[i] = interleaved[(size_t) i * 2 + 1];
    }

    return true;
}

bool writeFromSpool (SampleSpool& spool, juce::AudioFormatWriter& writer, float gain, juce::int64 numFrames,
                     int blockSize, LevelMeter& meter)
{
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (juce::int64 start = 0; start < numFrames;)
    {
        // The last block may be shorter: 1000 frames at a blockSize of 512 go as 512, then 488.
        // blockSize must be above 0, or start never advances.
        const auto length = (int) juce::jmin ((juce::int64) blockSize, numFrames - start);

        if (! spool.read (buffer, length))
            return false;

        if (gain != 1.0f)
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), gain, length);

        // Measured after the gain, so the figures describe what the writer receives.
        meter.add (buffer, length);

        if (! writer.writeFromAudioSampleBuffer (buffer, 0, length))
            return false;

        start += length;
    }

    return true;
}
