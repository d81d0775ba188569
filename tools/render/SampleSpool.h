#pragma once

#include "RenderSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <memory>
#include <vector>

/** The float samples of a render, held on disk until the render is over: --normalize
    takes its gain from the peak of the whole render before anything is written, and a
    render may last an hour (1.3 GB of stereo float at 44.1 kHz), so it is not held in
    memory. The file has no name (O_TMPFILE), so that it is gone however the program
    ends; where the file system makes no such files, a named one is removed at once. */
class SampleSpool
{
public:
    /** A spool in directory. Throws RenderFailure (exitBadInput) when no file can be made
        there. */
    explicit SampleSpool (const std::filesystem::path& directory);
    ~SampleSpool();

    SampleSpool (const SampleSpool&) = delete;
    SampleSpool& operator= (const SampleSpool&) = delete;

    /** A writer of stereo audio into the spool, which must outlive it. */
    std::unique_ptr<juce::AudioFormatWriter> writer (double sampleRate);

    /** Reads the next numFrames frames back into channels 0 and 1 of buffer, from the
        first frame on; false when the read fails. */
    bool read (juce::AudioBuffer<float>& buffer, int numFrames);

    /** The errno of the first write or read that failed, or 0. */
    int error() const { return failure; }

    /** Bytes the spool takes for numFrames stereo frames. */
    static juce::int64 bytesFor (juce::int64 numFrames) { return numFrames * 2 * (juce::int64) sizeof (float); }

private:
    class Writer;

    const std::filesystem::path directory;
    int descriptor = -1;
    juce::int64 writePosition = 0, readPosition = 0;
    int failure = 0;
    std::vector<float> interleaved;

    bool write (const float* const* channels, int numFrames);
    bool fail (int error);
};

/** Writes the spool's numFrames frames into writer, multiplied by gain, measuring them
    as they go; blockSize frames at a time. False when the spool cannot be read or the
    writer fails (spool.error() tells the first). */
bool writeFromSpool (SampleSpool& spool, juce::AudioFormatWriter& writer, float gain, juce::int64 numFrames,
                     int blockSize, LevelMeter& meter);
