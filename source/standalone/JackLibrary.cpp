/*
 * Looks up the JACK client functions by name at run time and keeps them in one table for the whole
 * process. get() fills the table on its first call and gives nullptr unless every lookup
 * succeeded, so a caller tests one pointer and can then call any member. isServerRunning() goes
 * through the same table to open and close a short-lived client.
 */
#include "standalone/JackLibrary.h"

#include <dlfcn.h>

namespace
{
    void ignoreMessage (const char*) {}

    // The cast takes its type from the member passed in, so name must be the function that member
    // was declared from: a mismatch would compile.
    template <typename Function>
    bool find (void* handle, const char* name, Function& function)
    {
        function = reinterpret_cast<Function> (dlsym (handle, name));
        return function != nullptr;
    }

    // The library stays open after this returns, because the pointers in the table are valid only
    // while it is loaded.
    JackLibrary load()
    {
        // The names the framework's JACK audio opens, in its order: both then share the
        // one library that the process loads.
        void* handle = dlopen ("libjack.so.0", RTLD_LAZY);

        if (handle == nullptr)
            handle = dlopen ("libjack.so", RTLD_LAZY);

        JackLibrary library;

        if (handle == nullptr)
            return library;

        const auto complete = find (handle, "jack_client_open", library.clientOpen)
                           && find (handle, "jack_client_close", library.clientClose)
                           && find (handle, "jack_get_client_name", library.getClientName)
                           && find (handle, "jack_activate", library.activate)
                           && find (handle, "jack_deactivate", library.deactivate)
                           && find (handle, "jack_set_process_callback", library.setProcessCallback)
                           && find (handle, "jack_on_shutdown", library.onShutdown)
                           && find (handle, "jack_port_register", library.portRegister)
                           && find (handle, "jack_port_get_buffer", library.portGetBuffer)
                           && find (handle, "jack_port_name", library.portName)
                           && find (handle, "jack_midi_get_event_count", library.midiGetEventCount)
                           && find (handle, "jack_midi_event_get", library.midiEventGet)
                           && find (handle, "jack_last_frame_time", library.lastFrameTime)
                           && find (handle, "jack_get_sample_rate", library.getSampleRate)
                           && find (handle, "jack_get_ports", library.getPorts)
                           && find (handle, "jack_connect", library.connect)
                           && find (handle, "jack_free", library.free)
                           && find (handle, "jack_set_error_function", library.setErrorFunction)
                           && find (handle, "jack_set_info_function", library.setInfoFunction);

        // An empty table, not the partly filled one: get() tests clientOpen alone, which is
        // already set when, say, only jack_midi_event_get is missing.
        if (! complete)
            return {};

        library.setErrorFunction (ignoreMessage);
        library.setInfoFunction (ignoreMessage);
        return library;
    }
}

const JackLibrary* JackLibrary::get()
{
    // Initialised once, even when threads call together. A failed load is kept too, so a library
    // installed later is found only after a restart.
    static const JackLibrary library = load();
    return library.clientOpen != nullptr ? &library : nullptr;
}

bool JackLibrary::isServerRunning()
{
    const auto* jack = get();

    if (jack == nullptr)
        return false;

    jack_status_t status {};
    auto* client = jack->clientOpen ("Gloam2-probe", JackNoStartServer, &status);

    if (client == nullptr)
        return false;

    jack->clientClose (client);
    return true;
}
