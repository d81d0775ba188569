#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

/** MIDI events stamped with the frame at which they were played on an outside frame clock
    (a JACK server's), carried from the thread that receives them to the audio thread
    without a lock, and merged into the audio thread's blocks at those frames.

    - One producer (the MIDI input's thread) pushes, one consumer (the audio thread)
      merges; the queue is a fixed array behind the framework's AbstractFifo.
    - merge() is told the clock's frame at the start of its block and plays each event
      delayFrames after the frame it was played at, at its exact place in the block. A
      MIDI input that is a client of its own may be run by the server before or after
      the audio in the same period, so the events of a period are only certain to be
      there one period later: with delayFrames of one period every event is late by the
      same amount, at its place, whatever the order.
    - An event is never lost for lack of a position: one whose frame has passed is played
      at the start of the block, and one that seems further ahead than any event could
      be (the clock was restarted, or ran on without the audio) is taken as due at once,
      so a jump of the clock never holds the queue up. After the audio stopped for a
      while, note-ons older than staleFrames are dropped rather than all sounding at
      once; note-offs are always played.
    - As in the on-screen keyboard's queue (KeyboardBridge), room is kept for the
      note-off of every note-on the queue took, so a flood can drop new events but never
      a note-off that a sounding note waits for.
    - The events are merged into a MIDI buffer of the queue's own, reserved in advance,
      never into the host's buffer, which may have no room to grow into. */
class FrameTimedMidiQueue
{
public:
    FrameTimedMidiQueue();

    /** Producer thread: queues a MIDI message of 1 to 3 bytes played at frame. Returns
        false when it was not queued: an empty message, a longer one (system exclusive),
        a system message (the synthesiser uses none), or a full queue (see the class
        description). Never allocates, locks or waits. */
    bool push (std::uint32_t frame, const juce::uint8* data, int numBytes) noexcept;

    /** Producer thread: queues a note-off for every note whose note-on the queue took and
        whose note-off it has not, stamped frame; for an input that closes while notes
        are held. */
    void releaseHeldNotes (std::uint32_t frame) noexcept;

    /** Audio thread, at the start of a block of numSamples samples that starts at
        blockStartFrame on the clock: returns hostMidi with every queued event due before
        the block's end (delayFrames after its frame) merged in at its place; hostMidi
        itself when none is due. Without a clock (hasClock false) every queued event is due
        at the start of the block. A block without samples leaves the events waiting.
        Never allocates, locks or waits. */
    const juce::MidiBuffer& merge (const juce::MidiBuffer& hostMidi, std::uint32_t blockStartFrame, int numSamples,
                                   bool hasClock, std::uint32_t delayFrames, std::uint32_t staleFrames) noexcept;

    /** Events the queue holds at most. */
    static constexpr int capacity = 4096;
    /** Room kept in the merge buffer for the host's events, in bytes (about 900 notes). */
    static constexpr int hostReserveBytes = 8192;

private:
    struct Event
    {
        std::uint32_t frame = 0;
        juce::uint8 bytes[3] {};
        juce::uint8 size = 0;
    };

    bool write (std::uint32_t frame, const juce::uint8* data, int numBytes) noexcept;

    juce::AbstractFifo fifo { capacity + 1 };
    std::array<Event, capacity + 1> events {};

    // Producer side only: per key, the channels whose queued note-on still awaits its
    // note-off, and how many such note-ons there are.
    std::array<juce::uint16, 128> queuedNoteOns {};
    int notesAwaitingOff = 0;

    juce::MidiBuffer merged;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameTimedMidiQueue)
};
