#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

/** The few functions of the JACK client library that the Standalone's MIDI input uses,
    looked up at run time in the library that the framework's JACK audio loads too
    (libjack.so.0, from JACK 2, JACK 1 or PipeWire). Gloam2 does not link it: without
    it the app runs on ALSA alone. The headers give the types only. */
struct JackLibrary
{
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_get_client_name) getClientName = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_deactivate) deactivate = nullptr;
    decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&::jack_on_shutdown) onShutdown = nullptr;
    decltype (&::jack_port_register) portRegister = nullptr;
    decltype (&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&::jack_port_name) portName = nullptr;
    decltype (&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype (&::jack_midi_event_get) midiEventGet = nullptr;
    decltype (&::jack_last_frame_time) lastFrameTime = nullptr;
    decltype (&::jack_get_sample_rate) getSampleRate = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_connect) connect = nullptr;
    decltype (&::jack_free) free = nullptr;
    decltype (&::jack_set_error_function) setErrorFunction = nullptr;
    decltype (&::jack_set_info_function) setInfoFunction = nullptr;

    /** The library with every function above, or nullptr when there is no JACK library
        or it lacks one of them. Loaded on the first call, which also quiets the library's
        own messages on stderr (connection attempts when no server runs): the app tells
        the user what matters in its window. */
    static const JackLibrary* get();

    /** True when a JACK server answers (the one JACK_DEFAULT_SERVER names, else the
        default one). Never starts one. */
    static bool isServerRunning();
};
