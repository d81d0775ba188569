/*
 * Turns a song and the options into the timed messages that each processor plays. Notes are paired
 * first, then filtered by track and channel, transposed, checked against the start and end, and
 * split into one group per part. Each group becomes a list of messages with a time, a rank and an
 * order, which is sorted and copied into the part's sequence. One SongTimeline converts all ticks
 * to seconds, and the times in a part count from the start of the render, not of the song. A
 * choice that leaves nothing to play throws before the first part is built.
 */
#include "PlayPlan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace
{
    // The track fills the upper 32 bits and the index the lower ones, so comparing two values
    // compares tracks first: event 5 of track 1 gives 4294967301, after the events of track 0.
    juce::int64 orderOf (int track, size_t index) { return ((juce::int64) track << 32) | (juce::int64) index; }
}

// A note is appended at its note-on and completed when something ends it, so the result is ordered
// by track and then by onset, not by where the notes end.
std::vector<SongNote> pairSongNotes (const MidiSong& song)
{
    std::vector<SongNote> notes;

    for (int t = 0; t < (int) song.tracks.size(); ++t)
    {
        const auto& track = song.tracks[(size_t) t];
        // For each channel and key, the index in notes of the note now sounding, or -1. Indices
        // stay valid when notes grows and moves its elements; pointers would not. A fresh table
        // for each track keeps a note-off from ending a note of another track.
        std::array<int, 16 * 128> sounding;
        sounding.fill (-1);

        for (size_t i = 0; i < track.events.size(); ++i)
        {
            const auto& event = track.events[i];

            if (! event.isNoteOn() && ! event.isNoteOff())
                continue;

            // Channels count from 1, so channel 10 with key 36 uses slot 9 * 128 + 36 = 1188.
            auto& current = sounding[(size_t) ((event.channel() - 1) * 128 + event.data1)];

            // Reached by note-offs and by repeated note-ons alike; both end what sounds. A
            // note-off for a silent key finds -1 here and has no effect.
            if (current >= 0)
            {
                auto& note = notes[(size_t) current];
                note.offTick = event.tick;
                // Only a real note-off message carries a release velocity. A note ended by another
                // note-on gets 64, the middle of the range.
                note.releaseVelocity = event.kind() == 0x80 ? event.data2 : (juce::uint8) 64;
                current = -1;
            }

            if (event.isNoteOn())
            {
                // The size before the push is the index of the new note. Its offTick of -1 stands
                // until an event or the end of the track replaces it.
                current = (int) notes.size();
                notes.push_back ({ t, event.channel(), event.data1, event.data2, 64, event.tick, -1, orderOf (t, i) });
            }
        }

        // Notes that nothing ended. The maximum keeps a note from ending before it starts if
        // endTick is smaller than its onset; at worst it has no length.
        for (const auto index : sounding)
            if (index >= 0)
                notes[(size_t) index].offTick = juce::jmax (track.endTick, notes[(size_t) index].onTick);
    }

    return notes;
}

namespace
{
    [[noreturn]] void badInput (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message);
    }

    using Note = SongNote;

    /** A message to play, with what decides its place among messages at the same time:
        note-offs first, then the other channel messages, then note-ons, then the ends of
        notes that last no time (so that such a note still starts and stops). */
    struct Scheduled
    {
        double seconds;
        int rank;
        juce::int64 order;
        juce::MidiMessage message;
    };

    // Compared as numbers, after the time and before the order. When one note of key 60 ends at
    // 2.0 s and the next begins there, rank 0 goes before rank 2, so the old note's end cannot cut
    // off the new one.
    constexpr int rankNoteOff = 0, rankControl = 1, rankNoteOn = 2, rankEmptyNoteOff = 3;


    /** Seconds, and for long times also in days, hours and minutes. */
    juce::String timeText (double seconds)
    {
        return juce::String (seconds, 2) + " s" + (seconds >= 60.0 ? " (" + durationText (seconds) + ")" : juce::String());
    }

    // The index counts from 0 and the text from 1, so index 2 is shown as track 3. A blank name is
    // left out together with its quotes.
    juce::String trackLabel (const MidiSong& song, int track)
    {
        const auto name = song.tracks[(size_t) track].name.trim();
        return "track " + juce::String (track + 1) + (name.isNotEmpty() ? " \"" + name + "\"" : juce::String());
    }

    juce::String numberList (const std::vector<int>& numbers)
    {
        juce::StringArray texts;

        for (const auto number : numbers)
            texts.add (juce::String (number));

        return texts.joinIntoString (", ");
    }

    // One flag per track: all set when there is no --track, otherwise all clear until a choice
    // sets them. Choices add up, and repeating one changes nothing. A choice that parses as a
    // whole number is a position and is not compared with the names.
    std::vector<bool> chosenTracks (const MidiSong& song, const RenderOptions& options)
    {
        const auto numTracks = (int) song.tracks.size();
        std::vector<bool> chosen ((size_t) numTracks, options.tracks.isEmpty());

        for (const auto& choice : options.tracks)
        {
            if (const auto number = parseWholeNumber (choice))
            {
                // Must come before the index below: number 1 is element 0, and 0 would wrap round
                // to a huge index.
                if (*number < 1 || *number > numTracks)
                    badInput (song.description + " has no track " + choice + "; its tracks are numbered 1 to "
                              + juce::String (numTracks) + " (see --list-tracks)");

                chosen[(size_t) *number - 1] = true;
                continue;
            }

            auto found = false;

            // Runs on after a match, so a name shared by several tracks chooses them all.
            for (int t = 0; t < numTracks; ++t)
            {
                if (normalisedTrackName (song.tracks[(size_t) t].name) == normalisedTrackName (choice))
                {
                    chosen[(size_t) t] = true;
                    found = true;
                }
            }

            if (! found)
            {
                juce::StringArray names;

                for (int t = 0; t < numTracks; ++t)
                    names.add (juce::String (t + 1) + " \"" + song.tracks[(size_t) t].name.trim() + "\"");

                badInput (song.description + " has no track named \"" + choice + "\"; its tracks are "
                          + names.joinIntoString (", "));
            }
        }

        return chosen;
    }

    /** The controller state that --start sends before the part's first block: for each
        channel, kind and controller number, the last message before the start. */
    using ChaseKey = std::tuple<int, int, int>;

    // Controller 7 on channel 3 gives { 3, 0xb0, 7 } and is kept apart from controller 10. Any
    // pitch wheel message there gives { 3, 0xe0, -1 }, so a later bend replaces an earlier one
    // whatever its value.
    ChaseKey chaseKeyOf (const MidiSong::Event& event)
    {
        // Controllers and polyphonic pressure differ by their first data byte; the pitch
        // wheel, channel pressure and program changes have a single current value.
        const auto byNumber = event.kind() == 0xb0 || event.kind() == 0xa0;
        return { event.channel(), event.kind(), byNumber ? event.data1 : -1 };
    }

    // Program changes and channel pressure are two bytes long in MIDI; the other channel messages
    // have a second data byte.
    juce::MidiMessage messageOf (const MidiSong::Event& event)
    {
        if (event.kind() == 0xc0 || event.kind() == 0xd0)
            return juce::MidiMessage (event.status, event.data1);

        return juce::MidiMessage (event.status, event.data1, event.data2);
    }
}

// A blank is only remembered when met, and written when a visible character follows. Blanks at the
// front (the result is still empty) and at the back therefore vanish, and "  Lead   Synth " gives
// "lead synth". Control characters count as blanks.
juce::String normalisedTrackName (const juce::String& name)
{
    juce::String result;
    auto pendingBlank = false;

    for (const auto character : name)
    {
        if (juce::CharacterFunctions::isWhitespace (character) || character < 32)
        {
            pendingBlank = result.isNotEmpty();
            continue;
        }

        if (pendingBlank)
            result += ' ';

        result += juce::CharacterFunctions::toLowerCase (character);
        pendingBlank = false;
    }

    return result;
}

// The order of the steps matters: transposing after the filter makes the dropped count cover
// chosen notes only, and --start is compared with the last note that is left after both.
PlayPlan planPlayback (const MidiSong& song, const RenderOptions& options)
{
    const SongTimeline timeline (song);
    const auto trackChosen = chosenTracks (song, options);
    // Indexed by the channel number itself, 1 to 16; element 0 is not used.
    std::array<bool, 17> channelChosen {};

    for (int channel = 1; channel <= 16; ++channel)
        channelChosen[(size_t) channel] = options.channels.empty()
                                       || std::find (options.channels.begin(), options.channels.end(), channel)
                                              != options.channels.end();

    // Kept whole beside the filtered copy, so that the message for an empty choice can say where
    // the song does have notes.
    const auto allNotes = pairSongNotes (song);

    if (allNotes.empty())
        badInput ("cannot play " + song.description + ": it holds no notes");

    std::vector<Note> notes;

    for (const auto& note : allNotes)
        if (trackChosen[(size_t) note.track] && channelChosen[(size_t) note.channel])
            notes.push_back (note);

    if (notes.empty())
    {
        std::vector<int> tracks, channels;

        for (const auto& note : allNotes)
        {
            if (std::find (tracks.begin(), tracks.end(), note.track + 1) == tracks.end())
                tracks.push_back (note.track + 1);

            if (std::find (channels.begin(), channels.end(), note.channel) == channels.end())
                channels.push_back (note.channel);
        }

        std::sort (tracks.begin(), tracks.end());
        std::sort (channels.begin(), channels.end());
        badInput ("the chosen tracks and channels of " + song.description + " hold no notes; its notes are on tracks "
                  + numberList (tracks) + " and channels " + numberList (channels) + " (see --list-tracks)");
    }

    PlayPlan plan;

    if (! options.choosesNotes())
    {
        std::vector<int> otherChannels;
        int drumNotes = 0;

        for (const auto& note : notes)
        {
            if (note.channel == 10)
                ++drumNotes;
            else if (std::find (otherChannels.begin(), otherChannels.end(), note.channel) == otherChannels.end())
                otherChannels.push_back (note.channel);
        }

        // Channels were collected in the order their notes came; sorted, channels 3 and 1 are
        // suggested as "--channel 1 --channel 3".
        std::sort (otherChannels.begin(), otherChannels.end());

        if (drumNotes > 0)
        {
            juce::String howToLeaveOut;

            for (const auto channel : otherChannels)
                howToLeaveOut << " --channel " << channel;

            plan.drumsNotice = "channel 10 of " + song.description + " carries " + juce::String (drumNotes)
                             + " notes: General MIDI puts drums there, and here they play as pitched notes. "
                             + (otherChannels.empty() ? juce::String ("Every note of this file is on channel 10.")
                                                      : "To leave them out, choose the other channels:" + howToLeaveOut
                                                            + " (or tracks with --track; --list-tracks shows them).");
        }
    }

    if (options.transposeSemitones != 0)
    {
        // Notes out of range are dropped, not clamped or folded back by octaves: with +12, key 115
        // becomes 127 and stays, while key 116 would be 128 and goes.
        const auto outside = [&] (const Note& note)
        {
            const auto key = note.key + options.transposeSemitones;
            return key < 0 || key > 127;
        };

        plan.notesDroppedByTranspose = (int) std::count_if (notes.begin(), notes.end(), outside);
        notes.erase (std::remove_if (notes.begin(), notes.end(), outside), notes.end());

        if (notes.empty())
            badInput ("--transpose " + juce::String (options.transposeSemitones) + " moves every chosen note of "
                      + song.description + " outside 0-127; none is left to play");

        for (auto& note : notes)
            note.key += options.transposeSemitones;
    }

    // Both are seconds from the start of the song. An infinite end lets the comparisons below work
    // without a special case, and std::isfinite tells later whether --end was given.
    const auto startSeconds = options.start.has_value() ? timeline.secondsAt (*options.start, "--start") : 0.0;
    const auto endSeconds = options.end.has_value() ? timeline.secondsAt (*options.end, "--end")
                                                    : std::numeric_limits<double>::infinity();

    if (endSeconds <= startSeconds)
        badInput ("--end " + options.end->text + " (" + durationText (endSeconds) + ") must come after --start "
                  + options.start->text + " (" + durationText (startSeconds) + ")");

    // All notes are looked at because they are ordered by track and onset: the one that ends last
    // can stand anywhere.
    double lastNoteEnd = 0.0;

    for (const auto& note : notes)
        lastNoteEnd = juce::jmax (lastNoteEnd, timeline.secondsAt ((double) note.offTick));

    if (startSeconds >= lastNoteEnd)
        badInput ("--start " + options.start->text + " (" + durationText (startSeconds) + ") lies after the last chosen "
                  "note of " + song.description + ", which ends at " + durationText (lastNoteEnd));

    // One group of notes per part.
    std::vector<std::vector<Note>> groups;

    // The map is keyed by track number, so the stems come out in track order, and a track with no
    // notes left gets no stem.
    if (options.stems)
    {
        std::map<int, std::vector<Note>> byTrack;

        for (const auto& note : notes)
            byTrack[note.track].push_back (note);

        for (auto& [track, trackNotes] : byTrack)
            groups.push_back (std::move (trackNotes));
    }
    else
    {
        groups.push_back (notes);
    }

    // The event that ends latest over all parts, in seconds from the start of the render, with the
    // words that explain it. Beginning at -1 lets an event at 0.0 count.
    struct Latest
    {
        double seconds = -1.0;
        juce::String what;
    } latest;

    for (const auto& group : groups)
    {
        // Taken from all notes of the group, also those that the time limits leave out below.
        std::array<bool, 17> channelPlays {};

        for (const auto& note : group)
            channelPlays[(size_t) note.channel] = true;

        std::vector<Scheduled> schedule;

        for (const auto& note : group)
        {
            const auto on = timeline.secondsAt ((double) note.onTick);
            const auto off = timeline.secondsAt ((double) note.offTick);

            // The second condition saves a note of no length that lies exactly on the start. With
            // a start of 4 s, a note from 3 to 4 s is skipped but one from 4 to 4 s is played.
            if (off <= startSeconds && on < startSeconds)
                continue;

            if (on >= endSeconds)
                continue;

            // With a start of 4 s and an end of 10 s, a note from 3 to 12 s plays from 0 to 6 s.
            const auto playOn = juce::jmax (on, startSeconds) - startSeconds;
            const auto playOff = juce::jmin (off, endSeconds) - startSeconds;
            schedule.push_back ({ playOn, rankNoteOn, note.order,
                                  juce::MidiMessage::noteOn (note.channel, note.key, note.velocity) });
            // With the ordinary rank, the end of a note of no length would sort before its own
            // beginning and leave the key held.
            schedule.push_back ({ playOff, playOff > playOn ? rankNoteOff : rankEmptyNoteOff, note.order,
                                  juce::MidiMessage::noteOff (note.channel, note.key, note.releaseVelocity) });

            if (playOff > latest.seconds)
                latest = { playOff, off <= endSeconds ? "its last note ends at " + timeText (off) + ", in bar "
                                                            + timeline.barAndBeatText ((double) note.offTick) + " ("
                                                            + trackLabel (song, note.track) + ")"
                                                      : "--end " + options.end->text };
        }

        // The pointers refer to events inside song, which is not changed while they are in use.
        std::map<ChaseKey, std::pair<double, const MidiSong::Event*>> chased;
        std::map<std::pair<int, int>, int> pedalsAtEnd;   // channel and controller 64 or 66: last value

        for (int t = 0; t < (int) song.tracks.size(); ++t)
        {
            const auto& events = song.tracks[(size_t) t].events;

            for (size_t i = 0; i < events.size(); ++i)
            {
                const auto& event = events[i];

                if (event.isNoteOn() || event.isNoteOff() || ! channelPlays[(size_t) event.channel()])
                    continue;

                const auto seconds = timeline.secondsAt ((double) event.tick);

                if (seconds >= endSeconds)
                    continue;

                // Comes before the check against the start, so that a pedal pressed earlier than
                // the start is noted too.
                if (event.kind() == 0xb0 && (event.data1 == 64 || event.data1 == 66))
                    pedalsAtEnd[{ event.channel(), event.data1 }] = event.data2;

                if (seconds < startSeconds)
                {
                    // A new key gives an entry with a null pointer, which counts as empty. With
                    // volume 100 at 1 s and 80 at 3 s, a start of 4 s sends only the 80.
                    auto& slot = chased[chaseKeyOf (event)];

                    // Later wins; at the same time, the one later in the file.
                    if (slot.second == nullptr || seconds >= slot.first)
                        slot = { seconds, &event };

                    continue;
                }

                schedule.push_back ({ seconds - startSeconds, rankControl, orderOf (t, i), messageOf (event) });

                // A controller message can come after the last note-off, and without --end it then
                // sets the length.
                if (seconds - startSeconds > latest.seconds)
                    latest = { seconds - startSeconds, "its last controller message (channel " + juce::String (event.channel())
                                                           + ") comes at " + timeText (seconds) + ", in bar "
                                                           + timeline.barAndBeatText ((double) event.tick) };
            }
        }

        // Order -1 puts these before the song's own controller messages at time 0. Among
        // themselves they follow the map: by channel, then by kind, so controllers (0xb0), bank
        // select among them, go before the program change (0xc0).
        for (const auto& [key, chase] : chased)
            schedule.push_back ({ 0.0, rankControl, -1, messageOf (*chase.second) });

        // Values from 64 up mean that the pedal is down. Rank and order place its release ahead of
        // the note-offs at the same moment.
        if (std::isfinite (endSeconds))
            for (const auto& [pedal, value] : pedalsAtEnd)
                if (value >= 64)
                    schedule.push_back ({ endSeconds - startSeconds, rankNoteOff, -1,
                                          juce::MidiMessage::controllerEvent (pedal.first, pedal.second, 0) });

        // Chased messages are equal in time, rank and order; the stable sort leaves them in the
        // order in which the map gave them.
        std::stable_sort (schedule.begin(), schedule.end(), [] (const Scheduled& a, const Scheduled& b)
                          { return std::tie (a.seconds, a.rank, a.order) < std::tie (b.seconds, b.rank, b.order); });

        PlayPlan::Part part;
        part.input.description = song.description;

        for (const auto& item : schedule)
        {
            // addEvent puts a message after those with the same time, so adding them in sorted
            // order keeps the ranks in force.
            part.input.events.addEvent (item.message.withTimeStamp (item.seconds));

            if (item.rank == rankNoteOn)
                ++part.input.numNotes;
        }

        // The schedule is sorted, so its last entry is the latest. It can be empty when a stem has
        // nothing between start and end.
        part.input.lastEventSeconds = schedule.empty() ? 0.0 : schedule.back().seconds;

        if (options.stems)
        {
            // A group is made from at least one note, and with --stems its notes share one track,
            // so the first note speaks for all.
            part.trackNumber = group.front().track + 1;
            part.trackName = song.tracks[(size_t) group.front().track].name.trim();
            part.input.description = song.description + " " + trackLabel (song, group.front().track);
        }

        plan.parts.push_back (std::move (part));
    }

    // A given end fixes the length even if the music stops earlier: from 4 s to 10 s is 6 s.
    // Without one, the longest part decides, and the shorter stems get the same length.
    if (std::isfinite (endSeconds))
    {
        plan.lengthSeconds = endSeconds - startSeconds;
        plan.lengthSource = "--end " + options.end->text + " lies at " + durationText (endSeconds);
    }
    else
    {
        for (const auto& part : plan.parts)
            plan.lengthSeconds = juce::jmax (plan.lengthSeconds, part.input.lastEventSeconds);

        plan.lengthSource = latest.what;
    }

    return plan;
}
