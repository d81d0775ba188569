#pragma once

#include "MidiSong.h"
#include "RenderOptions.h"
#include "SongTimeline.h"
#include "TimedMidi.h"

/** A note of a song: a note-on paired with the next note-off of its key and channel in
    its track. A note-on of a key that is still sounding ends it first, as the
    synthesiser would; a note left sounding ends with its track. It names its events
    rather than copying their ticks, in 16 bytes: a song may have millions of notes. */
struct SongNote
{
    int track;                 // from 0
    juce::uint8 channel;       // 1-16
    juce::uint8 key;
    juce::uint8 velocity, releaseVelocity;
    juce::uint32 onEvent;      // the note-on, among its track's events
    juce::uint32 offEvent;     // the event that ends it, or endsWithTrack

    static constexpr juce::uint32 endsWithTrack = 0xffffffff;

    juce::int64 onTick (const MidiSong& song) const { return song.tracks[(size_t) track].events[onEvent].tick; }

    juce::int64 offTick (const MidiSong& song) const
    {
        const auto& events = song.tracks[(size_t) track];
        return offEvent == endsWithTrack ? juce::jmax (events.endTick, onTick (song)) : events.events[offEvent].tick;
    }

    /** The note's place in the file (its track, then its note-on), for ties. */
    juce::int64 order() const { return ((juce::int64) track << 32) | (juce::int64) onEvent; }
};

/** Every note of a song, track by track and, within a track, in the order of the
    note-ons. Takes time in proportion to the song's events, whatever its tracks. */
std::vector<SongNote> pairSongNotes (const MidiSong& song);

/** What a render of one song plays, after --track, --channel, --transpose, --start and
    --end: one part for the whole mix, or with --stems one part per track that plays.

    Notes are paired within their track (see SongNote). Every other channel message (the
    controllers, the pedals, the pitch wheel, pressure, program changes) is played when
    its channel carries notes of the part, from whichever track it comes. A part that
    starts inside the song starts the notes sounding there and sends the last value of
    each controller before it; a part that ends inside the song releases its notes and
    lifts the pedals there. */
struct PlayPlan
{
    struct Part
    {
        TimedMidi midi;
        int trackNumber = 0;       // with --stems: the track (from 1); otherwise 0
        juce::String trackName;    // with --stems: the track's name, trimmed
    };

    std::vector<Part> parts;
    juce::String description;      // the song's, for messages
    double lengthSeconds = 0.0;    // of every part, before the tail
    juce::String lengthSource;     // where the length comes from, for messages
    int notesDroppedByTranspose = 0;
    juce::String drumsNotice;      // set when channel 10 plays and no notes were chosen
    juce::StringArray warnings;    // chosen tracks, channels or a part without notes
};

/** Every stem has a processor of its own, with delay lines of seconds: a bound keeps a
    file of thousands of tracks from taking all memory. */
constexpr int maximumStems = 256;

/** The most messages (notes count two) that the parts of one render may hold together,
    16 bytes each: far more than any real song, and a bound on a render's memory. With
    --stems each part holds the controller messages of its channels. */
constexpr juce::int64 maximumPlannedMessages = 10000000;

/** Plans the render of song. Throws RenderFailure (exitBadInput) for a track that the
    song does not have, for a choice that leaves no notes, for --start/--end that lie
    outside the song or in the wrong order, and, before any message is laid out, for
    more than maximumStems stems, more than maximumPlannedMessages messages, or a
    render that with tailSeconds would last longer than --max-duration. */
PlayPlan planPlayback (const MidiSong& song, const RenderOptions& options, double tailSeconds);

/** Throws RenderFailure (exitBadInput), saying how long the render would be and where
    its length comes from, when the plan's length and tailSeconds exceed --max-duration. */
void checkRenderLength (const PlayPlan& plan, double tailSeconds, const RenderOptions& options);

/** A track name as --track compares it: without the blanks and zero bytes that files
    pad names with, runs of blanks made one, in lower case. */
juce::String normalisedTrackName (const juce::String& name);
