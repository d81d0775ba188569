#include "standalone/JackMidiInput.h"

#include <thread>

JackMidiInput::~JackMidiInput()
{
    close();
}

juce::String JackMidiInput::open()
{
    if (client != nullptr)
        return {};

    jack = JackLibrary::get();

    if (jack == nullptr)
        return "the JACK library (libjack.so.0) is not installed";

    jack_status_t status {};
    auto* opened = jack->clientOpen ("Gloam2-MIDI", JackNoStartServer, &status);

    if (opened == nullptr)
        return "no JACK server is running";

    auto* registered = jack->portRegister (opened, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);

    if (registered == nullptr)
    {
        jack->clientClose (opened);
        return "JACK refused the MIDI port";
    }

    client = opened;
    port = registered;
    serverGone.store (false);
    periodFrames.store (0);
    staleFrames.store ((jack_nframes_t) juce::jmax (1.0, jack->getSampleRate (client) * staleSeconds));
    jack->setProcessCallback (client, processCallback, this);
    jack->onShutdown (client, shutdownCallback, this);

    if (jack->activate (client) != 0)
    {
        jack->clientClose (client);
        client = nullptr;
        port = nullptr;
        return "JACK did not start the MIDI client";
    }

    blockReadingClock.store (false);
    clockClient.store (client);

    // A controller keyboard the server knows of plays at once, as the audio outputs are
    // connected to the system's at once.
    if (auto** sources = jack->getPorts (client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput))
    {
        for (auto** source = sources; *source != nullptr; ++source)
            jack->connect (client, *source, jack->portName (port));

        jack->free (sources);
    }

    return {};
}

void JackMidiInput::close()
{
    if (client == nullptr)
        return;

    // No block may read the clock of a closed client: from here on none starts to, and
    // one that has started is waited for. (Sequentially consistent: a block that marked
    // itself after this wait's last look sees the pointer cleared.)
    clockClient.store (nullptr);

    while (blockReadingClock.load())
        std::this_thread::yield();

    // A client that the server shut down has no process thread left to stop.
    if (! serverGone.load())
        jack->deactivate (client);

    // The client's thread has ended: this thread now puts the releases of the notes it
    // left held into the queue, which the next block plays at its start.
    queue.releaseHeldNotes (lastPeriodStart + periodFrames.load());

    jack->clientClose (client);
    client = nullptr;
    port = nullptr;
}

juce::String JackMidiInput::getPortName() const
{
    return port != nullptr ? juce::String::fromUTF8 (jack->portName (port)) : juce::String();
}

//==============================================================================
int JackMidiInput::processCallback (jack_nframes_t numFrames, void* self)
{
    static_cast<JackMidiInput*> (self)->process (numFrames);
    return 0;
}

void JackMidiInput::shutdownCallback (void* self)
{
    auto& input = *static_cast<JackMidiInput*> (self);
    input.clockClient.store (nullptr);
    input.serverGone.store (true);
}

void JackMidiInput::process (jack_nframes_t numFrames) noexcept
{
    periodFrames.store (numFrames, std::memory_order_relaxed);
    const auto periodStart = jack->lastFrameTime (client);
    lastPeriodStart = periodStart;

    auto* buffer = jack->portGetBuffer (port, numFrames);

    if (buffer == nullptr)
        return;

    const auto count = jack->midiGetEventCount (buffer);

    for (jack_nframes_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};

        if (jack->midiEventGet (&event, buffer, i) == 0)
            queue.push (periodStart + event.time, event.buffer, (int) event.size);
    }
}

const juce::MidiBuffer& JackMidiInput::merge (const juce::MidiBuffer& hostMidi, int numSamples) noexcept
{
    blockReadingClock.store (true);
    auto* clock = clockClient.load();

    if (clock == nullptr)
    {
        blockReadingClock.store (false);
        return queue.merge (hostMidi, 0, numSamples, false, 0, 0);
    }

    const auto periodStart = jack->lastFrameTime (clock);
    blockReadingClock.store (false);

    if (periodStart != blockPeriodStart)
    {
        blockPeriodStart = periodStart;
        framesIntoPeriod = 0;
    }

    const auto blockStart = periodStart + framesIntoPeriod;
    framesIntoPeriod += (jack_nframes_t) juce::jmax (0, numSamples);

    return queue.merge (hostMidi, blockStart, numSamples, true, periodFrames.load (std::memory_order_relaxed),
                        staleFrames.load (std::memory_order_relaxed));
}
