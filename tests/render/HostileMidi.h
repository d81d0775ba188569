#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Seeded, reproducible damage done to a valid standard MIDI file: file number n of a
    seed is the same on every run, so a failure names the one file that reproduces it. */
struct HostileMidi
{
    enum class Outcome
    {
        cannotBeRead,   // the reader must refuse it, with problem in its message
        canBeRead,      // the reader must take it
        either          // the damage may or may not leave a readable file
    };

    juce::String kind;       // what was done, for file names and messages
    juce::MemoryBlock bytes;
    Outcome outcome = Outcome::either;
    juce::String problem;    // for cannotBeRead: a phrase the message must hold
};

/** count damaged copies of valid (a type 1 file whose every track ends with an
    end-of-track event): truncations, chunk lengths too long or too short, a
    variable-length number that runs on, running status with no status before it, a
    track without its end-of-track event, flipped bytes, a meta event longer than the
    file, faults in the header, and trailing bytes. */
std::vector<HostileMidi> hostileMidiFiles (const juce::MemoryBlock& valid, juce::int64 seed, int count);

//==============================================================================
// Well-formed files that are cheap to make and costly to read, list or plan wherever a
// cost grows faster than the file: thousands of tracks, dense notes, long names.

/** A track's events as they stand in its chunk, delta times included. */
using TrackEvents = std::vector<juce::uint8>;

/** A type 1 standard MIDI file of these tracks, each closed by an end-of-track event. */
juce::MemoryBlock midiFileOf (const std::vector<TrackEvents>& tracks, int ticksPerQuarterNote = 480);

/** numNotes notes on channel (1-16), one after another without a gap, each ticksPerNote
    long, in running status: six bytes a note when ticksPerNote is below 128. */
TrackEvents notesInARow (int numNotes, int channel = 1, int ticksPerNote = 1);

/** numMessages volume controller messages on channel (1-16), one tick apart, in running
    status: three bytes each. */
TrackEvents controllersInARow (int numMessages, int channel = 1);

/** A track-name meta event at tick 0. */
TrackEvents trackNameEvent (const juce::String& name);
