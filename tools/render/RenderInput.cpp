/*
 * Turns a standard MIDI file, or a phrase written out in the code, into one time-ordered list of
 * events in seconds. Both sources add their events first and then go through the same closing
 * step, which sorts them and derives the note count and the end time. A file that cannot be
 * opened, parsed or found to hold notes ends in a RenderFailure with exitBadInput.
 */
#include "RenderInput.h"

#include "RenderOptions.h"

namespace
{
    // Call it once the last event is in: the count and the end time are not updated by later
    // additions. A note-on with velocity 0 is a note-off to isNoteOn() and is not counted.
    void finish (RenderInput& input)
    {
        input.events.sort();
        input.numNotes = 0;

        for (const auto* holder : input.events)
            if (holder->message.isNoteOn())
                ++input.numNotes;

        // getEndTime() reads the last event, so this relies on the sort above.
        input.lastEventSeconds = input.events.getNumEvents() > 0 ? input.events.getEndTime() : 0.0;
    }
}

RenderInput readMidiFile (const juce::File& file)
{
    // Throws on every call, so the code after a failed check can rely on what was checked.
    const auto fail = [&] (const juce::String& why)
    {
        throw RenderFailure (exitBadInput, "cannot play " + file.getFullPathName() + ": " + why);
    };

    if (! file.existsAsFile())
        fail (file.isDirectory() ? "it is a directory" : "no such file");

    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
        fail (stream.getStatus().getErrorMessage());

    juce::MidiFile midiFile;
    int fileType = 0;

    // Matching note-offs are added for notes left hanging at the end of a track.
    if (! midiFile.readFrom (stream, true, &fileType))
        fail ("not a standard MIDI file, or a damaged one");

    // Has to come before the loop below drops the meta events, since the tempo changes it needs
    // are among them.
    midiFile.convertTimestampTicksToSeconds();

    RenderInput input;
    input.description = file.getFileName();

    // Merges all tracks into one sequence; channels are kept, but which track an event came from
    // is lost.
    for (int track = 0; track < midiFile.getNumTracks(); ++track)
        for (const auto* holder : *midiFile.getTrack (track))
            if (! holder->message.isMetaEvent() && ! holder->message.isSysEx())
                input.events.addEvent (holder->message);

    finish (input);

    // A file with only controllers or program changes is refused here too.
    if (input.numNotes == 0)
        fail ("it holds no notes");

    return input;
}

RenderInput demoPhrase()
{
    constexpr double secondsPerBeat = 60.0 / 100.0;

    // Times are in beats from the start of the phrase, at 0.6 s a beat.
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

    RenderInput input;
    input.description = "demo phrase";

    // A note-off names only its key, so notes of the same key must not overlap. The first chord
    // ends at 3.8 * 0.6 = 2.28 s, before key 57 is struck again at 2.4 s.
    for (const auto& note : notes)
    {
        const auto on = note.startBeat * secondsPerBeat;
        const auto off = (note.startBeat + note.lengthBeats) * secondsPerBeat;
        input.events.addEvent (juce::MidiMessage::noteOn (1, note.noteNumber, (juce::uint8) note.velocity).withTimeStamp (on));
        input.events.addEvent (juce::MidiMessage::noteOff (1, note.noteNumber).withTimeStamp (off));
    }

    finish (input);
    return input;
}
