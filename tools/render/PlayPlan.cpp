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

    /** The part of the song that plays (--start, --end), in seconds of the song. */
    struct TimeWindow
    {
        double startSeconds = 0.0;
        double endSeconds = std::numeric_limits<double>::infinity();   // without --end

        bool hasEnd() const { return std::isfinite (endSeconds); }

        /** A note sounds in the part when it sounds at its start or begins inside it; a
            note of no length at the very start does too. So without --start every note
            sounds. */
        bool sounds (double on, double off) const { return on >= startSeconds || off > startSeconds; }

        /** It plays when it sounds and begins before the end. */
        bool plays (double on, double off) const { return sounds (on, off) && on < endSeconds; }
    };

    /** The notes of one part: a track's notes with --stems (they lie together, in track
        order), else every note. */
    struct NoteGroup
    {
        size_t begin, end;                 // in the chosen notes
        std::array<bool, 17> channelPlays {};
        juce::int64 numMessages = 0;       // its notes' (two each), then with its controller messages
    };

    /** What decides the render's length: its last note-off or controller message. */
    struct LatestEvent
    {
        double seconds = -1.0;             // from the start of the part; below 0: none
        const Note* note = nullptr;        // a note-off's note, or
        EventRef control {};               // a controller message
    };

    /** Plans the render of one song, a step at a time (see plan()). */
    class PlaybackPlanner
    {
    public:
        PlaybackPlanner (const MidiSong& songToPlan, const RenderOptions& optionsToUse)
            : song (songToPlan), options (optionsToUse), timeline (songToPlan)
        {
        }

        PlayPlan plan (double tailSeconds)
        {
            PlayPlan plan;
            plan.description = song.description;

            // Chosen in place: a song's notes may take hundreds of megabytes.
            auto notes = chosenNotes (plan.warnings);
            plan.drumsNotice = drumsNotice (notes);
            plan.notesDroppedByTranspose = transpose (notes);
            const auto window = timeWindow (notes, plan.warnings);

            // Counted, measured and bounded before any message is laid out.
            auto groups = groupsOf (notes);
            const auto channelPlays = channelsThatPlay (groups);
            LatestEvent latest;
            countNoteMessages (groups, notes, window, latest);
            const auto numControls = countControls (channelPlays, window, latest);
            measureLength (plan, window, latest);
            checkRenderLength (plan, tailSeconds, options);
            checkMessageCount (groups, numControls);

            const auto controlsOf = gatherControls (channelPlays, window, numControls);

            for (const auto& group : groups)
                plan.parts.push_back (partOf (group, notes, controlsOf, window));

            return plan;
        }

    private:
        const MidiSong& song;
        const RenderOptions& options;
        const SongTimeline timeline;

        double onSeconds (const Note& note) const { return timeline.secondsAt ((double) note.onTick (song)); }
        double offSeconds (const Note& note) const { return timeline.secondsAt ((double) note.offTick (song)); }

        /** The tracks that names (of --track or --exclude-track, given as option) name, by
            number or by name; refused, with the song's tracks, for one it does not have. */
        std::vector<bool> tracksNamed (const std::vector<juce::String>& names, const juce::String& option) const
        {
            const auto numTracks = (int) song.tracks.size();
            std::vector<bool> named ((size_t) numTracks, false);

            for (const auto& choice : names)
            {
                const auto context = option == "--track" ? juce::String() : option + " " + choice + ": ";

                if (const auto number = parseWholeNumber (choice))
                {
                    if (*number < 1 || *number > numTracks)
                        badInput (context + song.description + " has no track " + choice + "; its tracks are numbered 1 to "
                                  + juce::String (numTracks) + " (see --list-tracks)");

                    named[(size_t) *number - 1] = true;
                    continue;
                }

                auto found = false;
                const auto wanted = normalisedTrackName (choice);

                for (int t = 0; t < numTracks; ++t)
                {
                    if (normalisedTrackName (song.tracks[(size_t) t].name) == wanted)
                    {
                        named[(size_t) t] = true;
                        found = true;
                    }
                }

                if (! found)
                {
                    juce::StringArray list;

                    for (int t = 0; t < numTracks; ++t)
                        list.add (juce::String (t + 1) + " \"" + song.tracks[(size_t) t].name.trim() + "\"");

                    badInput (context + song.description + " has no track named \"" + choice + "\"; its tracks are "
                              + list.joinIntoString (", "));
                }
            }

            return named;
        }

        /** The notes of the tracks (--track, --exclude-track) and channels (--channel,
            --exclude-channel, --no-drums) chosen; refused when the song has none, or the
            choice leaves none. A chosen track or channel that adds no note is named in
            warnings. */
        std::vector<Note> chosenNotes (juce::StringArray& warnings) const
        {
            const auto trackNamed = tracksNamed (options.tracks, "--track");
            const auto trackExcluded = tracksNamed (options.excludedTracks, "--exclude-track");
            std::vector<bool> trackChosen (trackNamed.size());
            std::array<bool, 17> channelChosen {};

            for (size_t t = 0; t < trackChosen.size(); ++t)
                trackChosen[t] = (options.tracks.empty() || trackNamed[t]) && ! trackExcluded[t];

            for (int channel = 1; channel <= 16; ++channel)
                channelChosen[(size_t) channel] = options.playsChannel (channel);

            auto notes = pairSongNotes (song);

            if (notes.empty())
                badInput ("cannot play " + song.description + ": it holds no notes");

            const auto isChosen = [&] (const Note& note)
            { return trackChosen[(size_t) note.track] && channelChosen[note.channel]; };

            if (std::none_of (notes.begin(), notes.end(), isChosen))
                refuseChoiceWithoutNotes (notes);

            notes.erase (std::remove_if (notes.begin(), notes.end(), [&] (const Note& note) { return ! isChosen (note); }),
                         notes.end());
            nameChoicesWithoutNotes (notes, trackChosen, warnings);
            return notes;
        }

        /** Each track of --track and each channel of --channel that none of the notes
            chosen comes from. */
        void nameChoicesWithoutNotes (const std::vector<Note>& notes, const std::vector<bool>& trackChosen,
                                      juce::StringArray& warnings) const
        {
            std::vector<bool> trackPlays (trackChosen.size());
            std::array<bool, 17> channelPlays {};

            for (const auto& note : notes)
            {
                trackPlays[(size_t) note.track] = true;
                channelPlays[note.channel] = true;
            }

            if (! options.tracks.empty())
                for (size_t t = 0; t < trackChosen.size(); ++t)
                    if (trackChosen[t] && ! trackPlays[t])
                        warnings.add (trackLabel (song, (int) t) + " of " + song.description + " has no notes"
                                      + (options.channels.empty() && options.excludedChannels.empty()
                                             ? juce::String() : juce::String (" on the chosen channels"))
                                      + "; it plays nothing");

            // A range is named when none of its channels that are not left out has notes, once.
            juce::StringArray named;

            for (const auto& [first, last] : options.channelItems)
            {
                auto plays = false, leftOut = true;

                for (auto channel = first; channel <= last; ++channel)
                {
                    plays = plays || channelPlays[(size_t) channel];
                    leftOut = leftOut && ! options.playsChannel (channel);
                }

                const auto name = first == last ? "channel " + juce::String (first)
                                                : "channels " + juce::String (first) + "-" + juce::String (last);

                if (plays || leftOut || named.contains (name))
                    continue;

                named.add (name);
                warnings.add (name + " of " + song.description + " " + (first == last ? "has" : "have") + " no notes"
                              + (options.tracks.empty() && options.excludedTracks.empty()
                                     ? juce::String() : juce::String (" in the chosen tracks"))
                              + "; " + (first == last ? "it plays" : "they play") + " nothing");
            }
        }

        /** Says where the song's notes are, for a choice that leaves none. */
        [[noreturn]] void refuseChoiceWithoutNotes (const std::vector<Note>& notes) const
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

        /** When no track or channel was chosen and channel 10 carries notes that play:
            General MIDI's drums, which play here as pitched notes, and how to leave them
            out. */
        juce::String drumsNotice (const std::vector<Note>& notes) const
        {
            if (options.choosesNotes())
                return {};

            const auto drumNotes = std::count_if (notes.begin(), notes.end(), [] (const Note& note) { return note.channel == 10; });

            if (drumNotes == 0)
                return {};

            return "channel 10 of " + song.description + " carries " + juce::String ((juce::int64) drumNotes)
                 + (drumNotes == 1 ? " note" : " notes") + ": General MIDI puts drums there, and here they play as pitched notes. "
                 + ((size_t) drumNotes == notes.size() ? juce::String ("Every note that plays is on channel 10.")
                                                       : juce::String ("--no-drums leaves them out."));
        }

        /** --transpose: moves every note, dropping those that leave 0-127; returns how
            many were dropped. Refused when none is left. */
        int transpose (std::vector<Note>& notes) const
        {
            const auto semitones = options.transposeSemitones;

            if (semitones == 0)
                return 0;

            const auto outside = [semitones] (const Note& note)
            {
                const auto key = note.key + semitones;
                return key < 0 || key > 127;
            };

            const auto numDropped = (int) std::count_if (notes.begin(), notes.end(), outside);
            notes.erase (std::remove_if (notes.begin(), notes.end(), outside), notes.end());

            if (notes.empty())
                badInput ("--transpose " + juce::String (semitones) + " moves every chosen note of " + song.description
                          + " outside 0-127; none is left to play");

            for (auto& note : notes)
                note.key = (juce::uint8) (note.key + semitones);

            return numDropped;
        }

        /** --start and --end in seconds of the song; refused when the end comes first or
            the start lies after every note. A part between notes is named in warnings. */
        TimeWindow timeWindow (const std::vector<Note>& notes, juce::StringArray& warnings) const
        {
            TimeWindow window;

            if (options.start.has_value())
                window.startSeconds = timeline.secondsAt (*options.start, "--start");

            if (options.end.has_value())
                window.endSeconds = timeline.secondsAt (*options.end, "--end");

            // Only a given --end can be this early (--end 0, 1:1): without --start the part starts with the song.
            if (window.endSeconds <= window.startSeconds)
                badInput ("--end " + options.end->text + " (" + durationText (window.endSeconds) + ") must come after "
                          + (options.start.has_value()
                                 ? "--start " + options.start->text + " (" + durationText (window.startSeconds) + ")"
                                 : juce::String ("the start of the song")));

            double lastNoteEnd = 0.0;
            auto anyNoteSounds = false, anyNotePlays = false;

            for (const auto& note : notes)
            {
                const auto on = onSeconds (note), off = offSeconds (note);
                lastNoteEnd = juce::jmax (lastNoteEnd, off);
                anyNoteSounds = anyNoteSounds || window.sounds (on, off);
                anyNotePlays = anyNotePlays || window.plays (on, off);
            }

            if (! anyNoteSounds)
                badInput ("--start " + options.start->text + " (" + durationText (window.startSeconds)
                          + ") lies after the last chosen note of " + song.description + ", which ends at "
                          + durationText (lastNoteEnd));

            if (! anyNotePlays)
                warnings.add ("no chosen note of " + song.description + " plays from "
                              + (options.start.has_value() ? "--start " + options.start->text + " ("
                                                                 + durationText (window.startSeconds) + ")"
                                                           : juce::String ("the start"))
                              + " to --end " + options.end->text + " (" + durationText (window.endSeconds)
                              + "); the part is silent");

            return window;
        }

        /** One group of notes for each part: with --stems one per track that plays, at
            most maximumStems of them; else one. */
        std::vector<NoteGroup> groupsOf (const std::vector<Note>& notes) const
        {
            if (options.stems)
            {
                size_t numTracks = 0;

                for (size_t i = 0; i < notes.size(); ++i)
                    numTracks += (i == 0 || notes[i].track != notes[i - 1].track) ? 1 : 0;

                if (numTracks > (size_t) maximumStems)
                    badInput ("--stems renders at most " + juce::String (maximumStems) + " tracks at once; " + song.description
                              + " has " + juce::String ((juce::int64) numTracks) + " that play (choose some with --track)");
            }

            std::vector<NoteGroup> groups;

            for (size_t i = 0; i < notes.size(); ++i)
            {
                if (groups.empty() || (options.stems && notes[i].track != notes[i - 1].track))
                    groups.push_back ({ i, i });

                groups.back().end = i + 1;
                groups.back().channelPlays[notes[i].channel] = true;
            }

            return groups;
        }

        /** The channels that carry notes of some part: their controller, pedal,
            pitch-wheel and other messages play, from whichever track they come. */
        static std::array<bool, 17> channelsThatPlay (const std::vector<NoteGroup>& groups)
        {
            std::array<bool, 17> channelPlays {};

            for (const auto& group : groups)
                for (int channel = 1; channel <= 16; ++channel)
                    channelPlays[(size_t) channel] = channelPlays[(size_t) channel] || group.channelPlays[(size_t) channel];

            return channelPlays;
        }

        /** Counts each group's note messages (a note-on and a note-off for each note
            that plays), and finds the last note-off. */
        void countNoteMessages (std::vector<NoteGroup>& groups, const std::vector<Note>& notes, const TimeWindow& window,
                                LatestEvent& latest) const
        {
            for (auto& group : groups)
            {
                for (auto i = group.begin; i < group.end; ++i)
                {
                    const auto& note = notes[i];
                    const auto on = onSeconds (note);
                    const auto off = offSeconds (note);

                    if (! window.plays (on, off))
                        continue;

                    group.numMessages += 2;
                    const auto playOff = juce::jmin (off, window.endSeconds) - window.startSeconds;

                    if (playOff > latest.seconds)
                        latest = { playOff, &note, {} };
                }
            }
        }

        /** Calls use for each controller (or other non-note) message of the channels that
            play, before the end, in the order of the tracks and of each track's events. */
        template <typename Use>
        void forEachControl (const std::array<bool, 17>& channelPlays, const TimeWindow& window, Use&& use) const
        {
            for (int t = 0; t < (int) song.tracks.size(); ++t)
            {
                const auto& events = song.tracks[(size_t) t].events;

                for (size_t i = 0; i < events.size(); ++i)
                {
                    const auto& event = events[i];

                    if (event.isNoteOn() || event.isNoteOff() || ! channelPlays[(size_t) event.channel()])
                        continue;

                    const auto seconds = timeline.secondsAt ((double) event.tick);

                    if (seconds < window.endSeconds)
                        use (EventRef { t, (juce::uint32) i }, event, seconds);
                }
            }
        }

        /** How many controller messages each channel has before the end, and whether the
            last of them comes after the last note-off. */
        std::array<juce::int64, 17> countControls (const std::array<bool, 17>& channelPlays, const TimeWindow& window,
                                                   LatestEvent& latest) const
        {
            std::array<juce::int64, 17> numControls {};

            forEachControl (channelPlays, window, [&] (EventRef ref, const MidiSong::Event& event, double seconds)
                            {
                                ++numControls[(size_t) event.channel()];
                                const auto playSeconds = seconds - window.startSeconds;

                                if (seconds >= window.startSeconds && playSeconds > latest.seconds)
                                    latest = { playSeconds, nullptr, ref };
                            });

            return numControls;
        }

        /** The render's length, before the tail: up to --end, else to the last note-off or
            controller message; and where it comes from, for messages. */
        void measureLength (PlayPlan& plan, const TimeWindow& window, const LatestEvent& latest) const
        {
            if (window.hasEnd())
            {
                plan.lengthSeconds = window.endSeconds - window.startSeconds;
                plan.lengthSource = "--end " + options.end->text + " lies at " + durationText (window.endSeconds);
                return;
            }

            plan.lengthSeconds = juce::jmax (0.0, latest.seconds);

            if (latest.note != nullptr)
            {
                const auto offTick = (double) latest.note->offTick (song);
                plan.lengthSource = "its last note ends at " + timeText (timeline.secondsAt (offTick)) + ", in bar "
                                  + timeline.barAndBeatText (offTick) + " (" + trackLabel (song, latest.note->track) + ")";
            }
            else if (latest.seconds >= 0.0)
            {
                const auto& event = song.tracks[(size_t) latest.control.track].events[latest.control.index];
                plan.lengthSource = "its last controller message (channel " + juce::String (event.channel()) + ") comes at "
                                  + timeText (timeline.secondsAt ((double) event.tick)) + ", in bar "
                                  + timeline.barAndBeatText ((double) event.tick);
            }
        }

        /** Adds each group's controller messages to its count, and refuses a plan of more
            than maximumPlannedMessages. */
        void checkMessageCount (std::vector<NoteGroup>& groups, const std::array<juce::int64, 17>& numControls) const
        {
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
                          + " MIDI messages (" + juce::String (numNotes) + " notes, each a note-on and a note-off, and the "
                          "other messages of their channels"
                          + (options.stems ? juce::String (", in every stem that plays them") : juce::String())
                          + "), more than the " + juce::String (maximumPlannedMessages) + " that one render may hold. "
                          "Choose fewer tracks or channels (--track, --channel) or a shorter part (--start, --end).");
        }

        /** The controller messages before the end, by channel, once the plan is known to fit. */
        std::array<std::vector<EventRef>, 17> gatherControls (const std::array<bool, 17>& channelPlays,
                                                              const TimeWindow& window,
                                                              const std::array<juce::int64, 17>& numControls) const
        {
            std::array<std::vector<EventRef>, 17> controlsOf;

            for (int channel = 1; channel <= 16; ++channel)
                controlsOf[(size_t) channel].reserve ((size_t) numControls[(size_t) channel]);

            forEachControl (channelPlays, window, [&] (EventRef ref, const MidiSong::Event& event, double)
                            { controlsOf[(size_t) event.channel()].push_back (ref); });

            return controlsOf;
        }

        /** The group's notes that play, each a note-on and a note-off within the part. */
        void scheduleNotes (const NoteGroup& group, const std::vector<Note>& notes, const TimeWindow& window,
                            std::vector<Scheduled>& schedule) const
        {
            for (auto i = group.begin; i < group.end; ++i)
            {
                const auto& note = notes[i];
                const auto on = onSeconds (note);
                const auto off = offSeconds (note);

                if (! window.plays (on, off))
                    continue;

                const auto playOn = juce::jmax (on, window.startSeconds) - window.startSeconds;
                const auto playOff = juce::jmin (off, window.endSeconds) - window.startSeconds;
                const auto channelBits = note.channel - 1;
                schedule.push_back (scheduled (playOn, rankNoteOn, note.order(), 0x90 | channelBits, note.key, note.velocity));
                schedule.push_back (scheduled (playOff, playOff > playOn ? rankNoteOff : rankEmptyNoteOff, note.order(),
                                               0x80 | channelBits, note.key, note.releaseVelocity));
            }
        }

        /** The controller messages of the group's channels in the file's order, which
            decides between messages at the same time. */
        static std::vector<EventRef> controlsOfGroup (const NoteGroup& group,
                                                      const std::array<std::vector<EventRef>, 17>& controlsOf)
        {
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

            return controls;
        }

        /** The controller messages inside the part, and the controller chase of --start:
            for each controller, the last value before the start, sent as the part begins. */
        void scheduleControls (const std::vector<EventRef>& controls, const TimeWindow& window,
                               std::vector<Scheduled>& schedule) const
        {
            std::map<ChaseKey, std::pair<double, const MidiSong::Event*>> chased;

            for (const auto& ref : controls)
            {
                const auto& event = song.tracks[(size_t) ref.track].events[ref.index];
                const auto seconds = timeline.secondsAt ((double) event.tick);

                if (seconds < window.startSeconds)
                {
                    auto& slot = chased[chaseKeyOf (event)];

                    // Later wins; at the same time, the one later in the file.
                    if (slot.second == nullptr || seconds >= slot.first)
                        slot = { seconds, &event };

                    continue;
                }

                schedule.push_back (scheduled (seconds - window.startSeconds, rankControl, orderOf (ref.track, ref.index),
                                               event.status, event.data1, event.data2));
            }

            for (const auto& [key, chase] : chased)
                schedule.push_back (scheduled (0.0, rankControl, -1, chase.second->status, chase.second->data1,
                                               chase.second->data2));
        }

        /** A part that ends before the song does lifts there the sustain and sostenuto
            pedals that its controller messages leave down. */
        void liftPedals (const std::vector<EventRef>& controls, const TimeWindow& window,
                         std::vector<Scheduled>& schedule) const
        {
            if (! window.hasEnd())
                return;

            std::map<std::pair<int, int>, int> pedalsAtEnd;   // channel and controller 64 or 66: last value

            for (const auto& ref : controls)
            {
                const auto& event = song.tracks[(size_t) ref.track].events[ref.index];

                if (event.kind() == 0xb0 && (event.data1 == 64 || event.data1 == 66))
                    pedalsAtEnd[{ event.channel(), event.data1 }] = event.data2;
            }

            for (const auto& [pedal, value] : pedalsAtEnd)
                if (value >= 64)
                    schedule.push_back (scheduled (window.endSeconds - window.startSeconds, rankNoteOff, -1,
                                                   0xb0 | (pedal.first - 1), pedal.second, 0));
        }

        /** The part that plays a group: its messages in the order they play. */
        PlayPlan::Part partOf (const NoteGroup& group, const std::vector<Note>& notes,
                               const std::array<std::vector<EventRef>, 17>& controlsOf, const TimeWindow& window) const
        {
            std::vector<Scheduled> schedule;
            schedule.reserve ((size_t) group.numMessages + 32);   // and the pedals lifted at the end
            scheduleNotes (group, notes, window, schedule);

            {
                const auto controls = controlsOfGroup (group, controlsOf);
                scheduleControls (controls, window, schedule);
                liftPedals (controls, window, schedule);
            }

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

            return part;
        }
    };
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
    return PlaybackPlanner (song, options).plan (tailSeconds);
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
