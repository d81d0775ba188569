#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <filesystem>
#include <vector>

/** A standard MIDI file as the renderer plays it: its tracks' channel messages at their
    ticks, its tempo and time-signature changes, and what --list-tracks reports. Meta
    events other than track names, tempos, time signatures and end of track, and system
    exclusive messages, are read past (the voices answer none of them). */
struct MidiSong
{
    /** A channel message (a status byte and one or two data bytes) at its tick. */
    struct Event
    {
        juce::int64 tick = 0;
        juce::uint8 status = 0;
        juce::uint8 data1 = 0;
        juce::uint8 data2 = 0;

        int channel() const { return (status & 0x0f) + 1; }
        int kind() const { return status & 0xf0; }
        bool isNoteOn() const { return kind() == 0x90 && data2 > 0; }
        bool isNoteOff() const { return kind() == 0x80 || (kind() == 0x90 && data2 == 0); }
    };

    struct Track
    {
        juce::String name;            // its first track-name event, as written; may be empty
        std::vector<Event> events;    // in file order; ticks never decrease
        juce::int64 endTick = 0;      // its end-of-track event (or its last event)
    };

    struct TempoChange
    {
        juce::int64 tick;
        int microsecondsPerQuarterNote;
    };

    struct TimeSignature
    {
        juce::int64 tick;
        int numerator, denominator;
    };

    juce::String description;        // for messages: the file's name, or "demo phrase"
    int fileType = 1;                // 0, 1 or 2
    int ticksPerQuarterNote = 480;   // 0 when the file counts SMPTE frames instead
    double smpteFramesPerSecond = 0.0;
    int ticksPerFrame = 0;
    std::vector<Track> tracks;
    std::vector<TempoChange> tempoChanges;     // in tick order, from every track
    std::vector<TimeSignature> timeSignatures; // in tick order, from every track
    int numSystemExclusive = 0;

    /** True when ticks count quarter notes, so that bars and beats mean something. */
    bool hasMusicalTime() const { return ticksPerQuarterNote > 0; }
};

/** Reads a standard MIDI file (a regular file or a pipe, at most maximumMidiFileBytes).
    Throws RenderFailure (exitBadInput) naming the file and the fault: missing, not a
    MIDI file, or damaged (a chunk cut off or longer than the file, a bad variable-length
    number, running status with no status before it, a data byte above 127, an event the
    file format does not allow). A track without an end-of-track event ends with its chunk. */
MidiSong readMidiSong (const std::filesystem::path& file);

/** The same, from bytes already read; description names them in messages. */
MidiSong parseMidiSong (const juce::uint8* data, size_t size, const juce::String& description);

/** Real MIDI files stay far below this; a larger input is refused before it is read. */
constexpr juce::int64 maximumMidiFileBytes = 64 * 1024 * 1024;
