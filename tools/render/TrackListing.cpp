/*
 * Builds the text that describes a song: a table with a row for each track, then a summary of its
 * timing and length. The notes are paired once and tallied by track, and all rows are made as text
 * before any is printed, so that the columns can be sized to fit. A SongTimeline over the same
 * song turns ticks into seconds and, where the file has musical time, into bars and beats.
 */
#include "TrackListing.h"

#include "PlayPlan.h"
#include "SongTimeline.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>

namespace
{
    // 500000 gives "120 bpm" and 490000 gives "122.45 bpm". A tempo stored in whole microseconds
    // seldom divides evenly, so 461538, which is 130.0001, is shown as 130.
    juce::String bpmText (int microsecondsPerQuarterNote)
    {
        const auto bpm = 60.0e6 / microsecondsPerQuarterNote;
        const auto whole = std::round (bpm);
        return (std::abs (bpm - whole) < 0.005 ? juce::String ((int) whole) : juce::String (bpm, 2)) + " bpm";
    }

    juce::String atTime (const SongTimeline& timeline, double tick)
    {
        return juce::String (timeline.secondsAt (tick), 2) + " s";
    }

    /** Lists at most a dozen of count items, made by itemAt only for those shown, and
        says how many more there are. */
    juce::String shortList (size_t count, const std::function<juce::String (size_t)>& itemAt)
    {
        // Of 15 items the first 12 are listed, followed by "and 3 more".
        constexpr size_t shown = 12;
        juce::StringArray first;

        for (size_t i = 0; i < juce::jmin (count, shown); ++i)
            first.add (itemAt (i));

        return first.joinIntoString (", ")
             + (count > shown ? " and " + juce::String ((juce::int64) (count - shown)) + " more" : juce::String());
    }

    /** Names wider than this are printed whole, out of line, rather than widening every row. */
    constexpr int widestNameColumn = 40;
}

juce::String trackListing (const MidiSong& song)
{
    const SongTimeline timeline (song);
    const auto numTracks = song.tracks.size();

    // One pass over the notes, whatever the number of tracks.
    std::vector<juce::int64> numNotes (numTracks, 0), firstNoteOf (numTracks, -1), lastNoteOf (numTracks, -1);
    // Here and in the two lists above, -1 means no note was found; 0 would not do, as a note may
    // start at tick 0.
    juce::int64 lastNoteTick = -1;

    for (const auto& note : pairSongNotes (song))
    {
        // Used as an index into the tallies, so it must be a track number from 0, below numTracks.
        const auto track = (size_t) note.track;
        const auto onTick = note.onTick (song), offTick = note.offTick (song);
        ++numNotes[track];
        // The -1 has to be tested for here, since a plain jmin would keep it forever; the jmax
        // calls below replace it by themselves. Taking the minimum and maximum means the notes
        // need not come in order of time.
        firstNoteOf[track] = firstNoteOf[track] < 0 ? onTick : juce::jmin (firstNoteOf[track], onTick);
        lastNoteOf[track] = juce::jmax (lastNoteOf[track], offTick);
        lastNoteTick = juce::jmax (lastNoteTick, offTick);
    }

    // Files that count SMPTE time have no bars, so only the seconds are given for them.
    const auto noteTimeText = [&] (juce::int64 tick)
    {
        return atTime (timeline, (double) tick)
             + (song.hasMusicalTime() ? " (bar " + timeline.barAndBeatText ((double) tick) + ")" : juce::String());
    };

    struct Row
    {
        juce::String number, name, channels, notes, firstNote, lastNote;
    };

    const auto rowOf = [&] (size_t t)
    {
        // 17 places let channels 1 to 16 be used directly as indexes, with place 0 never read.
        // Events on channels 10, 1 and 10 again are listed as "1,10", in order and without
        // repeats.
        std::array<bool, 17> usesChannel {};

        for (const auto& event : song.tracks[t].events)
            usesChannel[(size_t) event.channel()] = true;

        juce::StringArray channels;

        for (int channel = 1; channel <= 16; ++channel)
            if (usesChannel[(size_t) channel])
                channels.add (juce::String (channel));

        // Tracks are numbered from 1 for the reader, while t counts from 0. A track without events
        // or notes still gets its row, with dashes in the empty columns.
        return Row { juce::String ((juce::int64) t + 1), song.tracks[t].name.trim(),
                     channels.isEmpty() ? juce::String ("-") : channels.joinIntoString (","),
                     juce::String (numNotes[t]), firstNoteOf[t] < 0 ? juce::String ("-") : noteTimeText (firstNoteOf[t]),
                     lastNoteOf[t] < 0 ? juce::String ("-") : noteTimeText (lastNoteOf[t]) };
    };

    std::vector<Row> rows;
    rows.reserve (numTracks);

    for (size_t t = 0; t < numTracks; ++t)
        rows.push_back (rowOf (t));

    // The heading is a Row too, so it goes through the same padding as the tracks and lines up
    // with them. Its own lengths are the least the columns can have.
    const Row heading { "track", "name", "channels", "notes", "first note", "last note ends" };
    auto nameWidth = heading.name.length(), channelsWidth = heading.channels.length();
    auto firstNoteWidth = heading.firstNote.length();

    for (const auto& row : rows)
    {
        // With names of 12 and 55 characters the column becomes 40 wide: the short one is padded
        // to 40, and the long one pushes only its own row to the right.
        nameWidth = juce::jmax (nameWidth, juce::jmin (widestNameColumn, row.name.length()));
        channelsWidth = juce::jmax (channelsWidth, row.channels.length());
        firstNoteWidth = juce::jmax (firstNoteWidth, row.firstNote.length());
    }

    // Gathered as UTF-8: a juce::String grown piece by piece is copied at every step.
    std::string text;
    const auto add = [&text] (const juce::String& piece) { text += piece.toRawUTF8(); };
    // Numbers are aligned right in fixed widths, text left in the measured ones. The last column
    // needs no padding, so its width isn't measured.
    const auto addRow = [&] (const Row& row)
    {
        add ("  " + row.number.paddedLeft (' ', 5) + "  " + row.name.paddedRight (' ', nameWidth) + "  "
             + row.channels.paddedRight (' ', channelsWidth) + "  " + row.notes.paddedLeft (' ', 6) + "  "
             + row.firstNote.paddedRight (' ', firstNoteWidth) + "  " + row.lastNote + "\n");
    };

    add (song.description + "\n");
    addRow (heading);

    for (const auto& row : rows)
        addRow (row);

    juce::String summary;
    summary << "  type " << song.fileType << ", ";

    if (song.hasMusicalTime())
        summary << song.ticksPerQuarterNote << " ticks per quarter note";
    else
        summary << song.ticksPerFrame << " ticks per SMPTE frame at " << juce::String (song.smpteFramesPerSecond, 2)
                << " frames per second";

    summary << ", " << (int) numTracks << (numTracks == 1 ? " track" : " tracks");

    if (song.numSystemExclusive > 0)
        summary << ", " << song.numSystemExclusive << " system exclusive "
                << (song.numSystemExclusive == 1 ? "message" : "messages");

    summary << "\n";

    if (song.hasMusicalTime())
    {
        const auto& tempos = song.tempoChanges;
        // The song plays at the default tempo until its first change, so unless that change stands
        // at tick 0 the default gets an entry of its own.
        const auto noTempoFirst = tempos.empty() || tempos.front().tick > 0;
        const auto tempoAt = [&] (size_t i)
        {
            if (noTempoFirst && i == 0)
                return juce::String ("120 bpm (no tempo given)");

            // The default entry moves the others up by one: with a single change at tick 960, item
            // 0 is the default and item 1 reads tempos[0].
            const auto& change = tempos[i - (noTempoFirst ? 1 : 0)];
            return bpmText (change.microsecondsPerQuarterNote) + " from " + atTime (timeline, (double) change.tick)
                 + " (bar " + timeline.barAndBeatText ((double) change.tick) + ")";
        };

        // Taken from the timeline rather than from the song, because the bar numbers are worked
        // out there and the list already includes the 4/4 that holds before a first signature.
        const auto& meters = timeline.meters();
        const auto meterAt = [&] (size_t i)
        {
            return juce::String (meters[i].numerator) + "/" + juce::String (meters[i].denominator) + " from bar "
                 + juce::String (meters[i].firstBar);
        };

        // The count includes the default entry, which keeps both the indexes given to tempoAt and
        // the "more" figure right.
        summary << "  tempo: " << shortList (tempos.size() + (noTempoFirst ? 1 : 0), tempoAt) << "\n";
        summary << "  time signature: " << shortList (meters.size(), meterAt)
                << (song.timeSignatures.empty() ? " (none given)" : "") << "\n";
    }

    // The length runs to the latest note end in any track, so events after it, such as a late
    // tempo change, don't lengthen it.
    if (lastNoteTick < 0)
        summary << "  length: no notes\n";
    else
        summary << "  length: " << durationText (timeline.secondsAt ((double) lastNoteTick)) << " to the end of the last note"
                << (song.hasMusicalTime() ? " (bar " + timeline.barAndBeatText ((double) lastNoteTick) + ")" : juce::String())
                << "\n";

    add (summary);
    // The bytes were gathered as UTF-8 and must be read back as such, or names with accents would
    // be garbled.
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
