/*
 * Maps a song's ticks to seconds and to bars and beats, and a bar and beat back to a tick. The
 * constructor builds a tempo list and a meter list, both beginning at tick 0 and relying on the
 * song's changes coming in rising tick order. Lookups then find the last entry at or before the
 * position and reckon on from it in a straight line. The song is held by reference, so it must
 * outlive the timeline.
 */
#include "SongTimeline.h"

#include <algorithm>
#include <cmath>

SongTimeline::SongTimeline (const MidiSong& songToMap) : song (songToMap)
{
    if (! song.hasMusicalTime())
    {
        // With SMPTE time a single segment covers the song: 25 frames a second at 40 ticks each
        // gives a denominator of 1000, so tick 500 is 0.5 s. The meter list stays empty, which is
        // why the bar and beat methods check hasMusicalTime() first.
        tempoSegments.push_back ({ 0.0, 0.0, 1.0, song.smpteFramesPerSecond * song.ticksPerFrame });
        return;
    }

    // Seconds are worked out as ticks times microseconds over ticks per second, so that
    // whole numbers of ticks at a whole tempo come out as exactly as a double allows.
    const auto ppq = (double) song.ticksPerQuarterNote;
    // At 480 ticks per quarter note, tick 480 comes to 480 * 500000 / 480000000 = 0.5 s.
    tempoSegments.push_back ({ 0.0, 0.0, 500000.0, ppq * 1.0e6 });

    for (const auto& change : song.tempoChanges)
    {
        const auto tick = (double) change.tick;
        auto& last = tempoSegments.back();

        // A change at tick 0 replaces the default segment. Only the numerator needs setting, since
        // the start in seconds depends on earlier tempos alone.
        if (tick == last.tick)
        {
            last.numerator = change.microsecondsPerQuarterNote; // the later one holds
            continue;
        }

        // Each segment stores the seconds already elapsed at its start, so a lookup never has to
        // add up earlier tempos.
        tempoSegments.push_back ({ tick, last.seconds + (tick - last.tick) * last.numerator / last.denominator,
                                   (double) change.microsecondsPerQuarterNote, ppq * 1.0e6 });
    }

    meterList.push_back ({ 0.0, 1, 4, 4, ppq });

    for (const auto& signature : song.timeSignatures)
    {
        const auto tick = (double) signature.tick;
        // A beat is the signature's note value: at 480 ticks per quarter note, 240 ticks in 6/8.
        const auto ticksPerBeat = ppq * 4.0 / signature.denominator;
        auto& last = meterList.back();

        if (tick == last.tick)
        {
            last.numerator = signature.numerator;
            last.denominator = signature.denominator;
            last.ticksPerBeat = ticksPerBeat;
            continue;
        }

        // A bar cut short by the change still counts as a bar.
        const auto barsBefore = (juce::int64) std::ceil ((tick - last.tick) / (last.ticksPerBeat * last.numerator) - 1.0e-9);
        // With 480 ticks per quarter note in 4/4, a change at tick 4800 comes after 2.5 bars,
        // rounded up to 3, so the new meter starts at bar 4. The 1.0e-9 keeps a rounding error
        // from turning exactly 2 bars into 3.
        meterList.push_back ({ tick, last.firstBar + barsBefore, signature.numerator, signature.denominator, ticksPerBeat });
    }
}

// Searching from the second segment means that stepping back one always lands on a valid entry. At
// the very tick of a change, the new tempo's segment is chosen.
double SongTimeline::secondsAt (double tick) const
{
    // The first segment starts at tick 0, and ticks before it follow its tempo.
    auto segment = std::upper_bound (tempoSegments.begin() + 1, tempoSegments.end(), tick,
                                     [] (double t, const TempoSegment& s) { return t < s.tick; }) - 1;
    return segment->seconds + (tick - segment->tick) * segment->numerator / segment->denominator;
}

SongTimeline::BarAndBeat SongTimeline::barAndBeatAt (double tick) const
{
    jassert (song.hasMusicalTime());
    auto meter = std::upper_bound (meterList.begin() + 1, meterList.end(), tick,
                                   [] (double t, const Meter& m) { return t < m.tick; }) - 1;
    const auto ticksPerBar = meter->ticksPerBeat * meter->numerator;
    // The tolerance puts a tick that falls a rounding error short of a bar line into the bar that
    // starts there. The beat could then come out just under 1, hence the jmax below.
    const auto bars = std::floor ((tick - meter->tick) / ticksPerBar + 1.0e-9);
    const auto beat = 1.0 + (tick - meter->tick - bars * ticksPerBar) / meter->ticksPerBeat;
    return { meter->firstBar + (juce::int64) bars, juce::jmax (1.0, beat) };
}

juce::String SongTimeline::barAndBeatText (double tick) const
{
    if (! song.hasMusicalTime())
        return "-";

    const auto position = barAndBeatAt (tick);
    // Beat 2.003 is shown as 2, since two decimals would add nothing to it, while 2.01 keeps its
    // decimals.
    const auto wholeBeat = std::round (position.beat);
    const auto beatText = std::abs (position.beat - wholeBeat) < 0.005 ? juce::String ((int) wholeBeat)
                                                                        : juce::String (position.beat, 2);
    return juce::String (position.bar) + ":" + beatText;
}

// Expects bar and beat to be at least 1; only the upper end of the beat is checked here.
double SongTimeline::tickAt (juce::int64 bar, double beat, const juce::String& option) const
{
    if (! song.hasMusicalTime())
        throw RenderFailure (exitBadInput, option + " " + juce::String (bar) + ":" + juce::String (beat) + ": "
                                               + song.description + " counts SMPTE time, not bars and beats; give seconds");

    auto meter = meterList.begin();

    for (auto next = meter + 1; next != meterList.end() && next->firstBar <= bar; ++next)
        meter = next;

    // For a 3/4 meter from bar 2 at tick 1920, with 480 ticks per beat, bar 4 starts at 1920 + 2 *
    // 480 * 3 = 4800.
    const auto barStart = meter->tick + (double) (bar - meter->firstBar) * meter->ticksPerBeat * meter->numerator;
    const auto next = meter + 1;
    const auto meterText = juce::String (meter->numerator) + "/" + juce::String (meter->denominator);
    // Always throws, so the code after a call to it runs only for a beat the bar has.
    const auto refuse = [&] (const juce::String& why)
    {
        throw RenderFailure (exitBadInput, option + " " + juce::String (bar) + ":" + juce::String (beat) + ": bar "
                                               + juce::String (bar) + " of " + song.description + " " + why);
    };

    // The last bar before a change of time signature may be cut short by it.
    if (next != meterList.end() && next->firstBar == bar + 1)
    {
        // If bar 3 starts at tick 3840 and the meter changes at 4800, it holds 960 / 480 = 2
        // beats: beat 2.5 is accepted and beat 3 refused. A full bar is left to the general check
        // further down.
        const auto beatsInBar = (next->tick - barStart) / meter->ticksPerBeat;

        if (beatsInBar < meter->numerator && beat >= beatsInBar + 1.0)
        {
            const auto whole = std::abs (beatsInBar - std::round (beatsInBar)) < 1.0e-9;
            const auto beatsText = whole ? juce::String ((int) std::round (beatsInBar)) : juce::String (beatsInBar, 2);
            refuse ("holds only " + beatsText + (beatsText == "1" ? " beat" : " beats") + " of " + meterText
                    + ", the time signature changing to " + juce::String (next->numerator) + "/"
                    + juce::String (next->denominator) + " after them, so its beats run from 1 to "
                    + (whole ? beatsText : "before " + juce::String (beatsInBar + 1.0, 2)));
        }
    }

    // Fractions within the last beat are allowed: 4/4 takes 4.75 but not 5, which would be beat 1
    // of the next bar.
    if (beat >= meter->numerator + 1.0)
        refuse ("is in " + meterText + ", so its beats run from 1 to " + juce::String (meter->numerator));

    return barStart + (beat - 1.0) * meter->ticksPerBeat;
}

double SongTimeline::secondsAt (const SongPosition& position, const juce::String& option) const
{
    // A position in seconds passes through untouched, so only one given as bar and beat can be
    // refused.
    if (! position.isBarAndBeat)
        return position.seconds;

    return secondsAt (tickAt (position.bar, position.beat, option));
}

juce::String durationText (double seconds)
{
    if (seconds < 60.0)
        return juce::String (seconds, 2) + " s";

    if (seconds < 3600.0)
    {
        const auto minutes = std::floor (seconds / 60.0);
        return juce::String ((int) minutes) + " min " + juce::String (seconds - minutes * 60.0, 1) + " s";
    }

    if (seconds < 86400.0)
    {
        // Leftover seconds are dropped, not rounded: 11579 s gives "3 h 12 min".
        const auto hours = std::floor (seconds / 3600.0);
        return juce::String ((int) hours) + " h " + juce::String ((int) ((seconds - hours * 3600.0) / 60.0)) + " min";
    }

    // The day count stays a double, so a huge length is never cast to int; only the hours left
    // over, below 24, are.
    const auto days = std::floor (seconds / 86400.0);
    return juce::String (days, 0) + (days == 1.0 ? " day " : " days ") + juce::String ((int) ((seconds - days * 86400.0) / 3600.0))
         + " h";
}
