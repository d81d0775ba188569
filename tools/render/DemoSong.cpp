/*
 * Builds a fixed phrase in memory as a MidiSong, with no file involved. The notes stand in a table
 * grouped by part and timed in beats; each becomes a note-on and a note-off in ticks, and sorting
 * then merges the parts into one time order.
 */
#include "DemoSong.h"

#include <algorithm>
#include <cmath>

MidiSong demoSong()
{
    constexpr int ticksPerBeat = 480;

    // startBeat counts from the start of the phrase, not of the bar: the third bar begins at 8.
    struct Note
    {
        double startBeat, lengthBeats;
        int noteNumber, velocity;
    };

    // Am - F - C - G: close-voiced chords, a bass note an octave or two below, and an
    // eighth-note line that climbs and falls over them. Eight voices cover every overlap.
    static const Note notes[] {
        // chords, one bar each
        { 0, 3.8, 57, 72 }, { 0, 3.8, 60, 72 }, { 0, 3.8, 64, 72 },
        { 4, 3.8, 57, 72 }, { 4, 3.8, 60, 72 }, { 4, 3.8, 65, 72 },
        { 8, 3.8, 55, 72 }, { 8, 3.8, 60, 72 }, { 8, 3.8, 64, 72 },
        { 12, 3.8, 55, 72 }, { 12, 3.8, 59, 72 }, { 12, 3.8, 62, 72 },
        // bass
        { 0, 1.9, 45, 96 }, { 2, 1.9, 45, 84 },
        { 4, 1.9, 41, 96 }, { 6, 1.9, 41, 84 },
        { 8, 1.9, 48, 96 }, { 10, 1.9, 48, 84 },
        { 12, 1.9, 43, 96 }, { 14, 1.9, 43, 84 },
        // line
        { 0, 0.45, 76, 100 }, { 0.5, 0.45, 72, 88 }, { 1, 0.9, 69, 96 }, { 2, 0.45, 72, 88 }, { 2.5, 0.45, 76, 92 }, { 3, 0.9, 81, 104 },
        { 4, 0.45, 77, 100 }, { 4.5, 0.45, 76, 88 }, { 5, 0.9, 72, 96 }, { 6, 0.45, 69, 88 }, { 6.5, 0.45, 72, 92 }, { 7, 0.9, 77, 104 },
        { 8, 0.45, 76, 100 }, { 8.5, 0.45, 79, 88 }, { 9, 0.9, 84, 110 }, { 10, 0.45, 79, 88 }, { 10.5, 0.45, 76, 92 }, { 11, 0.9, 72, 96 },
        { 12, 0.45, 74, 100 }, { 12.5, 0.45, 71, 88 }, { 13, 0.9, 67, 96 }, { 14, 1.9, 74, 104 },
    };

    MidiSong song;
    song.description = "demo phrase";
    song.fileType = 0;
    song.ticksPerQuarterNote = ticksPerBeat;
    // Microseconds per quarter note: 60000000 / 600000 gives 100 beats per minute.
    song.tempoChanges.push_back ({ 0, 600000 });
    song.timeSignatures.push_back ({ 0, 4, 4 });

    MidiSong::Track track;
    track.name = "demo phrase";

    for (const auto& note : notes)
    {
        // Rounded because lengths such as 0.45 have no exact binary form, and truncating could
        // lose a tick. A note at beat 0.5 lasting 0.45 runs from tick 240 to 456.
        const auto on = (juce::int64) std::llround (note.startBeat * ticksPerBeat);
        const auto off = (juce::int64) std::llround ((note.startBeat + note.lengthBeats) * ticksPerBeat);
        track.events.push_back ({ on, 0x90, (juce::uint8) note.noteNumber, (juce::uint8) note.velocity });
        track.events.push_back ({ off, 0x80, (juce::uint8) note.noteNumber, 0 });
    }

    // Stable, so events on the same tick keep the table's order: chords, bass, line. No note in
    // the table ends on the tick where another starts, so ties never mix ons and offs.
    std::stable_sort (track.events.begin(), track.events.end(),
                      [] (const MidiSong::Event& a, const MidiSong::Event& b) { return a.tick < b.tick; });
    // Relies on the sort above, which puts the latest event last: the final notes end at beat
    // 15.9, tick 7632.
    track.endTick = track.events.back().tick;
    song.tracks.push_back (std::move (track));
    return song;
}
