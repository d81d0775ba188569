// libFuzzer target over gloam2-render's input path: the bytes of a MIDI file read as the
// renderer reads them, listed as --list-tracks lists them and planned under several sets
// of options (the whole song, stems, parts by seconds and by bar:beat, tracks, channels,
// transposition, and one set chosen by the input's last four bytes). An input is either
// refused with the renderer's own failure or gives a plan whose messages are well formed,
// in order, inside the render's length and within the renderer's limits. Run by
// scripts/test for a bounded time (-timeout=1 turns any input that takes over a second
// into a failure).

#include "HostileMidi.h"
#include "MidiSong.h"
#include "PlayPlan.h"
#include "RenderOptions.h"
#include "TrackListing.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
    void check (bool condition)
    {
        if (! condition)
            __builtin_trap();
    }

    SongPosition seconds (double value)
    {
        SongPosition position;
        position.seconds = value;
        position.text = juce::String (value);
        return position;
    }

    SongPosition barAndBeat (int bar, double beat)
    {
        SongPosition position;
        position.isBarAndBeat = true;
        position.bar = bar;
        position.beat = beat;
        position.text = juce::String (bar) + ":" + juce::String (beat);
        return position;
    }

    std::vector<RenderOptions> optionSets (const std::uint8_t* data, std::size_t size)
    {
        std::vector<RenderOptions> sets (6);
        sets[1].stems = true;
        sets[2].start = barAndBeat (1, 2.5);
        sets[2].end = barAndBeat (3, 1);
        sets[3].start = seconds (0.75);
        sets[3].end = seconds (2.5);
        sets[3].channels = { 1, 10 };
        sets[3].channelItems = { { 1, 1 }, { 10, 10 } };
        sets[3].transposeSemitones = -12;
        sets[4].tracks = { "1", "2" };
        sets[4].stems = true;
        sets[4].start = barAndBeat (2, 1);
        sets[4].excludedChannels = { 10 };

        // The bytes after the announced tracks are read past, so the fuzzer may turn them
        // into options freely.
        if (size >= 4)
        {
            const auto* last = data + size - 4;
            auto& chosen = sets[5];
            chosen.stems = (last[0] & 1) != 0;

            if ((last[0] & 2) != 0)
                chosen.start = (last[0] & 4) != 0 ? barAndBeat (1 + last[1] / 16, 1.0 + (last[1] % 16) / 4.0) : seconds (last[1] / 8.0);

            if ((last[0] & 8) != 0)
                chosen.end = (last[0] & 16) != 0 ? barAndBeat (1 + last[2] / 16, 1.0 + (last[2] % 16) / 4.0) : seconds (last[2] / 8.0);

            if ((last[0] & 32) != 0)
                chosen.transposeSemitones = (int) (juce::int8) last[3];

            if ((last[0] & 64) != 0)
                chosen.channels = { 1 + (last[3] & 15) };

            if ((last[0] & 128) != 0)
                chosen.tracks = { juce::String (1 + (last[3] >> 4)) };
        }

        for (auto& options : sets)
            options.maxDurationSeconds = 600.0;

        return sets;
    }

    void checkPlan (const PlayPlan& plan, const RenderOptions& options, double tailSeconds)
    {
        check (! plan.parts.empty() && plan.parts.size() <= (size_t) maximumStems);
        check (options.stems || plan.parts.size() == 1);
        check (std::isfinite (plan.lengthSeconds) && plan.lengthSeconds >= 0.0);
        check (plan.lengthSeconds + tailSeconds <= options.maxDurationSeconds);
        juce::int64 numMessages = 0;

        for (const auto& part : plan.parts)
        {
            int noteOns = 0, noteOffs = 0;
            double previous = 0.0;

            for (const auto& message : part.midi.messages)
            {
                check (std::isfinite (message.seconds) && message.seconds >= previous);
                check (message.seconds <= plan.lengthSeconds + 1.0e-9);
                previous = message.seconds;

                const auto kind = message.bytes[0] & 0xf0;
                check (kind >= 0x80 && kind < 0xf0);
                check (message.size == ((kind == 0xc0 || kind == 0xd0) ? 2 : 3));
                check (message.bytes[1] < 0x80 && message.bytes[2] < 0x80);
                noteOns += kind == 0x90 ? 1 : 0;
                noteOffs += kind == 0x80 ? 1 : 0;
            }

            check (noteOns == part.midi.numNotes && noteOffs == noteOns);
            check (part.midi.lastEventSeconds == previous);
            check (! options.stems || (part.trackNumber >= 1 && part.trackNumber <= 65535));
            numMessages += (juce::int64) part.midi.messages.size();
        }

        // The pedals lifted at the end are not counted against the bound.
        check (numMessages <= maximumPlannedMessages + 32 * (juce::int64) plan.parts.size());
    }
}

// With GLOAM_FUZZ_SEED_DIR set, writes the songs the renderer's tests make there: the edge
// cases of the option table, a bar cut short, many tracks, dense notes and damaged copies
// of the test song. The committed test songs are the fuzzer's second corpus directory.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (const auto* dir = std::getenv ("GLOAM_FUZZ_SEED_DIR"))
    {
        const juce::File seeds (dir);
        seeds.createDirectory();

        const auto write = [&] (const juce::String& name, const juce::MemoryBlock& bytes)
        { seeds.getChildFile (name + ".mid").replaceWithData (bytes.getData(), bytes.getSize()); };

        write ("empty", midiFileOf ({ trackNameEvent ("nothing") }));
        write ("one-note", midiFileOf ({ { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0 } }));
        write ("tick-0", midiFileOf ({ { 0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0 } }));
        write ("unreleased-at-tick-0", midiFileOf ({ { 0x00, 0x90, 60, 100 } }));
        write ("cut-bar", midiFileOf ({ { 0x00, 0xff, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0x90, 60, 100, 0x87, 0x40,
                                          0xff, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0x84, 0x30, 0x80, 60, 0 } }));
        write ("many-tracks", midiFileOf (std::vector<TrackEvents> (300, notesInARow (1))));
        write ("dense", midiFileOf ({ notesInARow (500), controllersInARow (500), notesInARow (200, 10, 3) }));

        juce::MemoryBlock song;

        if (juce::File (GLOAM_RENDER_FIXTURES).getChildFile ("song-type1.mid").loadFileAsData (song))
        {
            const auto damaged = hostileMidiFiles (song, 20240611, 40);

            for (size_t n = 0; n < damaged.size(); ++n)
                write ("hostile-" + juce::String ((int) n) + "-" + damaged[n].kind, damaged[n].bytes);
        }
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    MidiSong song;

    try
    {
        song = parseMidiSong (data, size, "fuzz.mid");
    }
    catch (const RenderFailure&)
    {
        return 0;
    }

    check (trackListing (song).startsWith ("fuzz.mid\n"));
    constexpr double tailSeconds = 5.0;

    for (const auto& options : optionSets (data, size))
    {
        try
        {
            checkPlan (planPlayback (song, options, tailSeconds), options, tailSeconds);
        }
        catch (const RenderFailure& failure)
        {
            check (failure.code == exitBadInput);
        }
    }

    return 0;
}
