#pragma once

#include "MidiSong.h"
#include "RenderOptions.h"

/** A song's map from ticks to seconds (its tempo changes, or its SMPTE rate) and to
    bars and beats (its time signatures). A time signature starts a new bar where it
    stands, even inside a bar; before the first one the song is in 4/4, and before the
    first tempo change at 120 beats per minute. */
class SongTimeline
{
public:
    explicit SongTimeline (const MidiSong& song);

    /** Seconds from the start of the song at a tick (fractions allowed). */
    double secondsAt (double tick) const;

    struct BarAndBeat
    {
        juce::int64 bar;   // from 1
        double beat;       // from 1, in the time signature's note value
    };

    /** The bar and beat of a tick; only for files with musical time. */
    BarAndBeat barAndBeatAt (double tick) const;

    /** "17:1", or "17:2.5" between beats; "-" in files without musical time. */
    juce::String barAndBeatText (double tick) const;

    /** The tick of a bar and beat. Throws RenderFailure (exitBadInput), naming option,
        for files without musical time and for a beat the bar does not have. */
    double tickAt (juce::int64 bar, double beat, const juce::String& option) const;

    /** Seconds of a position given on the command line. */
    double secondsAt (const SongPosition& position, const juce::String& option) const;

    struct Meter
    {
        double tick;
        juce::int64 firstBar;
        int numerator, denominator;
        double ticksPerBeat;
    };

    const std::vector<Meter>& meters() const { return meterList; }

private:
    /** From tick on, a tick lasts numerator / denominator seconds. */
    struct TempoSegment
    {
        double tick, seconds, numerator, denominator;
    };

    const MidiSong& song;
    std::vector<TempoSegment> tempoSegments;
    std::vector<Meter> meterList;
};

/** Seconds for people: "9.54 s", "4 min 12.5 s", "3 h 12 min", "13 days 4 h". */
juce::String durationText (double seconds);
