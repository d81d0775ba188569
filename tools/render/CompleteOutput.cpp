/*
 * Decides from a file's content whether it is a finished WAV or FLAC file, and how long it plays.
 * The entry point opens the path, turns away what is not a regular file, and keeps up to 64 KiB of
 * its start in a HeaderBytes. A FLAC marker sends the file's name to libFLAC, which opens it again
 * for itself; anything else goes to the WAV check, which needs no more than those bytes and the
 * size from fstat. Both checks give up with an empty optional at the first thing that does not add
 * up, so a caller learns no reason.
 */
#include "CompleteOutput.h"

#include <FLAC/stream_decoder.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <iterator>
#include <vector>

namespace
{
    /** The first bytes of a file, where its chunks' headers are. */
    class HeaderBytes
    {
    public:
        explicit HeaderBytes (std::vector<unsigned char> bytesToUse) : bytes (std::move (bytesToUse)) {}

        bool has (uint64_t offset, uint64_t count) const { return offset + count <= bytes.size(); }

        bool idAt (uint64_t offset, const char* id) const
        {
            return has (offset, 4) && std::memcmp (bytes.data() + offset, id, 4) == 0;
        }

        // Does not check the range itself: callers must have established it with has() or a
        // matching idAt() further on. Working down from the last byte makes it the most
        // significant, so 44 AC 00 00 gives 0x0000AC44, which is 44100.
        uint64_t littleEndian (uint64_t offset, int count) const
        {
            uint64_t value = 0;

            for (int i = count - 1; i >= 0; --i)
                value = (value << 8) | bytes[offset + (uint64_t) i];

            return value;
        }

    private:
        std::vector<unsigned char> bytes;
    };

    /** Up to maximum bytes from the start of the file open on descriptor. */
    std::vector<unsigned char> readStart (int descriptor, size_t maximum)
    {
        std::vector<unsigned char> bytes (maximum);
        size_t done = 0;

        while (done < maximum)
        {
            // One read may return less than was asked for, so the loop goes on until the buffer is
            // full or the file ends. An error other than EINTR ends it too and keeps what was read
            // so far.
            const auto count = read (descriptor, bytes.data() + done, maximum - done);

            if (count < 0 && errno == EINTR)
                continue;

            if (count <= 0)
                break;

            done += (size_t) count;
        }

        bytes.resize (done);
        return bytes;
    }

    /** See completeOutputSeconds: a WAV file whose header accounts for its size. */
    std::optional<double> completeWavSeconds (const HeaderBytes& header, uint64_t fileSize)
    {
        const auto isRf64 = header.idAt (0, "RF64");

        if (! (header.idAt (0, "RIFF") || isRf64) || ! header.idAt (8, "WAVE"))
            return {};

        uint64_t riffSize = header.littleEndian (4, 4), dataSize64 = 0;

        // RF64 keeps the sizes in its first chunk, "ds64".
        if (isRf64)
        {
            // The payload of "ds64" starts at byte 20 with two 64-bit sizes, RIFF then data, hence
            // the 16 bytes needed.
            if (! header.idAt (12, "ds64") || ! header.has (20, 16))
                return {};

            riffSize = header.littleEndian (20, 8);
            dataSize64 = header.littleEndian (28, 8);
        }

        // The RIFF size leaves out its own id and size field, 8 bytes together. With a 44-byte
        // header and 1000 bytes of samples it is 1036, and only a file of 1044 bytes passes.
        if (riffSize + 8 != fileSize)
            return {};

        uint64_t blockAlign = 0, sampleRate = 0;

        // Chunks start at byte 12, after "WAVE". The walk ends with nothing when the next chunk
        // header lies beyond the bytes that were read, even if the file itself goes on.
        for (uint64_t offset = 12; header.has (offset, 8);)
        {
            auto size = header.littleEndian (offset + 4, 4);

            // The chunk's payload starts 8 bytes after offset; the sample rate is 4 bytes into it
            // and the size of a frame 12 bytes into it.
            if (header.idAt (offset, "fmt ") && header.has (offset + 8, 16))
            {
                sampleRate = header.littleEndian (offset + 12, 4);
                blockAlign = header.littleEndian (offset + 20, 2);
            }
            else if (header.idAt (offset, "data"))
            {
                // In RF64 this value in the 32-bit field means that the real size is the one from
                // "ds64".
                if (isRf64 && size == 0xffffffff)
                    size = dataSize64;

                // The tests for zero also catch a "data" chunk that comes before "fmt ", and must
                // stand before the remainder, which would otherwise divide by zero.
                if (blockAlign == 0 || sampleRate == 0 || size % blockAlign != 0 || offset + 8 + size > fileSize)
                    return {};

                // 176400 bytes in frames of 4 bytes are 44100 frames, which at 44100 Hz last 1
                // second.
                return (double) (size / blockAlign) / (double) sampleRate;
            }

            // Chunks are padded to an even length that their size does not count: a size of 5
            // moves on by 8 + 5 + 1 = 14. The step is at least 8, so the walk always advances.
            offset += 8 + size + (size & 1);
        }

        return {};
    }

    /** See completeOutputSeconds: a FLAC file finished by its encoder, whose last sample
        decodes. */
    std::optional<double> completeFlacSeconds (const std::filesystem::path& file)
    {
        // Filled in by the callbacks below through their data pointer, since lambdas passed as C
        // function pointers cannot capture. It has to outlive the decoder.
        struct Check
        {
            FLAC__uint64 numSamples = 0;
            unsigned sampleRate = 0;
            bool hasSignature = false, failed = false;
        } check;

        // The samples themselves are not needed, but the decoder must be told to continue or the
        // seek would be aborted.
        const auto decoded = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
        { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };

        const auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
        {
            if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
                return;

            auto& result = *static_cast<Check*> (data);
            const auto& info = block->data.stream_info;
            result.numSamples = info.total_samples;
            result.sampleRate = info.sample_rate;
            result.hasSignature = std::any_of (std::begin (info.md5sum), std::end (info.md5sum), [] (FLAC__byte b) { return b != 0; });
        };

        const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
        { static_cast<Check*> (data)->failed = true; };

        auto* decoder = FLAC__stream_decoder_new();

        if (decoder == nullptr)
            return {};

        // The order matters: the metadata callback fills check while the metadata is processed, so
        // its figures mean something only after that call.
        auto complete = FLAC__stream_decoder_init_file (decoder, file.c_str(), decoded, metadata, error, &check)
                            == FLAC__STREAM_DECODER_INIT_STATUS_OK
                     && FLAC__stream_decoder_process_until_end_of_metadata (decoder)
                     && check.numSamples > 0 && check.sampleRate > 0 && check.hasSignature;

        // The frame that holds the last sample, found from the file's length and checked
        // against its CRC as it is decoded.
        complete = complete && FLAC__stream_decoder_seek_absolute (decoder, check.numSamples - 1) && ! check.failed;
        // Reached whether or not the checks passed, so that the decoder and the file it opened are
        // released in both cases.
        FLAC__stream_decoder_finish (decoder);
        FLAC__stream_decoder_delete (decoder);

        return complete ? std::optional<double> ((double) check.numSamples / (double) check.sampleRate) : std::nullopt;
    }
}

std::optional<double> completeOutputSeconds (const std::filesystem::path& file)
{
    // Without O_NONBLOCK, opening a named pipe that has no writer would wait for one; with it the
    // open returns and the type test below rejects the pipe.
    const auto descriptor = open (file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (descriptor < 0)
        return {};

    struct stat info {};
    // Asked of the descriptor, not the path, so that the type and size belong to the very file
    // whose bytes are read.
    const auto isFile = fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode);

    // The framework's WAV header is about a hundred bytes; other writers put more chunks first.
    const HeaderBytes header (isFile ? readStart (descriptor, 1 << 16) : std::vector<unsigned char>());
    close (descriptor);

    if (! isFile)
        return {};

    return header.idAt (0, "fLaC") ? completeFlacSeconds (file) : completeWavSeconds (header, (uint64_t) info.st_size);
}
