// Writes the renderer's test song, a type 1 standard MIDI file, byte by byte: the bytes
// are spelled out here rather than left to a MIDI library so that the file holds what
// files from the wild hold and the renderer must read (running status, a note-off
// written as a note-on of velocity 0, a system exclusive message, a track name padded
// with blanks, a track that uses two channels).
//
// The song, at 480 ticks per quarter note: bars 1-2 in 4/4 at 120 bpm, bars 3-4 in 4/4 at
// 90 bpm, bars 5-8 in 3/4 at 150 bpm. Each bar is cut into eighth-note slots and each
// slot belongs to one track, so that every note onset names its track:
//   4/4 bars: Bass, Lead, Drums, Lead, Bass, Strings (channel 3), Drums, Strings (channel 4)
//   3/4 bars: Bass, Lead, Drums, Strings (channel 3), Drums, Strings (channel 4)
// Every note lasts a sixteenth note, so that silence falls between the slots. Tracks:
//   1 "Conductor"  tempo, time signatures, the General MIDI System On message
//   2 "Bass"       channel 2, running status with velocity-0 note-offs, a volume controller
//   3 "Lead   "    channel 1, note-offs as 0x80, the pitch wheel raised during one note
//   4 "Drums"      channel 10 (kick 36 and snare 38), running status
//   5 "Strings"    channels 3 (two-note chords) and 4
//
// Usage: gloam2-make-midi-fixture OUTPUT.mid

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    constexpr int ticksPerQuarter = 480;
    constexpr int eighth = ticksPerQuarter / 2;
    constexpr int sixteenth = ticksPerQuarter / 4;
    constexpr int barsInFourFour = 4;
    constexpr int barsInThreeFour = 4;
    constexpr int endTick = barsInFourFour * 4 * ticksPerQuarter + barsInThreeFour * 3 * ticksPerQuarter;

    enum class Slot { bass, lead, drums, stringsLow, stringsHigh };

    /** One track's events in tick order, written with or without running status. */
    class TrackWriter
    {
    public:
        /** Adds an event; with runningStatus the status byte is left out when it repeats. */
        void event (int tick, Bytes message, bool runningStatus = false)
        {
            writeDelta (tick);
            const auto status = message[0];

            if (runningStatus && status == lastStatus && status < 0xf0)
                message.erase (message.begin());

            lastStatus = status < 0xf0 ? status : 0;
            bytes.insert (bytes.end(), message.begin(), message.end());
        }

        void meta (int tick, std::uint8_t type, const Bytes& body)
        {
            writeDelta (tick);
            bytes.push_back (0xff);
            bytes.push_back (type);
            writeVariableLength ((std::uint32_t) body.size());
            bytes.insert (bytes.end(), body.begin(), body.end());
            lastStatus = 0;
        }

        void name (const std::string& text) { meta (0, 0x03, Bytes (text.begin(), text.end())); }

        void sysex (int tick, const Bytes& body)
        {
            writeDelta (tick);
            bytes.push_back (0xf0);
            writeVariableLength ((std::uint32_t) body.size());
            bytes.insert (bytes.end(), body.begin(), body.end());
            lastStatus = 0;
        }

        Bytes chunk()
        {
            meta (endTick, 0x2f, {});
            Bytes result { 'M', 'T', 'r', 'k' };
            const auto size = (std::uint32_t) bytes.size();
            result.insert (result.end(), { (std::uint8_t) (size >> 24), (std::uint8_t) (size >> 16),
                                           (std::uint8_t) (size >> 8), (std::uint8_t) size });
            result.insert (result.end(), bytes.begin(), bytes.end());
            return result;
        }

    private:
        Bytes bytes;
        int lastTick = 0;
        std::uint8_t lastStatus = 0;

        void writeDelta (int tick)
        {
            writeVariableLength ((std::uint32_t) (tick - lastTick));
            lastTick = tick;
        }

        void writeVariableLength (std::uint32_t value)
        {
            std::uint8_t groups[4];
            int count = 0;

            do
            {
                groups[count++] = (std::uint8_t) (value & 0x7f);
                value >>= 7;
            } while (value != 0);

            while (count > 1)
                bytes.push_back ((std::uint8_t) (groups[--count] | 0x80));

            bytes.push_back (groups[0]);
        }
    };

    /** The slots of the song in order: their track's part and their first tick. */
    struct SlotAt
    {
        Slot slot;
        int tick;
        int indexInPart;   // how many slots of the same part came before
    };

    std::vector<SlotAt> slots()
    {
        const Slot fourFour[] { Slot::bass, Slot::lead, Slot::drums, Slot::lead, Slot::bass, Slot::stringsLow, Slot::drums, Slot::stringsHigh };
        const Slot threeFour[] { Slot::bass, Slot::lead, Slot::drums, Slot::stringsLow, Slot::drums, Slot::stringsHigh };
        std::vector<SlotAt> result;
        int counts[5] {};
        int tick = 0;

        for (int bar = 0; bar < barsInFourFour + barsInThreeFour; ++bar)
        {
            const auto* pattern = bar < barsInFourFour ? fourFour : threeFour;
            const auto size = bar < barsInFourFour ? 8 : 6;

            for (int i = 0; i < size; ++i, tick += eighth)
                result.push_back ({ pattern[i], tick, counts[(int) pattern[i]]++ });
        }

        return result;
    }

    Bytes conductorTrack()
    {
        TrackWriter track;
        track.name ("Conductor");
        track.meta (0, 0x58, { 4, 2, 24, 8 });                   // 4/4
        track.meta (0, 0x51, { 0x07, 0xa1, 0x20 });              // 500000 us: 120 bpm
        track.sysex (0, { 0x7e, 0x7f, 0x09, 0x01, 0xf7 });       // General MIDI System On
        track.meta (2 * 4 * ticksPerQuarter, 0x51, { 0x0a, 0x2c, 0x2b });   // 666667 us: 90 bpm
        track.meta (4 * 4 * ticksPerQuarter, 0x58, { 3, 2, 24, 8 });        // 3/4
        track.meta (4 * 4 * ticksPerQuarter, 0x51, { 0x06, 0x1a, 0x80 });  // 400000 us: 150 bpm
        return track.chunk();
    }

    Bytes bassTrack()
    {
        const std::uint8_t keys[] { 36, 43, 41, 38 };
        TrackWriter track;
        track.name ("Bass");
        track.event (0, { 0xb1, 7, 100 });

        for (const auto& at : slots())
            if (at.slot == Slot::bass)
            {
                const auto key = keys[at.indexInPart % 4];
                track.event (at.tick, { 0x91, key, 100 }, true);
                track.event (at.tick + sixteenth, { 0x91, key, 0 }, true);
            }

        return track.chunk();
    }

    Bytes leadTrack()
    {
        const std::uint8_t keys[] { 72, 76, 79, 84 };
        TrackWriter track;
        track.name ("Lead   ");

        for (const auto& at : slots())
            if (at.slot == Slot::lead)
            {
                const auto key = keys[at.indexInPart % 4];
                track.event (at.tick, { 0x90, key, 96 });

                // The third lead note is bent up halfway through and back at its end.
                if (at.indexInPart == 2)
                {
                    track.event (at.tick + sixteenth / 2, { 0xe0, 0x00, 0x60 });
                    track.event (at.tick + sixteenth, { 0xe0, 0x00, 0x40 });
                }

                track.event (at.tick + sixteenth, { 0x80, key, 64 });
            }

        return track.chunk();
    }

    Bytes drumTrack()
    {
        TrackWriter track;
        track.name ("Drums");

        for (const auto& at : slots())
            if (at.slot == Slot::drums)
            {
                const std::uint8_t key = at.indexInPart % 2 == 0 ? 36 : 38;
                track.event (at.tick, { 0x99, key, 110 }, true);
                track.event (at.tick + sixteenth, { 0x99, key, 0 }, true);
            }

        return track.chunk();
    }

    Bytes stringsTrack()
    {
        TrackWriter track;
        track.name ("Strings");

        for (const auto& at : slots())
        {
            if (at.slot == Slot::stringsLow)
            {
                const std::uint8_t root = at.indexInPart % 2 == 0 ? 60 : 62;
                track.event (at.tick, { 0x92, root, 80 }, true);
                track.event (at.tick, { 0x92, (std::uint8_t) (root + 4), 80 }, true);
                track.event (at.tick + sixteenth, { 0x92, root, 0 }, true);
                track.event (at.tick + sixteenth, { 0x92, (std::uint8_t) (root + 4), 0 }, true);
            }
            else if (at.slot == Slot::stringsHigh)
            {
                const std::uint8_t key = at.indexInPart % 2 == 0 ? 67 : 65;
                track.event (at.tick, { 0x93, key, 80 }, true);
                track.event (at.tick + sixteenth, { 0x83, key, 0 }, true);
            }
        }

        return track.chunk();
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: gloam2-make-midi-fixture OUTPUT.mid\n");
        return 1;
    }

    const std::vector<Bytes> tracks { conductorTrack(), bassTrack(), leadTrack(), drumTrack(), stringsTrack() };
    Bytes file { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, (std::uint8_t) tracks.size(),
                 (std::uint8_t) (ticksPerQuarter >> 8), (std::uint8_t) ticksPerQuarter };

    for (const auto& track : tracks)
        file.insert (file.end(), track.begin(), track.end());

    auto* output = std::fopen (argv[1], "wb");

    if (output == nullptr || std::fwrite (file.data(), 1, file.size(), output) != file.size() || std::fclose (output) != 0)
    {
        std::fprintf (stderr, "gloam2-make-midi-fixture: cannot write %s\n", argv[1]);
        return 1;
    }

    return 0;
}
