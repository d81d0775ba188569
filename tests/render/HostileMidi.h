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
