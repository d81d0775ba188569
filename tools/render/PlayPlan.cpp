#include "PlayPlan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <tuple>

namespace
{
    juce::int64 orderOf (int track, size_t index) { return ((juce::int64) track << 32) | (juce::int64) index; }
}

std::vector<SongNote> pairSongNotes (const MidiSong& song)
{
    size_t numNoteOns = 0;

    for (const auto& track : song.tracks)
        for (const auto& event : track.events)
            numNoteOns += event.isNoteOn() ? 1 : 0;

    std::vector<SongNote> notes;
    notes.reserve (numNoteOns);

    // The note sounding on each channel and key, and the slots taken: a track ends by
    // clearing only those (a note still sounding ends with its track), so that thousands
    // of tracks cost no more than one.
    std::array<int, 16 * 128> sounding;
    sounding.fill (-1);
    std::array<bool, 16 * 128> isTaken {};
    std::vector<size_t> taken;

    for (int t = 0; t < (int) song.tracks.size(); ++t)
    {
        const auto& track = song.tracks[(size_t) t];

        for (size_t i = 0; i < track.events.size(); ++i)
        {
            const auto& event = track.events[i];

            if (! event.isNoteOn() && ! event.isNoteOff())
                continue;

            const auto slot = (size_t) ((event.channel() - 1) * 128 + event.data1);
            auto& current = sounding[slot];

            if (current >= 0)
            {
                auto& note = notes[(size_t) current];
                note.offEvent = (juce::uint32) i;
                note.releaseVelocity = event.kind() == 0x80 ? event.data2 : (juce::uint8) 64;
                current = -1;
            }

            if (event.isNoteOn())
            {
                current = (int) notes.size();

                if (! isTaken[slot])
                    taken.push_back (slot);

                isTaken[slot] = true;
                notes.push_back ({ t, (juce::uint8) event.channel(), event.data1, event.data2, 64, (juce::uint32) i,
                                   SongNote::endsWithTrack });
            }
        }

        for (const auto slot : taken)
        {
            sounding[slot] = -1;
            isTaken[slot] = false;
        }

        taken.clear();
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
        juce::int64 order;
        juce::uint8 rank, size;
        juce::uint8 bytes[3];
    };

    constexpr juce::uint8 rankNoteOff = 0, rankControl = 1, rankNoteOn = 2, rankEmptyNoteOff = 3;

    /** A channel message of status and data bytes, two or three of them as the status says. */
    Scheduled scheduled (double seconds, juce::uint8 rank, juce::int64 order, int status, int data1, int data2)
    {
        const auto size = (juce::uint8) ((status & 0xe0) == 0xc0 ? 2 : 3);
        return { seconds, order, rank, size,
                 { (juce::uint8) status, (juce::uint8) (data1 & 0x7f), (juce::uint8) (size == 3 ? data2 & 0x7f : 0) } };
    }

    /** A channel message of the song, by its track and its place in the track. */
    struct EventRef
    {
        int track;
        juce::uint32 index;

        bool operator< (const EventRef& other) const { return std::tie (track, index) < std::tie (other.track, other.index); }
    };

    /** Seconds, and for long times also in days, hours and minutes. */
    juce::String timeText (double seconds)
    {
        return juce::String (seconds, 2) + " s" + (seconds >= 60.0 ? " (" + durationText (seconds) + ")" : juce::String());
    }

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

    std::vector<bool> chosenTracks (const MidiSong& song, const RenderOptions& options)
    {
        const auto numTracks = (int) song.tracks.size();
        std::vector<bool> chosen ((size_t) numTracks, options.tracks.empty());

        for (const auto& choice : options.tracks)
        {
            if (const auto number = parseWholeNumber (choice))
            {
                if (*number < 1 || *number > numTracks)
                    badInput (song.description + " has no track " + choice + "; its tracks are numbered 1 to "
                              + juce::String (numTracks) + " (see --list-tracks)");

                chosen[(size_t) *number - 1] = true;
                continue;
            }

            auto found = false;
            const auto wanted = normalisedTrackName (choice);

            for (int t = 0; t < numTracks; ++t)
            {
                if (normalisedTrackName (song.tracks[(size_t) t].name) == wanted)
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

    ChaseKey chaseKeyOf (const MidiSong::Event& event)
    {
        // Controllers and polyphonic pressure differ by their first data byte; the pitch
        // wheel, channel pressure and program changes have a single current value.
        const auto byNumber = event.kind() == 0xb0 || event.kind() == 0xa0;
        return { event.channel(), event.kind(), byNumber ? event.data1 : -1 };
    }
}

juce::String normalisedTrackName (const juce::String& name)
{
    // Gathered first: a string grown a character at a time is copied at every step, and a
    // file may name a track with megabytes.
    std::vector<juce::juce_wchar> result;
    auto pendingBlank = false;

    for (const auto character : name)
    {
        if (juce::CharacterFunctions::isWhitespace (character) || character < 32)
        {
            pendingBlank = ! result.empty();
            continue;
        }

        if (pendingBlank)
            result.push_back (' ');

        result.push_back (juce::CharacterFunctions::toLowerCase (character));
        pendingBlank = false;
    }

    return juce::String (juce::CharPointer_UTF32 (result.data()), result.size());
}

PlayPlan planPlayback (const MidiSong& song, const RenderOptions& options, double tailSeconds)
{
    const SongTimeline timeline (song);
    const auto trackChosen = chosenTracks (song, options);
    std::array<bool, 17> channelChosen {};

    for (int channel = 1; channel <= 16; ++channel)
        channelChosen[(size_t) channel] = options.channels.empty()
                                       || std::find (options.channels.begin(), options.channels.end(), channel)
                                              != options.channels.end();

    // Chosen in place: a song's notes may take hundreds of megabytes.
    auto notes = pairSongNotes (song);

    if (notes.empty())
        badInput ("cannot play " + song.description + ": it holds no notes");

    const auto isChosen = [&] (const Note& note) { return trackChosen[(size_t) note.track] && channelChosen[note.channel]; };

    if (std::none_of (notes.begin(), notes.end(), isChosen))
    {
        std::vector<bool> trackHasNotes (song.tracks.size());
        std::array<bool, 17> channelHasNotes {};

        for (const auto& note : notes)
        {
            trackHasNotes[(size_t) note.track] = true;
            channelHasNotes[note.channel] = true;
        }

        std::vector<int> tracks, channels;

        for (size_t t = 0; t < trackHasNotes.size(); ++t)
            if (trackHasNotes[t])
                tracks.push_back ((int) t + 1);

        for (int channel = 1; channel <= 16; ++channel)
            if (channelHasNotes[(size_t) channel])
                channels.push_back (channel);

        badInput ("the chosen tracks and channels of " + song.description + " hold no notes; its notes are on tracks "
                  + numberList (tracks) + " and channels " + numberList (channels) + " (see --list-tracks)");
    }

    notes.erase (std::remove_if (notes.begin(), notes.end(), [&] (const Note& note) { return ! isChosen (note); }),
                 notes.end());

    PlayPlan plan;
    plan.description = song.description;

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
            note.key = (juce::uint8) (note.key + options.transposeSemitones);
    }

    const auto startSeconds = options.start.has_value() ? timeline.secondsAt (*options.start, "--start") : 0.0;
    const auto endSeconds = options.end.has_value() ? timeline.secondsAt (*options.end, "--end")
                                                    : std::numeric_limits<double>::infinity();

    // Only a given --end can be this early (--end 0, 1:1): without --start the part starts with the song.
    if (endSeconds <= startSeconds)
        badInput ("--end " + options.end->text + " (" + durationText (endSeconds) + ") must come after "
                  + (options.start.has_value() ? "--start " + options.start->text + " (" + durationText (startSeconds) + ")"
                                               : juce::String ("the start of the song")));

    // A note plays when it sounds at the start of the part or begins inside it; a note of
    // no length at the very start plays too. So without --start every note plays.
    const auto sounds = [&] (double on, double off) { return on >= startSeconds || off > startSeconds; };
    double lastNoteEnd = 0.0;
    auto anyNoteSounds = false;

    for (const auto& note : notes)
    {
        const auto off = timeline.secondsAt ((double) note.offTick (song));
        lastNoteEnd = juce::jmax (lastNoteEnd, off);
        anyNoteSounds = anyNoteSounds || sounds (timeline.secondsAt ((double) note.onTick (song)), off);
    }

    if (! anyNoteSounds)
        badInput ("--start " + options.start->text + " (" + durationText (startSeconds) + ") lies after the last chosen "
                  "note of " + song.description + ", which ends at " + durationText (lastNoteEnd));

    // One part per group of notes: a track's notes lie together, in track order. Counted,
    // measured and bounded before any message is laid out.
    struct Group
    {
        size_t begin, end;
        std::array<bool, 17> channelPlays {};
        juce::int64 numMessages = 0;
    };

    if (options.stems)
    {
        size_t numTracks = 0;

        for (size_t i = 0; i < notes.size(); ++i)
            numTracks += (i == 0 || notes[i].track != notes[i - 1].track) ? 1 : 0;

        if (numTracks > (size_t) maximumStems)
            badInput ("--stems renders at most " + juce::String (maximumStems) + " tracks at once; " + song.description
                      + " has " + juce::String ((juce::int64) numTracks) + " that play (choose some with --track)");
    }

    std::vector<Group> groups;

    for (size_t i = 0; i < notes.size(); ++i)
    {
        if (groups.empty() || (options.stems && notes[i].track != notes[i - 1].track))
            groups.push_back ({ i, i });

        groups.back().end = i + 1;
        groups.back().channelPlays[notes[i].channel] = true;
    }

    // The render's length: its last note-off or controller message, or --end.
    struct Latest
    {
        double seconds = -1.0;
        const Note* note = nullptr;
        EventRef control {};
    } latest;

    for (auto& group : groups)
    {
        for (auto i = group.begin; i < group.end; ++i)
        {
            const auto& note = notes[i];
            const auto on = timeline.secondsAt ((double) note.onTick (song));
            const auto off = timeline.secondsAt ((double) note.offTick (song));

            if (! sounds (on, off) || on >= endSeconds)
                continue;

            group.numMessages += 2;
            const auto playOff = juce::jmin (off, endSeconds) - startSeconds;

            if (playOff > latest.seconds)
                latest = { playOff, &note, {} };
        }
    }

    // The controller, pedal, pitch-wheel and other messages before the end, by channel, for
    // the channels that carry notes of a part.
    std::array<bool, 17> channelPlays {};

    for (const auto& group : groups)
        for (int channel = 1; channel <= 16; ++channel)
            channelPlays[(size_t) channel] = channelPlays[(size_t) channel] || group.channelPlays[(size_t) channel];

    const auto isControl = [&] (const MidiSong::Event& event)
    {
        return ! event.isNoteOn() && ! event.isNoteOff() && channelPlays[(size_t) event.channel()];
    };

    // Counted first and gathered only once the plan is known to fit.
    const auto forEachControl = [&] (const std::function<void (int, juce::uint32, const MidiSong::Event&, double)>& use)
    {
        for (int t = 0; t < (int) song.tracks.size(); ++t)
        {
            const auto& events = song.tracks[(size_t) t].events;

            for (size_t i = 0; i < events.size(); ++i)
            {
                if (! isControl (events[i]))
                    continue;

                const auto seconds = timeline.secondsAt ((double) events[i].tick);

                if (seconds < endSeconds)
                    use (t, (juce::uint32) i, events[i], seconds);
            }
        }
    };

    std::array<juce::int64, 17> numControls {};

    forEachControl ([&] (int t, juce::uint32 i, const MidiSong::Event& event, double seconds)
                    {
                        ++numControls[(size_t) event.channel()];

                        if (seconds >= startSeconds && seconds - startSeconds > latest.seconds)
                            latest = { seconds - startSeconds, nullptr, { t, i } };
                    });

    if (std::isfinite (endSeconds))
    {
        plan.lengthSeconds = endSeconds - startSeconds;
        plan.lengthSource = "--end " + options.end->text + " lies at " + durationText (endSeconds);
    }
    else
    {
        plan.lengthSeconds = juce::jmax (0.0, latest.seconds);

        if (latest.note != nullptr)
        {
            const auto off = timeline.secondsAt ((double) latest.note->offTick (song));
            plan.lengthSource = "its last note ends at " + timeText (off) + ", in bar "
                              + timeline.barAndBeatText ((double) latest.note->offTick (song)) + " ("
                              + trackLabel (song, latest.note->track) + ")";
        }
        else if (latest.seconds >= 0.0)
        {
            const auto& event = song.tracks[(size_t) latest.control.track].events[latest.control.index];
            plan.lengthSource = "its last controller message (channel " + juce::String (event.channel()) + ") comes at "
                              + timeText (timeline.secondsAt ((double) event.tick)) + ", in bar "
                              + timeline.barAndBeatText ((double) event.tick);
        }
    }

    checkRenderLength (plan, tailSeconds, options);

    juce::int64 numMessages = 0, numNotes = 0;

    for (auto& group : groups)
    {
        numNotes += group.numMessages / 2;

        for (int channel = 1; channel <= 16; ++channel)
            if (group.channelPlays[(size_t) channel])
                group.numMessages += numControls[(size_t) channel];

        numMessages += group.numMessages;
    }

    if (numMessages > maximumPlannedMessages)
        badInput ("cannot render " + song.description + ": it would play " + juce::String (numMessages)
                  + " MIDI messages (" + juce::String (numNotes) + " notes, each a note-on and a note-off, and the other "
                  "messages of their channels" + (options.stems ? juce::String (", in every stem that plays them") : juce::String())
                  + "), more than the " + juce::String (maximumPlannedMessages) + " that one render may hold. Choose "
                  "fewer tracks or channels (--track, --channel) or a shorter part (--start, --end).");

    std::array<std::vector<EventRef>, 17> controlsOf;

    for (int channel = 1; channel <= 16; ++channel)
        controlsOf[(size_t) channel].reserve ((size_t) numControls[(size_t) channel]);

    forEachControl ([&] (int t, juce::uint32 i, const MidiSong::Event& event, double)
                    { controlsOf[(size_t) event.channel()].push_back ({ t, i }); });

    for (const auto& group : groups)
    {
        std::vector<Scheduled> schedule;
        schedule.reserve ((size_t) group.numMessages + 32);   // and the pedals lifted at the end

        for (auto i = group.begin; i < group.end; ++i)
        {
            const auto& note = notes[i];
            const auto on = timeline.secondsAt ((double) note.onTick (song));
            const auto off = timeline.secondsAt ((double) note.offTick (song));

            if (! sounds (on, off) || on >= endSeconds)
                continue;

            const auto playOn = juce::jmax (on, startSeconds) - startSeconds;
            const auto playOff = juce::jmin (off, endSeconds) - startSeconds;
            const auto channelBits = note.channel - 1;
            schedule.push_back (scheduled (playOn, rankNoteOn, note.order(), 0x90 | channelBits, note.key, note.velocity));
            schedule.push_back (scheduled (playOff, playOff > playOn ? rankNoteOff : rankEmptyNoteOff, note.order(),
                                           0x80 | channelBits, note.key, note.releaseVelocity));
        }

        // The group's controller messages in the file's order, which decides between
        // messages at the same time.
        std::vector<EventRef> controls;
        auto numChannels = 0;

        for (int channel = 1; channel <= 16; ++channel)
        {
            if (! group.channelPlays[(size_t) channel])
                continue;

            const auto& ofChannel = controlsOf[(size_t) channel];
            controls.insert (controls.end(), ofChannel.begin(), ofChannel.end());
            ++numChannels;
        }

        if (numChannels > 1)
            std::sort (controls.begin(), controls.end());

        std::map<ChaseKey, std::pair<double, const MidiSong::Event*>> chased;
        std::map<std::pair<int, int>, int> pedalsAtEnd;   // channel and controller 64 or 66: last value

        for (const auto& ref : controls)
        {
            const auto& event = song.tracks[(size_t) ref.track].events[ref.index];
            const auto seconds = timeline.secondsAt ((double) event.tick);

            if (event.kind() == 0xb0 && (event.data1 == 64 || event.data1 == 66))
                pedalsAtEnd[{ event.channel(), event.data1 }] = event.data2;

            if (seconds < startSeconds)
            {
                auto& slot = chased[chaseKeyOf (event)];

                // Later wins; at the same time, the one later in the file.
                if (slot.second == nullptr || seconds >= slot.first)
                    slot = { seconds, &event };

                continue;
            }

            schedule.push_back (scheduled (seconds - startSeconds, rankControl, orderOf (ref.track, ref.index), event.status,
                                           event.data1, event.data2));
        }

        controls = {};

        for (const auto& [key, chase] : chased)
            schedule.push_back (scheduled (0.0, rankControl, -1, chase.second->status, chase.second->data1, chase.second->data2));

        if (std::isfinite (endSeconds))
            for (const auto& [pedal, value] : pedalsAtEnd)
                if (value >= 64)
                    schedule.push_back (scheduled (endSeconds - startSeconds, rankNoteOff, -1, 0xb0 | (pedal.first - 1),
                                                   pedal.second, 0));

        std::stable_sort (schedule.begin(), schedule.end(), [] (const Scheduled& a, const Scheduled& b)
                          { return std::tie (a.seconds, a.rank, a.order) < std::tie (b.seconds, b.rank, b.order); });

        PlayPlan::Part part;
        part.midi.description = song.description;
        part.midi.messages.reserve (schedule.size());

        for (const auto& item : schedule)
        {
            part.midi.messages.push_back ({ item.seconds, { item.bytes[0], item.bytes[1], item.bytes[2] }, item.size });

            if (item.rank == rankNoteOn)
                ++part.midi.numNotes;
        }

        part.midi.lastEventSeconds = schedule.empty() ? 0.0 : schedule.back().seconds;

        if (options.stems)
        {
            const auto track = notes[group.begin].track;
            part.trackNumber = track + 1;
            part.trackName = song.tracks[(size_t) track].name.trim();
            part.midi.description = song.description + " " + trackLabel (song, track);
        }

        plan.parts.push_back (std::move (part));
    }

    return plan;
}

void checkRenderLength (const PlayPlan& plan, double tailSeconds, const RenderOptions& options)
{
    const auto lengthSeconds = plan.lengthSeconds + tailSeconds;

    // Checked before the length becomes a frame count, which it might not fit.
    if (! (lengthSeconds <= options.maxDurationSeconds))
        badInput ("cannot render " + plan.description + ": it would last " + durationText (lengthSeconds) + " ("
                  + juce::String (lengthSeconds, 1) + " s, tail included), longer than --max-duration allows ("
                  + juce::String (options.maxDurationSeconds) + " s): " + plan.lengthSource
                  + ". A corrupt delta time often does this; if the song is really that long, raise --max-duration.");
}
