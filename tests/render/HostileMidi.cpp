/*
 * Builds standard MIDI files byte by byte for tests: damaged copies of a valid file, and
 * well-formed files made from lists of event bytes. hostileMidiFiles finds the valid file's chunks
 * once, then damages a fresh copy for each result and notes what a reader should make of it. One
 * seeded generator feeds every draw in turn, so each file depends on the draws made for those
 * before it. In the other half, notesInARow, controllersInARow and trackNameEvent return bare
 * events, and midiFileOf wraps each list in a chunk and closes it.
 */
#include "HostileMidi.h"

namespace
{
    struct Chunk
    {
        size_t header;   // offset of the chunk's type
        size_t length;
    };

    // Starts at 14, past the header chunk (8 bytes of type and length, 6 of data), and relies on
    // the lengths being right. A chunk at 14 with length 20 puts the next one at 42. Chunk types
    // are not looked at.
    std::vector<Chunk> tracksOf (const juce::MemoryBlock& file)
    {
        std::vector<Chunk> chunks;
        const auto* bytes = static_cast<const juce::uint8*> (file.getData());

        for (size_t position = 14; position + 8 <= file.getSize();)
        {
            const auto length = ((size_t) bytes[position + 4] << 24) | ((size_t) bytes[position + 5] << 16)
                              | ((size_t) bytes[position + 6] << 8) | bytes[position + 7];
            chunks.push_back ({ position, length });
            position += 8 + length;
        }

        return chunks;
    }

    // Only the big-endian length field changes; no data moves, so callers can make the field
    // disagree with the chunk.
    void setLength (juce::MemoryBlock& file, size_t header, size_t length)
    {
        auto* bytes = static_cast<juce::uint8*> (file.getData());
        bytes[header + 4] = (juce::uint8) (length >> 24);
        bytes[header + 5] = (juce::uint8) (length >> 16);
        bytes[header + 6] = (juce::uint8) (length >> 8);
        bytes[header + 7] = (juce::uint8) length;
    }

    /** Inserts bytes at the start of a track's events, the chunk length following. */
    juce::MemoryBlock withEventsFirst (const juce::MemoryBlock& valid, const Chunk& track, const std::vector<juce::uint8>& events)
    {
        juce::MemoryBlock result (valid);
        result.insert (events.data(), events.size(), track.header + 8);
        // Keeps the chunk length true, so the inserted bytes are the only damage and the reader
        // meets them before any other event.
        setLength (result, track.header, track.length + events.size());
        return result;
    }
}

// Needs a valid file with at least one track. The kinds go round with n, so ten files cover each
// case once, and a larger count only adds files after the same first ones.
std::vector<HostileMidi> hostileMidiFiles (const juce::MemoryBlock& valid, juce::int64 seed, int count)
{
    juce::Random random (seed);
    const auto tracks = tracksOf (valid);
    const auto size = (int) valid.getSize();
    std::vector<HostileMidi> files;

    for (int n = 0; n < count; ++n)
    {
        HostileMidi file;
        // Drawn for every kind, even those that ignore it; moving or skipping a draw changes the
        // later files of a seed.
        const auto& track = tracks[(size_t) random.nextInt ((int) tracks.size())];

        switch (n % 10)
        {
            case 0:
                file.kind = "truncated";
                // Keeps 1 to size - 1 bytes: never empty, never the whole file.
                file.bytes = juce::MemoryBlock (valid.getData(), (size_t) (1 + random.nextInt (size - 1)));
                file.outcome = HostileMidi::Outcome::cannotBeRead;
                file.problem = "not a standard MIDI file";
                break;

            case 1:
                file.kind = "chunk-too-long";
                file.bytes = valid;
                // One byte or more beyond what is left. With size 100 and a chunk at 14, 78 bytes
                // follow its header, so the length is at least 79.
                setLength (file.bytes, track.header, (size_t) size - track.header - 8 + 1 + (size_t) random.nextInt (1 << 20));
                file.outcome = HostileMidi::Outcome::cannotBeRead;
                file.problem = "is cut off";
                break;

            case 2:
                file.kind = "chunk-too-short";
                file.bytes = valid;
                // Shorter by at least one byte, possibly 0. The rest of the track is then read as
                // if a chunk began there, so the outcome stays either.
                setLength (file.bytes, track.header, (size_t) random.nextInt ((int) track.length));
                break;

            case 3:
                file.kind = "endless-number";
                // Each 0x81 has the high bit that promises another byte, and five of them pass the
                // format's limit of four bytes to a number.
                file.bytes = withEventsFirst (valid, track, { 0x81, 0x81, 0x81, 0x81, 0x81, 0x00 });
                file.outcome = HostileMidi::Outcome::cannotBeRead;
                file.problem = "variable-length number runs on";
                break;

            case 4:
                file.kind = "running-status-first";
                // After the delta time comes 0x40, a data byte where the track's first status byte
                // belongs.
                file.bytes = withEventsFirst (valid, track, { 0x00, 0x40, 0x40 });
                file.outcome = HostileMidi::Outcome::cannotBeRead;
                file.problem = "running status";
                break;

            case 5:
            {
                // The end-of-track event becomes an empty text event: the track just stops.
                file.kind = "no-end-of-track";
                file.bytes = valid;
                auto* end = static_cast<juce::uint8*> (file.bytes.getData()) + track.header + 8 + track.length - 3;
                jassert (end[0] == 0xff && end[1] == 0x2f && end[2] == 0x00);
                end[1] = 0x01;
                file.outcome = HostileMidi::Outcome::canBeRead;
                break;
            }

            case 6:
            {
                file.kind = "flipped-bytes";
                file.bytes = valid;
                auto* data = static_cast<juce::uint8*> (file.bytes.getData());

                // One to six flips, all past the header. The mask is never 0, so each flip changes
                // its byte.
                for (int flips = 1 + random.nextInt (6); --flips >= 0;)
                    data[14 + random.nextInt (size - 14)] ^= (juce::uint8) (1 + random.nextInt (255));

                break;
            }

            case 7:
                file.kind = "meta-longer-than-file";
                // A text event whose length is a well-formed four-byte number, 33554431, so the
                // size is at fault and not its encoding.
                file.bytes = withEventsFirst (valid, track, { 0x00, 0xff, 0x01, 0x8f, 0xff, 0xff, 0x7f });
                file.outcome = HostileMidi::Outcome::cannotBeRead;
                file.problem = "ends inside an event";
                break;

            case 8:
            {
                file.bytes = valid;
                auto* header = static_cast<juce::uint8*> (file.bytes.getData());
                const auto fault = random.nextInt (3);
                file.outcome = HostileMidi::Outcome::cannotBeRead;

                if (fault == 0)
                {
                    file.kind = "more-tracks-announced";
                    // Byte 11 is the low byte of the track count.
                    header[11] = (juce::uint8) (header[11] + 1 + random.nextInt (200));
                    file.problem = "announces";
                }
                else if (fault == 1)
                {
                    file.kind = "no-resolution";
                    header[12] = header[13] = 0;
                    file.problem = "resolution is 0";
                }
                else
                {
                    file.kind = "unknown-type";
                    // Gives types 3 to 252.
                    header[9] = (juce::uint8) (3 + random.nextInt (250));
                    file.problem = "MIDI files are of type 0, 1 or 2";
                }

                break;
            }

            default:
            {
                file.kind = "trailing-bytes";
                file.bytes = valid;

                // Adds 1 to 64 bytes after the last chunk, with no length field counting them.
                for (int extra = 1 + random.nextInt (64); --extra >= 0;)
                {
                    const auto byte = (juce::uint8) random.nextInt (256);
                    file.bytes.append (&byte, 1);
                }

                file.outcome = HostileMidi::Outcome::canBeRead;
                break;
            }
        }

        files.push_back (std::move (file));
    }

    return files;
}

namespace
{
    // Collects groups of seven bits, lowest first, then writes them in reverse with the high bit
    // on all but the last: 480 becomes 0x83 0x60. Zero still gives one byte, and five bytes hold
    // any 32-bit value.
    void appendVariableLength (TrackEvents& events, juce::uint32 value)
    {
        juce::uint8 bytes[5];
        int count = 0;

        do
        {
            bytes[count++] = (juce::uint8) (value & 0x7f);
            value >>= 7;
        } while (value != 0);

        while (--count >= 0)
            events.push_back ((juce::uint8) (bytes[count] | (count > 0 ? 0x80 : 0)));
    }

    void appendBigEndian (juce::MemoryOutputStream& out, juce::uint32 value, int numBytes)
    {
        for (int i = numBytes; --i >= 0;)
            out.writeByte ((char) (value >> (8 * i)));
    }
}

juce::MemoryBlock midiFileOf (const std::vector<TrackEvents>& tracks, int ticksPerQuarterNote)
{
    juce::MemoryOutputStream out;
    out.write ("MThd", 4);
    appendBigEndian (out, 6, 4);
    appendBigEndian (out, 1, 2);
    // Two bytes hold the count, so at most 65535 tracks.
    appendBigEndian (out, (juce::uint32) tracks.size(), 2);
    appendBigEndian (out, (juce::uint32) ticksPerQuarterNote, 2);
    // The leading 0x00 is the delta time. All four bytes count towards the chunk length, and
    // callers must not add their own end-of-track event.
    const juce::uint8 endOfTrack[] { 0x00, 0xff, 0x2f, 0x00 };

    for (const auto& events : tracks)
    {
        out.write ("MTrk", 4);
        appendBigEndian (out, (juce::uint32) (events.size() + sizeof (endOfTrack)), 4);
        out.write (events.data(), events.size());
        out.write (endOfTrack, sizeof (endOfTrack));
    }

    return out.getMemoryBlock();
}

// A note ends with a note-on of velocity 0, so one status byte serves the whole track; that is the
// extra byte reserved. Keys cycle from 48 to 71.
TrackEvents notesInARow (int numNotes, int channel, int ticksPerNote)
{
    TrackEvents events;
    events.reserve ((size_t) numNotes * 6 + 1);

    for (int n = 0; n < numNotes; ++n)
    {
        const auto key = (juce::uint8) (48 + n % 24);
        appendVariableLength (events, 0);

        if (n == 0)
            events.push_back ((juce::uint8) (0x90 | (channel - 1)));

        events.insert (events.end(), { key, 100 });
        appendVariableLength (events, (juce::uint32) ticksPerNote);
        events.insert (events.end(), { key, 0 });
    }

    return events;
}

TrackEvents controllersInARow (int numMessages, int channel)
{
    TrackEvents events;
    events.reserve ((size_t) numMessages * 3 + 1);

    for (int n = 0; n < numMessages; ++n)
    {
        appendVariableLength (events, n == 0 ? 0 : 1);

        if (n == 0)
            events.push_back ((juce::uint8) (0xb0 | (channel - 1)));

        // The remainder keeps the value within a data byte's 0 to 127.
        events.insert (events.end(), { 7, (juce::uint8) (n % 128) });
    }

    return events;
}

TrackEvents trackNameEvent (const juce::String& name)
{
    const auto utf8 = name.toStdString();
    TrackEvents events { 0x00, 0xff, 0x03 };
    // The length counts UTF-8 bytes, not characters: a lone "é" is written with length 2.
    appendVariableLength (events, (juce::uint32) utf8.size());
    events.insert (events.end(), utf8.begin(), utf8.end());
    return events;
}
