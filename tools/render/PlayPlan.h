#pragma once

#include "MidiSong.h"
#include "RenderInput.h"
#include "RenderOptions.h"
#include "SongTimeline.h"

/** A note of a song: a note-on paired with the next note-off of its key and channel in
    its track. A note-on of a key that is still sounding ends it first, as the
    synthesiser would; a note left sounding ends with its track. */
struct SongNote
{
    int track;             // from 0
    int channel;           // 1-16
    int key;
    juce::uint8 velocity, releaseVelocity;
    juce::int64 onTick, offTick;
    juce::int64 order;     // place in the file (track, then position), for ties
};

/** Every note of a song, track by track. */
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
        RenderInput input;
        int trackNumber = 0;       // with --stems: the track (from 1); otherwise 0
        juce::String trackName;    // with --stems: the track's name, trimmed
    };

    std::vector<Part> parts;
    double lengthSeconds = 0.0;    // of every part, before the tail
    juce::String lengthSource;     // where the length comes from, for messages
    int notesDroppedByTranspose = 0;
    juce::String drumsNotice;      // set when channel 10 plays and no notes were chosen
};

/** Plans the render of song. Throws RenderFailure (exitBadInput) for a track that the
    song does not have, for a choice that leaves no notes, and for --start/--end that
    lie outside the song or in the wrong order. */
PlayPlan planPlayback (const MidiSong& song, const RenderOptions& options);

/** A track name as --track compares it: without the blanks and zero bytes that files
    pad names with, runs of blanks made one, in lower case. */
juce::String normalisedTrackName (const juce::String& name);
