#include "processor/FrameTimedMidiQueue.h"

namespace
{
    // An event in a MidiBuffer: a 32-bit sample position, a 16-bit size, then its bytes.
    constexpr int bytesPerEvent = (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + 3;
    constexpr int mergedCapacityBytes = FrameTimedMidiQueue::hostReserveBytes + FrameTimedMidiQueue::capacity * bytesPerEvent;

    bool isNoteOn (const juce::uint8* bytes, int size) noexcept
    {
        return size == 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] != 0;
    }

    bool isNoteOff (const juce::uint8* bytes, int size) noexcept
    {
        return size == 3 && ((bytes[0] & 0xf0) == 0x80 || ((bytes[0] & 0xf0) == 0x90 && bytes[2] == 0));
    }

    /** How many bytes a channel message with this status byte has. */
    int channelMessageSize (juce::uint8 status) noexcept
    {
        switch (status & 0xf0)
        {
            case 0xc0: case 0xd0: return 2;
            default:              return 3;
        }
    }

    /** b - a on a clock that wraps at 2^32, as a signed distance. */
    std::int32_t framesFrom (std::uint32_t a, std::uint32_t b) noexcept
    {
        return (std::int32_t) (b - a);
    }
}

FrameTimedMidiQueue::FrameTimedMidiQueue()
{
    merged.ensureSize ((size_t) mergedCapacityBytes);
}

bool FrameTimedMidiQueue::push (std::uint32_t frame, const juce::uint8* data, int numBytes) noexcept
{
    // Channel messages only, whole: the status byte first and as many data bytes as it
    // takes, each below 0x80. The synthesiser reads nothing else.
    if (data == nullptr || numBytes < 1 || numBytes > 3 || data[0] < 0x80 || data[0] >= 0xf0
        || numBytes != channelMessageSize (data[0]))
        return false;

    for (int i = 1; i < numBytes; ++i)
        if (data[i] >= 0x80)
            return false;

    const auto key = numBytes == 3 ? (size_t) data[1] : 0;
    const auto channelBit = (juce::uint16) (1 << (data[0] & 0x0f));
    const auto free = fifo.getFreeSpace();

    if (isNoteOff (data, numBytes))
    {
        // The room for a note-off whose note-on the queue took was kept; any other
        // note-off (its note-on was dropped, or came before the input opened) takes room
        // left over.
        if ((queuedNoteOns[key] & channelBit) != 0)
        {
            queuedNoteOns[key] &= (juce::uint16) ~channelBit;
            --notesAwaitingOff;
            const auto written = write (frame, data, numBytes);
            jassert (written);
            return written;
        }

        return free > notesAwaitingOff && write (frame, data, numBytes);
    }

    if (isNoteOn (data, numBytes))
    {
        // A new note needs its own place and one for its note-off; a repeated note-on, whose
        // note-off place is kept already, needs one.
        const auto retrigger = (queuedNoteOns[key] & channelBit) != 0;

        if (free < notesAwaitingOff + (retrigger ? 1 : 2) || ! write (frame, data, numBytes))
            return false;

        if (! retrigger)
        {
            queuedNoteOns[key] |= channelBit;
            ++notesAwaitingOff;
        }

        return true;
    }

    return free > notesAwaitingOff && write (frame, data, numBytes);
}

void FrameTimedMidiQueue::releaseHeldNotes (std::uint32_t frame) noexcept
{
    for (int key = 0; key < (int) queuedNoteOns.size(); ++key)
        for (int channel = 0; channel < 16; ++channel)
            if ((queuedNoteOns[(size_t) key] & (1 << channel)) != 0)
            {
                const juce::uint8 noteOff[] { (juce::uint8) (0x80 | channel), (juce::uint8) key, 0 };
                push (frame, noteOff, 3);
            }
}

bool FrameTimedMidiQueue::write (std::uint32_t frame, const juce::uint8* data, int numBytes) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 + size2 < 1)
        return false;

    auto& event = events[(size_t) (size1 > 0 ? start1 : start2)];
    event.frame = frame;
    event.size = (juce::uint8) numBytes;
    std::copy (data, data + numBytes, event.bytes);
    fifo.finishedWrite (1);
    return true;
}

//==============================================================================
const juce::MidiBuffer& FrameTimedMidiQueue::merge (const juce::MidiBuffer& hostMidi, std::uint32_t blockStartFrame,
                                                    int numSamples, bool hasClock, std::uint32_t delayFrames,
                                                    std::uint32_t staleFrames) noexcept
{
    if (numSamples <= 0)
        return hostMidi;

    int start1, size1, start2, size2;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    const auto waiting = size1 + size2;

    if (waiting == 0 || hostMidi.data.size() + waiting * bytesPerEvent > mergedCapacityBytes)
        return hostMidi;

    // An event is never legitimately further ahead than its delay and a period past the
    // block's start; staleFrames is far more than a period.
    const auto furthestAhead = (std::int64_t) delayFrames + (std::int64_t) staleFrames;
    int taken = 0;
    bool anyMerged = false;

    for (int i = 0; i < waiting; ++i)
    {
        const auto& event = events[(size_t) (i < size1 ? start1 + i : start2 + i - size1)];
        auto position = 0;

        if (hasClock)
        {
            const auto ahead = (std::int64_t) framesFrom (blockStartFrame, event.frame + delayFrames);

            if (ahead >= numSamples && ahead <= furthestAhead)
                break; // this one, and every later one, belongs to a later block

            if (ahead < -(std::int64_t) staleFrames && isNoteOn (event.bytes, event.size))
            {
                ++taken;
                continue;
            }

            position = (int) juce::jlimit ((std::int64_t) 0, (std::int64_t) numSamples - 1,
                                           ahead > furthestAhead ? 0 : ahead);
        }

        if (! anyMerged)
        {
            merged.clear();
            merged.addEvents (hostMidi, 0, -1, 0);
            anyMerged = true;
        }

        merged.addEvent (event.bytes, event.size, position);
        ++taken;
    }

    fifo.finishedRead (taken);
    return anyMerged ? merged : hostMidi;
}
