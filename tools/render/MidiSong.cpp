/*
 * Parses the bytes of a standard MIDI file into a MidiSong. readMidiSong loads the file and passes
 * its bytes to parseMidiSong, which runs a SongParser over them: the header, the time division,
 * then chunk after chunk. Each track chunk goes to readTrack, which adds one track and appends to
 * the song's shared tempo and time-signature lists, sorted at the end. A fault leaves by
 * RenderFailure, so the caller gets a whole song or none. The parser only borrows the bytes, which
 * must outlive the parse.
 */
#include "MidiSong.h"

#include "FileNames.h"
#include "WholeFile.h"
#include "RenderOptions.h"

#include <algorithm>

namespace
{
    /** Reads one file's bytes with every length checked; a fault ends the reading with
        a message that says where it is. */
    class SongParser
    {
    public:
        SongParser (const juce::uint8* dataToRead, size_t sizeInBytes, const juce::String& descriptionToUse)
            : data (dataToRead), size (sizeInBytes), description (descriptionToUse)
        {
        }

        MidiSong parse()
        {
            MidiSong song;
            song.description = description;

            // 14 bytes are the identifier, the length and the three header fields. Testing the
            // size first is what lets the memcmp and the reads at 4, 8, 10 and 12 go without
            // checks of their own.
            if (size < 14 || std::memcmp (data, "MThd", 4) != 0)
                notMidi ("it does not begin with a MIDI file header (MThd)");

            const auto headerLength = bigEndian32 (4);

            if (headerLength < 6)
                damaged ("its header is " + juce::String (headerLength) + " bytes long, not 6");

            // Written as a subtraction because size is at least 14 here and cannot wrap, while
            // adding 8 to an announced length could where size_t has 32 bits.
            if (headerLength > size - 8)
                damaged ("its header is cut off");

            song.fileType = bigEndian16 (8);
            const auto numTracks = bigEndian16 (10);
            const auto division = bigEndian16 (12);

            if (song.fileType > 2)
                damaged ("it says it is of type " + juce::String (song.fileType) + "; MIDI files are of type 0, 1 or 2");

            readDivision (song, division);

            // Steps by the announced length, so a header longer than 6 bytes is passed over whole.
            size_t position = 8 + headerLength;

            // Chunks of unknown types are skipped, as the file format asks; whatever
            // follows the announced tracks is ignored.
            while ((int) song.tracks.size() < numTracks)
            {
                // position never exceeds size, so the subtraction does not wrap. Each round moves
                // on by at least the 8 bytes of a chunk header or fails here, so the loop ends.
                if (size - position < 8)
                    damaged ("its header announces " + juce::String (numTracks) + " tracks, but it ends after "
                             + juce::String ((int) song.tracks.size()));

                const auto isTrack = std::memcmp (data + position, "MTrk", 4) == 0;
                const auto length = bigEndian32 (position + 4);
                const auto begin = position + 8;

                if (length > size - begin)
                    damaged ((isTrack ? "track " + juce::String ((int) song.tracks.size() + 1) : juce::String ("a chunk"))
                             + " is cut off: its chunk at byte " + juce::String ((juce::int64) position) + " announces "
                             + juce::String ((juce::int64) length) + " bytes, the file holds "
                             + juce::String ((juce::int64) (size - begin)) + " more");

                // readTrack adds exactly one track or throws, and that count drives the loop.
                if (isTrack)
                    readTrack (song, begin, begin + length);

                // Goes by the chunk's length, not by where readTrack stopped, so bytes after an
                // end-of-track event are skipped.
                position = begin + length;
            }

            // Tracks are read one after another, so a change at tick 0 of the second track is
            // stored behind later ones of the first. The sort is stable: changes at the same tick
            // keep their file order.
            const auto byTick = [] (const auto& a, const auto& b) { return a.tick < b.tick; };
            std::stable_sort (song.tempoChanges.begin(), song.tempoChanges.end(), byTick);
            std::stable_sort (song.timeSignatures.begin(), song.timeSignatures.end(), byTick);
            return song;
        }

    private:
        const juce::uint8* data;
        const size_t size;
        const juce::String description;

        [[noreturn]] void notMidi (const juce::String& why) const
        {
            throw RenderFailure (exitBadInput, "cannot read " + description + ": not a standard MIDI file: " + why);
        }

        [[noreturn]] void damaged (const juce::String& why) const
        {
            throw RenderFailure (exitBadInput, "cannot read " + description
                                                   + ": not a standard MIDI file, or a damaged one: " + why);
        }

        size_t bigEndian32 (size_t at) const
        {
            // The bytes are widened before shifting, since a first byte of 0x80 or more shifted by
            // 24 would not fit an int. 00 00 01 e0 gives 480.
            return ((size_t) data[at] << 24) | ((size_t) data[at + 1] << 16) | ((size_t) data[at + 2] << 8) | data[at + 3];
        }

        int bigEndian16 (size_t at) const { return (data[at] << 8) | data[at + 1]; }

        void readDivision (MidiSong& song, int division) const
        {
            if ((division & 0x8000) == 0)
            {
                if (division == 0)
                    damaged ("its resolution is 0 ticks per quarter note");

                song.ticksPerQuarterNote = division;
                return;
            }

            // SMPTE time: the high byte is minus the frame rate, 29 meaning 29.97 (drop frame).
            const auto frames = -(int) (juce::int8) (division >> 8);
            // For 0xe728 the high byte 0xe7 is -25 as a signed byte, so 25 frames a second, and
            // the low byte 0x28 is 40 ticks a frame: 1000 ticks a second. The 0 set next makes
            // hasMusicalTime() false.
            song.ticksPerFrame = division & 0xff;
            song.ticksPerQuarterNote = 0;

            if (frames != 24 && frames != 25 && frames != 29 && frames != 30)
                damaged ("it counts SMPTE time at " + juce::String (frames) + " frames per second");

            if (song.ticksPerFrame == 0)
                damaged ("its resolution is 0 ticks per SMPTE frame");

            song.smpteFramesPerSecond = frames == 29 ? 30000.0 / 1001.0 : (double) frames;
        }

        /** One track chunk, bytes [begin, end) of the file. */
        void readTrack (MidiSong& song, size_t begin, size_t end)
        {
            MidiSong::Track track;

            // Every channel message takes at least two bytes (a delta time and a data byte):
            // room reserved for that many is never copied as it fills, and the pages it
            // does not use are never touched.
            track.events.reserve ((end - begin) / 2);
            const auto number = juce::String ((int) song.tracks.size() + 1);
            auto position = begin;
            juce::int64 tick = 0;
            // 0 means that no channel message has come yet. It is local to the track, so running
            // status does not carry over from the track before.
            juce::uint8 runningStatus = 0;
            auto hasName = false;

            const auto fault = [&] (const juce::String& why, size_t at)
            {
                damaged ("track " + number + ", byte " + juce::String ((juce::int64) at) + ": " + why);
            };

            // Compares with what is left instead of adding to position, so a huge count cannot
            // wrap. It must come before the bytes are read or skipped; at is where the event
            // began, for the message.
            const auto need = [&] (size_t count, size_t at)
            {
                if (end - position < count)
                    fault ("the track ends inside an event", at);
            };

            const auto variableLength = [&]
            {
                const auto at = position;
                size_t value = 0;

                // Each byte gives seven bits, highest first, and a set top bit says that another
                // follows: 0x83 0x60 is 3 * 128 + 96 = 480. Four bytes make at most 28 bits, so
                // value cannot overflow.
                for (int i = 0;; ++i)
                {
                    if (i == 4)
                        fault ("a variable-length number runs on for more than four bytes", at);

                    need (1, at);
                    const auto byte = data[position++];
                    value = (value << 7) | (byte & 0x7f);

                    if ((byte & 0x80) == 0)
                        return value;
                }
            };

            while (position < end)
            {
                tick += (juce::int64) variableLength();
                const auto at = position;
                need (1, at);
                auto status = data[position];

                // A first byte below 0x80 is already data of the next message. position then stays
                // on it, so that it is read as data1 under the repeated status.
                if (status >= 0x80)
                    ++position;
                else if (runningStatus == 0)
                    fault ("a data byte (running status) with no status byte before it", at);
                else
                    status = runningStatus;

                if (status < 0xf0)
                {
                    runningStatus = status;
                    // Program change (0xc0) and channel pressure (0xd0) carry one data byte, the
                    // other channel messages two. The mask drops the bit that tells those two
                    // apart: 0xc5 and 0xd5 both give 0xc0, while 0xe5 gives 0xe0.
                    const auto numData = (status & 0xe0) == 0xc0 ? 1 : 2;
                    need ((size_t) numData, at);
                    MidiSong::Event event;
                    event.tick = tick;
                    event.status = status;
                    event.data1 = data[position];
                    event.data2 = numData == 2 ? data[position + 1] : 0;

                    // The OR has its top bit set when either byte has, so one test covers both.
                    if ((event.data1 | event.data2) >= 0x80)
                        fault ("a data byte above 127", at);

                    position += (size_t) numData;
                    track.events.push_back (event);
                }
                else if (status == 0xf0 || status == 0xf7)
                {
                    // Both forms give their length before the content, which is counted as one
                    // message but not kept.
                    const auto length = variableLength();
                    need (length, at);
                    position += length;
                    ++song.numSystemExclusive;
                }
                else if (status == 0xff)
                {
                    need (1, at);
                    const auto type = data[position++];
                    const auto length = variableLength();
                    need (length, at);
                    const auto* body = data + position;
                    // Moving on before the type is looked at lets unknown or unusable meta events
                    // fall through as skipped; body still points at the content.
                    position += length;

                    if (type == 0x2f)
                    {
                        track.endTick = tick;
                        song.tracks.push_back (std::move (track));
                        return;
                    }

                    if (type == 0x03 && ! hasName)
                    {
                        track.name = juce::String::createStringFromData (body, (int) length);
                        // A flag rather than a test for an empty name, so that an empty first name
                        // also keeps later ones out.
                        hasName = true;
                    }
                    else if (type == 0x51 && length >= 3)
                    {
                        // Three bytes, highest first: 07 a1 20 is 500000 microseconds a quarter
                        // note, 120 beats a minute. A tempo of 0 is dropped without an error.
                        const auto microseconds = (body[0] << 16) | (body[1] << 8) | body[2];

                        if (microseconds > 0)
                            song.tempoChanges.push_back ({ tick, microseconds });
                    }
                    else if (type == 0x58 && length >= 2 && body[0] > 0 && body[1] <= 6)
                    {
                        // The denominator is stored as a power of two: 6 and 3 mean 6/8. The limit
                        // of 6 above allows up to 64; other values are passed over, not reported.
                        song.timeSignatures.push_back ({ tick, body[0], 1 << body[1] });
                    }
                }
                else
                {
                    fault ("status byte 0x" + juce::String::toHexString ((int) status).toUpperCase()
                               + " has no place in a MIDI file",
                           at);
                }
            }

            // Reached when the chunk ends without an end-of-track event. tick is then the time of
            // the last event of whatever kind, so a late meta event still lengthens the track.
            track.endTick = track.events.empty() ? tick : juce::jmax (tick, track.events.back().tick);
            song.tracks.push_back (std::move (track));
        }
    };
}

MidiSong parseMidiSong (const juce::uint8* data, size_t size, const juce::String& description)
{
    return SongParser (data, size, description).parse();
}

MidiSong readMidiSong (const std::filesystem::path& file)
{
    // bytes must live until the parse returns. Messages name the file without its directory.
    const auto bytes = readWholeFile (file, "MIDI file", maximumMidiFileBytes, FileKind::fileOrPipe);
    return parseMidiSong (static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize(), pathText (file.filename()));
}
