#include "processor/KeyboardBridge.h"

namespace
{
    // An event in a MidiBuffer: a 32-bit sample position, a 16-bit size, then its bytes.
    constexpr int bytesPerNoteEvent = (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + 3;
    constexpr int mergedCapacityBytes = KeyboardBridge::hostReserveBytes + KeyboardBridge::queueCapacity * bytesPerNoteEvent;

    // Set while the bridge itself hands the host's notes to the state on this thread: the
    // state reports them to its listeners, the bridge among them, and they must not go
    // back to the synthesiser, which has played them already.
    thread_local const KeyboardBridge* bridgeShowingHostNotes = nullptr;

    bool isNoteOff (const juce::uint8* bytes) noexcept { return (bytes[0] & 0xf0) == 0x80; }
}

KeyboardBridge::KeyboardBridge (juce::MidiKeyboardState& keyboardState)
    : state (keyboardState)
{
    prepare();
    state.addListener (this);
    startTimerHz (ticksPerSecond);
}

KeyboardBridge::~KeyboardBridge()
{
    stopTimer();
    state.removeListener (this);
}

void KeyboardBridge::prepare()
{
    merged.ensureSize ((size_t) mergedCapacityBytes);
}

//==============================================================================
void KeyboardBridge::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    if (bridgeShowingHostNotes == this || midiChannel < 1 || midiChannel > channels
        || ! juce::isPositiveAndBelow (midiNoteNumber, notesPerChannel))
        return;

    const auto channelBit = (juce::uint16) (1 << (midiChannel - 1));
    const auto retrigger = (queuedNoteOns[(size_t) midiNoteNumber] & channelBit) != 0;
    userKeys[(size_t) midiNoteNumber] |= channelBit;

    // A new note needs its own place and one for its note-off, beside the places kept
    // for the note-offs of the notes already queued; a repeated note-on needs one.
    if (fifo.getFreeSpace() < notesAwaitingOff + (retrigger ? 1 : 2))
        return;

    push (juce::MidiMessage::noteOn (midiChannel, midiNoteNumber, velocity));

    if (! retrigger)
    {
        queuedNoteOns[(size_t) midiNoteNumber] |= channelBit;
        ++notesAwaitingOff;
    }
}

void KeyboardBridge::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float)
{
    if (bridgeShowingHostNotes == this || midiChannel < 1 || midiChannel > channels
        || ! juce::isPositiveAndBelow (midiNoteNumber, notesPerChannel))
        return;

    const auto channelBit = (juce::uint16) (1 << (midiChannel - 1));
    userKeys[(size_t) midiNoteNumber] &= (juce::uint16) ~channelBit;

    // The user's release darkened the key; if the host still holds the note, the next
    // look lights it again.
    const auto hostBit = (midiChannel - 1) * notesPerChannel + midiNoteNumber;
    shownHostNotes[(size_t) (hostBit / bitsPerWord)] &= ~(std::uint64_t { 1 } << (hostBit % bitsPerWord));

    // A note-on that found the queue full never reached the synthesiser: nothing to stop.
    if ((queuedNoteOns[(size_t) midiNoteNumber] & channelBit) == 0)
        return;

    // The place was kept when the note-on went in. The framework's keyboard sends its
    // note-offs with velocity 0, whatever the key reports.
    const auto pushed = push (juce::MidiMessage::noteOff (midiChannel, midiNoteNumber));
    jassert (pushed);
    juce::ignoreUnused (pushed);

    queuedNoteOns[(size_t) midiNoteNumber] &= (juce::uint16) ~channelBit;
    --notesAwaitingOff;
}

bool KeyboardBridge::push (const juce::MidiMessage& message)
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 + size2 < 1)
        return false;

    auto& event = events[(size_t) (size1 > 0 ? start1 : start2)];
    event.timeMs = juce::Time::getMillisecondCounter();
    std::copy (message.getRawData(), message.getRawData() + 3, event.bytes);
    fifo.finishedWrite (1);
    return true;
}

//==============================================================================
const juce::MidiBuffer& KeyboardBridge::merge (const juce::MidiBuffer& hostMidi, int numSamples) noexcept
{
    for (const auto metadata : hostMidi)
        recordHostEvent (metadata.data, metadata.numBytes);

    // A block without samples has no position for the keyboard's events: they wait.
    if (numSamples <= 0)
        return hostMidi;

    int start1, size1, start2, size2;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    const auto waiting = size1 + size2;

    if (waiting == 0 || hostMidi.data.size() + waiting * bytesPerNoteEvent > mergedCapacityBytes)
        return hostMidi;

    const auto forEachWaiting = [&] (auto&& call)
    {
        for (int i = 0; i < size1; ++i)
            call (events[(size_t) (start1 + i)]);

        for (int i = 0; i < size2; ++i)
            call (events[(size_t) (start2 + i)]);
    };

    const auto newestMs = events[(size_t) (size2 > 0 ? start2 + size2 - 1 : start1 + size1 - 1)].timeMs;
    const auto isKept = [newestMs] (const KeyboardEvent& event)
    {
        return isNoteOff (event.bytes) || newestMs - event.timeMs <= staleNoteOnMs;
    };

    // The framework's placement: the kept events spread over the block in proportion to
    // the time between them, the first at sample 0.
    bool anyKept = false;
    juce::uint32 firstMs = newestMs;

    forEachWaiting ([&] (const KeyboardEvent& event)
    {
        if (! anyKept && isKept (event))
        {
            firstMs = event.timeMs;
            anyKept = true;
        }
    });

    const auto samplesPerMs = numSamples / (double) (newestMs - firstMs + 1);
    merged.clear();
    merged.addEvents (hostMidi, 0, -1, 0);

    forEachWaiting ([&] (const KeyboardEvent& event)
    {
        if (! isKept (event))
            return;

        const auto position = juce::jlimit (0, numSamples - 1, juce::roundToInt ((event.timeMs - firstMs) * samplesPerMs));
        merged.addEvent (event.bytes, 3, position);
    });

    fifo.finishedRead (waiting);
    return merged;
}

void KeyboardBridge::recordHostEvent (const juce::uint8* data, int numBytes) noexcept
{
    // The same events the keyboard state follows: note-on (velocity 0 is a note-off),
    // note-off, and "all notes off" (controller 123) for one channel.
    if (numBytes < 3 || data[1] >= notesPerChannel)
        return;

    const auto channelIndex = data[0] & 0x0f;

    switch (data[0] & 0xf0)
    {
        case 0x90: setHostNote (channelIndex, data[1], data[2] != 0); break;
        case 0x80: setHostNote (channelIndex, data[1], false); break;
        case 0xb0:
            if (data[1] == 123)
                for (int word = 0; word < notesPerChannel / bitsPerWord; ++word)
                    hostNotes[(size_t) (channelIndex * notesPerChannel / bitsPerWord + word)].store (0, std::memory_order_relaxed);
            break;
        default: break;
    }
}

void KeyboardBridge::setHostNote (int channelIndex, int note, bool isOn) noexcept
{
    const auto bit = channelIndex * notesPerChannel + note;
    auto& word = hostNotes[(size_t) (bit / bitsPerWord)];
    const auto mask = std::uint64_t { 1 } << (bit % bitsPerWord);

    if (isOn)
        word.fetch_or (mask, std::memory_order_relaxed);
    else
        word.fetch_and (~mask, std::memory_order_relaxed);
}

//==============================================================================
void KeyboardBridge::showHostNotes()
{
    hostNoteChanges.clear();

    for (size_t word = 0; word < hostNotes.size(); ++word)
    {
        const auto held = hostNotes[word].load (std::memory_order_relaxed);
        const auto changed = held ^ shownHostNotes[word];
        shownHostNotes[word] = held;

        for (int b = 0; changed != 0 && b < bitsPerWord; ++b)
        {
            if (((changed >> b) & 1) == 0)
                continue;

            const auto bit = (int) word * bitsPerWord + b;
            const auto channel = bit / notesPerChannel + 1;
            const auto note = bit % notesPerChannel;

            if (((held >> b) & 1) != 0)
                hostNoteChanges.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 127), 0);
            else if ((userKeys[(size_t) note] & (1 << (channel - 1))) == 0) // a key the user holds stays down
                hostNoteChanges.addEvent (juce::MidiMessage::noteOff (channel, note), 0);
        }
    }

    if (hostNoteChanges.isEmpty())
        return;

    // Under the state's own lock; no events of the state's are injected (there are none to
    // inject: the bridge takes the keyboard's notes as they are played).
    bridgeShowingHostNotes = this;
    state.processNextMidiBuffer (hostNoteChanges, 0, 1, false);
    bridgeShowingHostNotes = nullptr;
}

void KeyboardBridge::timerCallback()
{
    showHostNotes();
}
