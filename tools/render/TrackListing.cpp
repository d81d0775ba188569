/*
 * Builds the track table and song summary as one string, without printing anything itself. Notes
 * are paired once for the whole song, then each track picks out its own to fill a row of
 * ready-made text. Only when all rows exist are the column widths measured and the table written,
 * followed by resolution, tempo, time signatures and length. Ticks become seconds and bars through
 * one timeline built from the same song, and bars appear only where the song has musical time.
 */
#include "TrackListing.h"

#include "PlayPlan.h"
#include "SongTimeline.h"

#include <algorithm>
#include <array>

namespace
{
    juce::String bpmText (int microsecondsPerQuarterNote)
    {
        // A minute is 60,000,000 microseconds, so 500000 per quarter note gives 120.
        const auto bpm = 60.0e6 / microsecondsPerQuarterNote;
        const auto whole = std::round (bpm);
        // Tempos are stored as whole microseconds, so a round tempo rarely divides back exactly:
        // 461538 gives 130.0001 and prints as "130 bpm", while 450000 prints as "133.33 bpm".
        return (std::abs (bpm - whole) < 0.005 ? juce::String ((int) whole) : juce::String (bpm, 2)) + " bpm";
    }

    juce::String atTime (const SongTimeline& timeline, double tick)
    {
        return juce::String (timeline.secondsAt (tick), 2) + " s";
    }

    /** Lists at most a dozen items and says how many more there are. */
    juce::String shortList (const juce::StringArray& items)
    {
        constexpr int shown = 12;

        if (items.size() <= shown)
            return items.joinIntoString (", ");

        juce::StringArray first (items);
        // The second argument is a count, not an end index: with 15 items, 3 are removed from
        // index 12 on and the text ends in "and 3 more".
        first.removeRange (shown, items.size() - shown);
        return first.joinIntoString (", ") + " and " + juce::String (items.size() - shown) + " more";
    }
}

juce::String trackListing (const MidiSong& song)
{
    const SongTimeline timeline (song);

    struct Row
    {
        juce::String number, name, channels, notes, lastNote;
    };

    std::vector<Row> rows;
    // Tick 0 is a valid position, so -1 stands for no notes, here and per track.
    juce::int64 lastNoteTick = -1;

    const auto notes = pairSongNotes (song);

    for (size_t t = 0; t < song.tracks.size(); ++t)
    {
        // Indexed directly by channel number, so 16 channels need 17 slots. Slot 0 is never
        // listed, and channel() must stay within 0 to 16 because the index is not checked.
        std::array<bool, 17> usesChannel {};

        for (const auto& event : song.tracks[t].events)
            usesChannel[(size_t) event.channel()] = true;

        int numNotes = 0;
        juce::int64 trackLastNote = -1;

        for (const auto& note : notes)
        {
            if (note.track != (int) t)
                continue;

            ++numNotes;
            // A long note can end after one that started later, so the latest end is searched for
            // rather than taken from the final note.
            trackLastNote = juce::jmax (trackLastNote, note.offTick);
        }

        juce::StringArray channels;

        for (int channel = 1; channel <= 16; ++channel)
            if (usesChannel[(size_t) channel])
                channels.add (juce::String (channel));

        Row row;
        row.number = juce::String ((int) t + 1);
        row.name = song.tracks[t].name.trim();
        row.channels = channels.isEmpty() ? juce::String ("-") : channels.joinIntoString (",");
        row.notes = juce::String (numNotes);
        row.lastNote = trackLastNote < 0 ? juce::String ("-")
                                         : atTime (timeline, (double) trackLastNote)
                                               + (song.hasMusicalTime() ? " (bar " + timeline.barAndBeatText ((double) trackLastNote) + ")"
                                                                        : juce::String());
        rows.push_back (row);
        lastNoteTick = juce::jmax (lastNoteTick, trackLastNote);
    }

    // The widths start from the heading's own text, so a column of short values still fits its
    // title.
    const Row heading { "track", "name", "channels", "notes", "last note ends" };
    auto nameWidth = heading.name.length(), channelsWidth = heading.channels.length();

    for (const auto& row : rows)
    {
        nameWidth = juce::jmax (nameWidth, row.name.length());
        channelsWidth = juce::jmax (channelsWidth, row.channels.length());
    }

    juce::String text;
    text << song.description << "\n";

    // Heading and rows are padded by separate statements that must use the same widths, or the
    // columns no longer line up.
    for (const auto* row : { &heading })
        text << "  " << row->number.paddedLeft (' ', 5) << "  " << row->name.paddedRight (' ', nameWidth) << "  "
             << row->channels.paddedRight (' ', channelsWidth) << "  " << row->notes.paddedLeft (' ', 6) << "  "
             << row->lastNote << "\n";

    for (const auto& row : rows)
        text << "  " << row.number.paddedLeft (' ', 5) << "  " << row.name.paddedRight (' ', nameWidth) << "  "
             << row.channels.paddedRight (' ', channelsWidth) << "  " << row.notes.paddedLeft (' ', 6) << "  "
             << row.lastNote << "\n";

    text << "  type " << song.fileType << ", ";

    if (song.hasMusicalTime())
        text << song.ticksPerQuarterNote << " ticks per quarter note";
    else
        text << song.ticksPerFrame << " ticks per SMPTE frame at " << juce::String (song.smpteFramesPerSecond, 2)
             << " frames per second";

    text << ", " << (int) song.tracks.size() << (song.tracks.size() == 1 ? " track" : " tracks");

    if (song.numSystemExclusive > 0)
        text << ", " << song.numSystemExclusive << " system exclusive "
             << (song.numSystemExclusive == 1 ? "message" : "messages");

    text << "\n";

    if (song.hasMusicalTime())
    {
        juce::StringArray tempos, signatures;

        // A first tempo change after tick 0 leaves the opening at the default tempo, which is
        // therefore listed ahead of it.
        if (song.tempoChanges.empty() || song.tempoChanges.front().tick > 0)
            tempos.add ("120 bpm (no tempo given)");

        for (const auto& change : song.tempoChanges)
            tempos.add (bpmText (change.microsecondsPerQuarterNote) + " from " + atTime (timeline, (double) change.tick)
                        + " (bar " + timeline.barAndBeatText ((double) change.tick) + ")");

        // The timeline's meters carry the bar each one starts at; the song's own list only decides
        // whether "(none given)" is added.
        for (const auto& meter : timeline.meters())
            signatures.add (juce::String (meter.numerator) + "/" + juce::String (meter.denominator) + " from bar "
                            + juce::String (meter.firstBar));

        text << "  tempo: " << shortList (tempos) << "\n";
        text << "  time signature: " << shortList (signatures)
             << (song.timeSignatures.empty() ? " (none given)" : "") << "\n";
    }

    // The length runs to the latest note end on any track, so events after it do not count.
    if (lastNoteTick < 0)
        text << "  length: no notes\n";
    else
        text << "  length: " << durationText (timeline.secondsAt ((double) lastNoteTick)) << " to the end of the last note"
             << (song.hasMusicalTime() ? " (bar " + timeline.barAndBeatText ((double) lastNoteTick) + ")" : juce::String())
             << "\n";

    return text;
}
