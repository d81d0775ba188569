#pragma once

#include "processor/FrameTimedMidiQueue.h"
#include "processor/LiveMidiInput.h"
#include "standalone/JackLibrary.h"

#include <juce_core/juce_core.h>

#include <atomic>

/** The Standalone's JACK MIDI input: a JACK client of its own ("Gloam2-MIDI", port "in"),
    since the framework's JACK audio device registers audio ports only and keeps its
    client to itself. It is open while the app plays through JACK.

    JACK runs this client's process callback once a period; it stamps each event with
    its frame on the server's clock (the period's first frame, jack_last_frame_time,
    plus the event's offset) and queues it (FrameTimedMidiQueue). The processor's block
    call, on the framework's JACK audio thread, merges the queue at the same clock's
    frames: every note plays exactly one period after it was played, at its own place in
    the block, whichever of the two clients JACK ran first.

    The audio thread reads the clock through this client. close() makes sure that no
    block is reading it before the client goes: the block marks itself inside merge()
    and close() waits for it to leave (a few microseconds at most). */
class JackMidiInput : public LiveMidiInput
{
public:
    JackMidiInput() = default;
    ~JackMidiInput() override;

    /** Message thread: opens the client, registers the port, starts it and connects the
        system's MIDI sources (physical ports, such as a controller keyboard) to it.
        Returns an empty string, or what went wrong. */
    juce::String open();

    /** Message thread: stops and closes the client; notes it held are released. */
    void close();

    bool isOpen() const noexcept { return client != nullptr; }

    /** True once the server has shut the open client down (the server stopped or was
        killed); close() then tidies up. Any thread. */
    bool hasServerGone() const noexcept { return serverGone.load(); }

    /** The port's full name, such as "Gloam2-MIDI:in" (JACK may number the client when
        the name is taken). Message thread, while open. */
    juce::String getPortName() const;

    const juce::MidiBuffer& merge (const juce::MidiBuffer& hostMidi, int numSamples) noexcept override;

    /** How long a note-on may wait for a block before it is dropped, in seconds (see
        FrameTimedMidiQueue). */
    static constexpr double staleSeconds = 0.5;

private:
    static int processCallback (jack_nframes_t numFrames, void* self);
    static void shutdownCallback (void* self);
    void process (jack_nframes_t numFrames) noexcept;

    const JackLibrary* jack = nullptr;
    jack_client_t* client = nullptr; // message thread
    jack_port_t* port = nullptr;

    FrameTimedMidiQueue queue;

    // Written by the MIDI thread, read by the audio thread.
    std::atomic<jack_nframes_t> periodFrames { 0 };
    std::atomic<jack_nframes_t> staleFrames { 24000 };
    // The MIDI thread's last period start, for the notes released on close (MIDI thread,
    // then the message thread once the client has stopped).
    jack_nframes_t lastPeriodStart = 0;

    // The client whose clock the audio thread reads, and whether a block is reading it.
    // Both sequentially consistent: see close().
    std::atomic<jack_client_t*> clockClient { nullptr };
    std::atomic<bool> blockReadingClock { false };
    std::atomic<bool> serverGone { false };

    // Audio thread: where the current block starts within the server's period. The
    // processor's blocks are the device's periods, but nothing depends on it.
    jack_nframes_t blockPeriodStart = 0;
    jack_nframes_t framesIntoPeriod = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackMidiInput)
};
