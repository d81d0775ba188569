#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>

/** Carries notes between the on-screen keyboard and the audio thread, with no lock that
    both threads take.

    The keyboard state belongs to the message thread: the on-screen keyboard presses and
    releases its keys and paints from it. The framework's own merge would have the audio
    thread lock the state once per block, and the message thread holds that lock while
    the keyboard plays; the merge also placed the keyboard's notes at sample -1 in a block
    without samples, where the synthesiser skips them (a lost note-off is a stuck key). So
    the audio thread never touches the state:

    - Keyboard to audio: the bridge listens to the state and puts every note it turns on
      or off, with the time it was played, into a fixed single-producer, single-consumer
      queue. At the start of a block with samples, merge() takes them and spreads them
      over the block by their timing, as the framework did; a block without samples
      leaves them waiting. The queue keeps room for the note-off of every note-on it
      holds, so a flood of notes while the host does not process can drop note-ons but
      never a note-off.
    - Host to keyboard: merge() keeps a table of the notes the host holds, one atomic bit
      per channel and key. On the message thread the bridge's timer hands the state what
      changed since its last look, which lights or darkens the keys. Unlike a queue, the
      table cannot overflow while nobody looks (no editor open, a busy message thread):
      the keys always catch up with what the host holds.
    - The state has one bit per channel and key for both, so the bridge keeps the keys
      the user holds apart: a host's release never darkens a key the user holds (the
      state would take the user's own release for a key already up and drop it, and
      the note would sound on), and a key the user lets go while the host still holds
      its note lights again at the next look. Whatever the host does to a key, the
      user's press and release of it reach the synthesiser as a note-on and a note-off.

    The keyboard's notes are merged into a MIDI buffer of the bridge's own, reserved in
    advance, never into the host's buffer, which may have no room to grow into. */
class KeyboardBridge : private juce::MidiKeyboardState::Listener,
                       private juce::Timer
{
public:
    /** Listens to the state from now on. Message thread. */
    explicit KeyboardBridge (juce::MidiKeyboardState& keyboardState);
    ~KeyboardBridge() override;

    /** Reserves the merge buffer. Message thread, before blocks are processed. */
    void prepare();

    /** Audio thread, at the start of each block of numSamples samples: records the host's
        notes for the keyboard display and returns the MIDI the synthesiser should play.
        That is hostMidi itself while the keyboard has nothing to add; otherwise the
        bridge's own buffer with the host's events followed, at each position, by the
        keyboard's. The keyboard's events wait in the queue while blocks have no samples
        (or, should the host send more events than the reserve holds, until a block
        leaves room). Never allocates, locks or waits. */
    const juce::MidiBuffer& merge (const juce::MidiBuffer& hostMidi, int numSamples) noexcept;

    /** Message thread: shows on the keyboard state what the host turned on or off since the
        last call. The bridge's timer calls it ticksPerSecond times a second. */
    void showHostNotes();

    /** Keyboard events the queue holds at most. */
    static constexpr int queueCapacity = 512;
    /** Room kept in the merge buffer for the host's events, in bytes (about 900 notes). */
    static constexpr int hostReserveBytes = 8192;
    /** How often the host's notes reach the keyboard display. */
    static constexpr int ticksPerSecond = 30;
    /** A note-on that waited longer than this behind the newest queued event is dropped
        when a block takes the queue, as the framework drops it: after the host stopped
        processing for a while, a burst of stale notes would sound at once. Note-offs are
        always kept. */
    static constexpr juce::uint32 staleNoteOnMs = 500;

private:
    struct KeyboardEvent
    {
        juce::uint32 timeMs = 0;
        juce::uint8 bytes[3] {};
    };

    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void timerCallback() override;

    bool push (const juce::MidiMessage& message);
    void recordHostEvent (const juce::uint8* data, int numBytes) noexcept;
    void setHostNote (int channelIndex, int note, bool isOn) noexcept;

    juce::MidiKeyboardState& state;

    // Keyboard to audio. The state calls its listeners under its own lock, so the
    // producer side (push and the bookkeeping below) is serialised by it.
    juce::AbstractFifo fifo { queueCapacity + 1 };
    std::array<KeyboardEvent, queueCapacity + 1> events {};
    std::array<juce::uint16, 128> queuedNoteOns {}; // per key, the channels whose queued note-on still awaits its note-off
    int notesAwaitingOff = 0;
    juce::MidiBuffer merged;

    // Per key, the channels on which the user holds it. Written where the keys are played
    // and read by the timer: both on the message thread, the state's only thread.
    std::array<juce::uint16, 128> userKeys {};

    // Host to keyboard: bit (channel * 128 + note), written by the audio thread only.
    static constexpr int channels = 16, notesPerChannel = 128, bitsPerWord = 64;
    std::array<std::atomic<std::uint64_t>, channels * notesPerChannel / bitsPerWord> hostNotes {};
    std::array<std::uint64_t, channels * notesPerChannel / bitsPerWord> shownHostNotes {}; // message thread
    juce::MidiBuffer hostNoteChanges;                                                     // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardBridge)
};
