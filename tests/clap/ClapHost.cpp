/*
 * Drives a CLAP plug-in from test code. A Module opens the shared library and yields its factory,
 * a Plugin uses that factory to make one instance bound to a Host, and render feeds the instance
 * timed events block by block and collects its audio. The plug-in calls back through tables of
 * plain C functions, which find their C++ object again through host_data or ctx. These callbacks
 * check the calling thread, then count or store the request, and pump later serves the pending
 * ones on the main thread. The Host's mutex guards its lists, while counters and pending flags are
 * atomic. A Plugin must go before its Host and its Module, because its destructor uses both.
 */
#include "ClapHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace ClapHost
{
    namespace
    {
        // A depth rather than a flag, so nested AudioThread objects on one thread work: 0, 1, 2,
        // then back to 1, which still counts as audio. Each thread has its own count, starting at
        // 0.
        thread_local int audioThreadDepth = 0;

        // Relies on host_data being set by the Host constructor; a Host cannot be copied, so the
        // stored address keeps matching the object. The cast also gives callbacks a mutable Host
        // although CLAP passes a const clap_host.
        Host& hostOf (const clap_host* host) { return *static_cast<Host*> (host->host_data); }

        // The wording completes the sentence that check builds, after "it may be called on".
        const char* nameOf (Host::Rule rule)
        {
            switch (rule)
            {
                case Host::Rule::mainThread:  return "the main thread only";
                case Host::Rule::audioThread: return "the audio thread only";
                case Host::Rule::notAudio:    return "any thread but the audio thread";
                case Host::Rule::anyThread:   return "any thread";
            }

            return "?";
        }

        using Rule = Host::Rule;
    }

    //==============================================================================
    Module::Module (const std::string& path)
    {
        // RTLD_NOW resolves every symbol at load, so a missing one fails here and not in the
        // middle of a test. RTLD_LOCAL keeps the module's symbols from satisfying libraries loaded
        // later.
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            // dlerror describes the latest failure and clears it, so it has to be read before
            // another dl call.
            error = dlerror();
            return;
        }

        // The exported symbol is a structure, not a function, so dlsym gives the address of the
        // table itself.
        const auto* found = static_cast<const clap_plugin_entry*> (dlsym (handle, "clap_entry"));

        // The order matters: the version is checked before anything in the table is called, and
        // entry is set only once init has succeeded. The destructor takes a non-null entry to mean
        // that a deinit is owed.
        if (found == nullptr)
            error = "the module exports no clap_entry";
        else if (! clap_version_is_compatible (found->clap_version))
            error = "the module's CLAP version is not one this host knows";
        else if (! found->init (path.c_str()))
            error = "clap_entry.init failed";
        else
            entry = found;

        if (entry != nullptr)
        {
            // If there is no factory, entry stays set, so the successful init is still paired with
            // a deinit.
            factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));

            if (factory == nullptr)
                error = "the module has no plug-in factory";
        }
    }

    Module::~Module()
    {
        // deinit is code inside the module, so it has to run before dlclose can unmap it. The
        // handle is closed even when init failed and entry is null.
        if (entry != nullptr)
            entry->deinit();

        if (handle != nullptr)
            dlclose (handle);
    }

    // Must be destroyed on the thread that made it, since both ends change that thread's own
    // counter.
    AudioThread::AudioThread() { ++audioThreadDepth; }
    AudioThread::~AudioThread() { --audioThreadDepth; }

    // The join makes it sound to capture work by reference, and makes everything work wrote
    // visible to the caller afterwards. An exception that escapes work ends the program, as in any
    // std::thread.
    void onAudioThread (const std::function<void()>& work)
    {
        // The marker is made inside the new thread's function; made outside, it would mark the
        // calling thread instead.
        std::thread thread ([&work] { const AudioThread audio; work(); });
        thread.join();
    }

    //==============================================================================
    Host::Host()
        : mainThread (std::this_thread::get_id())
    {
        // The callbacks below are lambdas without captures, which convert to the C function
        // pointers CLAP wants; that is why they take the Host from their argument.
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "Gloam2 test host";
        host.vendor = "Brennow";
        host.url = "";
        host.version = "1";
        host.get_extension = [] (const clap_host* h, const char* id) { return hostOf (h).extension (id); };
        // Restart and process requests are only counted; nothing here acts on them.
        host.request_restart = [] (const clap_host* h) { hostOf (h).check (Rule::anyThread, "request_restart"); ++hostOf (h).restartRequests; };
        host.request_process = [] (const clap_host* h) { hostOf (h).check (Rule::anyThread, "request_process"); ++hostOf (h).processRequests; };
        host.request_callback = [] (const clap_host* h)
        {
            auto& self = hostOf (h);
            self.check (Rule::anyThread, "request_callback");
            ++self.callbackRequests;
            // The counter is a lasting record for tests, while this flag is consumed by pump.
            // Several requests before one pump lead to a single on_main_thread call.
            self.callbackPending = true;
        };
    }

    // The host extensions, each function checked against the thread its header names.
    // Defined in a member function, so that they reach the host's private records.
    const void* Host::extension (const char* id) const
    {
        // The tables are static, so the pointers handed out stay valid and all Hosts share them;
        // each function works on the Host it is given. They are filled by position, so the
        // functions must stand in the order of the CLAP structure's fields.
        static const clap_host_thread_check threadCheck {
            [] (const clap_host* h) { return hostOf (h).isMainThread(); },
            [] (const clap_host*) { return Host::isAudioThread(); },
        };

        static const clap_host_log log {
            [] (const clap_host* h, clap_log_severity severity, const char* message)
            {
                auto& self = hostOf (h);
                self.check (Rule::anyThread, "log.log");
                // Taken after check, never before: check locks the same non-recursive mutex when
                // it records a violation, and would deadlock.
                const std::lock_guard<std::mutex> guard (self.lock);
                // The text is copied into a string of the Host's own, with a null message kept as
                // an empty one.
                self.log.push_back ({ severity, message != nullptr ? message : "" });
            },
        };

        static const clap_host_params params {
            [] (const clap_host* h, clap_param_rescan_flags) { hostOf (h).check (Rule::mainThread, "params.rescan"); ++hostOf (h).paramRescans; },
            [] (const clap_host* h, clap_id, clap_param_clear_flags) { hostOf (h).check (Rule::mainThread, "params.clear"); },
            [] (const clap_host* h)
            {
                auto& self = hostOf (h);
                self.check (Rule::notAudio, "params.request_flush");
                ++self.flushRequests;
                // Stays set while the instance is active; pump serves it once the instance is
                // inactive.
                self.flushPending = true;
            },
        };

        static const clap_host_state state {
            [] (const clap_host* h) { hostOf (h).check (Rule::mainThread, "state.mark_dirty"); ++hostOf (h).stateDirtyMarks; },
        };

        static const clap_host_latency latency {
            [] (const clap_host* h) { hostOf (h).check (Rule::mainThread, "latency.changed"); ++hostOf (h).latencyChanges; },
        };

        // The one table here whose function demands the audio thread.
        static const clap_host_tail tail {
            [] (const clap_host* h) { hostOf (h).check (Rule::audioThread, "tail.changed"); ++hostOf (h).tailChanges; },
        };

        static const clap_host_voice_info voiceInfo {
            [] (const clap_host* h) { hostOf (h).check (Rule::mainThread, "voice_info.changed"); ++hostOf (h).voiceInfoChanges; },
        };

        static const clap_host_note_ports notePorts {
            [] (const clap_host* h) -> uint32_t
            {
                hostOf (h).check (Rule::mainThread, "note_ports.supported_dialects");
                return CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
            },
            [] (const clap_host* h, uint32_t) { hostOf (h).check (Rule::mainThread, "note_ports.rescan"); ++hostOf (h).notePortRescans; },
        };

        // Every rescan flag is reported as supported, whatever its value.
        static const clap_host_audio_ports audioPorts {
            [] (const clap_host* h, uint32_t) { hostOf (h).check (Rule::mainThread, "audio_ports.is_rescan_flag_supported"); return true; },
            [] (const clap_host* h, uint32_t) { hostOf (h).check (Rule::mainThread, "audio_ports.rescan"); ++hostOf (h).audioPortRescans; },
        };

        static const clap_host_gui gui {
            [] (const clap_host* h) { hostOf (h).check (Rule::anyThread, "gui.resize_hints_changed"); },
            [] (const clap_host* h, uint32_t width, uint32_t height)
            {
                auto& self = hostOf (h);
                self.check (Rule::anyThread, "gui.request_resize");
                // The wanted size is recorded and accepted, but no window is resized.
                self.requestedWidth = width;
                self.requestedHeight = height;
                ++self.resizeRequests;
                return true;
            },
            [] (const clap_host* h) { hostOf (h).check (Rule::anyThread, "gui.request_show"); return true; },
            [] (const clap_host* h) { hostOf (h).check (Rule::anyThread, "gui.request_hide"); return true; },
            [] (const clap_host* h, bool) { hostOf (h).check (Rule::anyThread, "gui.closed"); },
        };

        static const clap_host_timer_support timerSupport {
            [] (const clap_host* h, uint32_t periodMs, clap_id* timerId)
            {
                auto& self = hostOf (h);
                self.check (Rule::mainThread, "timer_support.register_timer");
                // As with the log, the thread check has to come before the lock.
                const std::lock_guard<std::mutex> guard (self.lock);
                *timerId = self.nextTimerId++;
                // IDs count up from 1 and are not given out again after unregistering. The period
                // is only kept for tests to read; pump does not time by it.
                self.registeredTimers.push_back ({ *timerId, periodMs });
                return true;
            },
            [] (const clap_host* h, clap_id timerId)
            {
                auto& self = hostOf (h);
                self.check (Rule::mainThread, "timer_support.unregister_timer");
                const std::lock_guard<std::mutex> guard (self.lock);
                const auto before = self.registeredTimers.size();
                self.registeredTimers.erase (std::remove_if (self.registeredTimers.begin(), self.registeredTimers.end(),
                                                             [timerId] (const Timer& t) { return t.id == timerId; }),
                                             self.registeredTimers.end());
                // The list shrinks only if the ID was registered, so an unknown ID gives false.
                return self.registeredTimers.size() < before;
            },
        };

        const std::pair<const char*, const void*> extensions[] {
            { CLAP_EXT_THREAD_CHECK, &threadCheck }, { CLAP_EXT_LOG, &log }, { CLAP_EXT_PARAMS, &params },
            { CLAP_EXT_STATE, &state }, { CLAP_EXT_LATENCY, &latency }, { CLAP_EXT_TAIL, &tail },
            { CLAP_EXT_VOICE_INFO, &voiceInfo }, { CLAP_EXT_NOTE_PORTS, &notePorts }, { CLAP_EXT_AUDIO_PORTS, &audioPorts },
            { CLAP_EXT_GUI, &gui }, { CLAP_EXT_TIMER_SUPPORT, &timerSupport },
        };

        // IDs are compared as text, because the plug-in's copy of a constant has another address
        // than the host's. A null or unknown ID falls through to nullptr, which tells the plug-in
        // the extension is not offered.
        for (const auto& [name, table] : extensions)
            if (id != nullptr && std::strcmp (id, name) == 0)
                return table;

        return nullptr;
    }

    bool Host::isMainThread() const { return std::this_thread::get_id() == mainThread; }
    // Independent of isMainThread: if the thread that made the Host holds an AudioThread, both
    // answer true.
    bool Host::isAudioThread() { return audioThreadDepth > 0; }

    // Must not be called with lock held. A thread that is both main and audio passes mainThread
    // and audioThread but fails notAudio, and the message then names it "audio".
    void Host::check (Rule rule, const char* function)
    {
        const auto main = isMainThread(), audio = isAudioThread();
        const auto allowed = rule == Rule::anyThread || (rule == Rule::mainThread && main)
                          || (rule == Rule::audioThread && audio) || (rule == Rule::notAudio && ! audio);

        // Permitted calls leave before the mutex, so a well-behaved audio thread does not wait for
        // it here.
        if (allowed)
            return;

        const std::lock_guard<std::mutex> guard (lock);
        // For example, check (Rule::audioThread, "tail.changed") on the main thread records
        // "tail.changed was called on the main thread; it may be called on the audio thread only".
        violations.push_back (std::string (function) + " was called on the " + (audio ? "audio" : main ? "main" : "another")
                              + " thread; it may be called on " + nameOf (rule));
    }

    std::vector<std::string> Host::threadViolations() const
    {
        // The copy is made before the guard is released, so the caller can go through it while
        // other threads add entries.
        const std::lock_guard<std::mutex> guard (lock);
        return violations;
    }

    void Host::clearThreadViolations()
    {
        const std::lock_guard<std::mutex> guard (lock);
        violations.clear();
    }

    std::vector<Host::LogEntry> Host::logged() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return log;
    }

    std::vector<clap_event_param_value> Host::flushedValues() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return flushed;
    }

    std::vector<Host::Timer> Host::timers() const
    {
        // pump depends on getting a copy: on_timer may register or unregister timers, which
        // changes the list and takes this lock.
        const std::lock_guard<std::mutex> guard (lock);
        return registeredTimers;
    }

    void Host::flushParameters()
    {
        const auto* extension = plugin != nullptr ? static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS)) : nullptr;

        if (extension == nullptr)
            return;

        // An empty input list makes this flush one-way: nothing is set, and only what the plug-in
        // has to report is collected.
        const InputEvents none;
        OutputEvents out;
        extension->flush (plugin, none.clap(), out.clap());

        // Locked only after flush has returned, because the plug-in may log or register something
        // during it, and those callbacks take the same mutex.
        const std::lock_guard<std::mutex> guard (lock);
        flushed.insert (flushed.end(), out.values.begin(), out.values.end());
    }

    void Host::pump (int milliseconds)
    {
        check (Rule::mainThread, "the host's event loop");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        // The test comes last, so pump (0) still makes exactly one pass.
        do
        {
            // The flag is cleared before the call, so a request made during on_main_thread is kept
            // for a later pass and not wiped out.
            if (plugin != nullptr && callbackPending.exchange (false))
                plugin->on_main_thread (plugin);

            // The order of the conditions matters: exchange comes last, so a request is not
            // consumed while the instance is active.
            if (plugin != nullptr && ! pluginActive && flushPending.exchange (false))
                flushParameters();

            const auto* support = plugin != nullptr ? static_cast<const clap_plugin_timer_support*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT)) : nullptr;

            // Each registered timer is called once per pass, whatever its period.
            for (const auto& timer : timers())
                if (support != nullptr)
                    support->on_timer (plugin, timer.id);

            // The pause keeps a longer pump from spinning, and it can overrun the end slightly.
            // With 0 milliseconds it is skipped.
            if (milliseconds > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        while (std::chrono::steady_clock::now() < end);
    }

    //==============================================================================
    InputEvents::InputEvents (size_t capacity)
    {
        // This reservation is also the limit that add enforces.
        events.reserve (capacity);
        // The list points back at this object, which therefore has to stay in place while a
        // plug-in reads the list.
        list.ctx = this;
        list.size = [] (const clap_input_events* l) { return (uint32_t) static_cast<const InputEvents*> (l->ctx)->events.size(); };
        list.get = [] (const clap_input_events* l, uint32_t index) -> const clap_event_header*
        {
            const auto& events = static_cast<const InputEvents*> (l->ctx)->events;
            // Each CLAP event structure begins with its header, so the header's address is also
            // the address of the whole event. An index past the end gives null.
            return index < events.size() ? &events[index].header : nullptr;
        };
    }

    // An event that finds no room is dropped without notice; size() shows whether it went in. As
    // the vector does not grow here, pointers given out by list.get remain valid until clear.
    void InputEvents::add (const Event& event)
    {
        if (events.size() < events.capacity())
            events.push_back (event);
    }

    void InputEvents::noteOn (uint32_t time, int16_t key, double velocity, int16_t channel)
    {
        Event event {};
        // After the header come the note ID, -1 for unspecified, and port 0.
        event.note = { { sizeof (clap_event_note), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0 }, -1, 0, channel, key, velocity };
        add (event);
    }

    void InputEvents::noteOff (uint32_t time, int16_t key, double velocity, int16_t channel)
    {
        Event event {};
        event.note = { { sizeof (clap_event_note), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_OFF, 0 }, -1, 0, channel, key, velocity };
        add (event);
    }

    void InputEvents::note (const clap_event_note& note)
    {
        Event event {};
        // The header is taken unchanged, so a caller can send an event with a foreign space or
        // wildcard fields.
        event.note = note;
        add (event);
    }

    void InputEvents::midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2)
    {
        Event event {};
        event.midi = { { sizeof (clap_event_midi), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 }, 0, { status, data1, data2 } };
        add (event);
    }

    void InputEvents::paramValue (uint32_t time, clap_id id, double value, void* cookie)
    {
        Event event {};
        // The four -1 values are note ID, port, channel and key: the value applies to the whole
        // parameter, not to a single note.
        event.param = { { sizeof (clap_event_param_value), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 },
                        id, cookie, -1, -1, -1, -1, value };
        add (event);
    }

    OutputEvents::OutputEvents (size_t maximum)
        : capacity (maximum)
    {
        values.reserve (capacity);
        list.ctx = this;
        list.try_push = [] (const clap_output_events* l, const clap_event_header* event)
        {
            auto& self = *static_cast<OutputEvents*> (l->ctx);

            // Other events are counted and accepted, so the plug-in does not take them for a full
            // queue. clear() leaves this count alone.
            if (event->space_id != CLAP_CORE_EVENT_SPACE_ID
                || (event->type != CLAP_EVENT_PARAM_VALUE && event->type != CLAP_EVENT_PARAM_GESTURE_BEGIN
                    && event->type != CLAP_EVENT_PARAM_GESTURE_END))
            {
                ++self.otherEvents;
                return true;
            }

            // Refusing at the limit also keeps push_back within the reserved room, so the audio
            // thread does not allocate here.
            if (self.values.size() >= self.capacity)
                return false;

            clap_event_param_value value {};

            // The type decides which structure lies behind the header. A gesture is stored in the
            // shape of a value event: it keeps its own header, and so its type, with its parameter
            // ID and value 0.
            if (event->type == CLAP_EVENT_PARAM_VALUE)
                value = *reinterpret_cast<const clap_event_param_value*> (event);
            else
                value = { *event, reinterpret_cast<const clap_event_param_gesture*> (event)->param_id, nullptr, -1, -1, -1, -1, 0.0 };

            self.values.push_back (value);
            return true;
        };
    }

    //==============================================================================
    Plugin::Plugin (const Module& module, Host& owner, const char* pluginId)
        : host (owner)
    {
        // Leaves every pointer null, so a test can detect the failure by looking at plugin.
        if (module.factory == nullptr)
            return;

        // Without an ID, the factory's first plug-in is taken; an empty factory leaves the ID null
        // and nothing is created.
        if (pluginId == nullptr && module.factory->get_plugin_count (module.factory) > 0)
            pluginId = module.factory->get_plugin_descriptor (module.factory, 0)->id;

        plugin = pluginId != nullptr ? module.factory->create_plugin (module.factory, host.clap(), pluginId) : nullptr;

        if (plugin == nullptr)
            return;

        if (! plugin->init (plugin))
        {
            // An instance whose init failed still has to be destroyed; the pointer is then cleared
            // so that the destructor does not do it again.
            plugin->destroy (plugin);
            plugin = nullptr;
            return;
        }

        // Set only after init, so pump never serves a half-made instance. Requests made during
        // init stay pending for the first pump after it.
        host.plugin = plugin;
        const auto get = [this] (const char* id) { return plugin->get_extension (plugin, id); };
        // Extensions are asked for once init has succeeded; each pointer stays null if the plug-in
        // does not offer it, and the methods below that use one expect it to be there.
        params = static_cast<const clap_plugin_params*> (get (CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state*> (get (CLAP_EXT_STATE));
        gui = static_cast<const clap_plugin_gui*> (get (CLAP_EXT_GUI));
        notePorts = static_cast<const clap_plugin_note_ports*> (get (CLAP_EXT_NOTE_PORTS));
        audioPorts = static_cast<const clap_plugin_audio_ports*> (get (CLAP_EXT_AUDIO_PORTS));
        voiceInfo = static_cast<const clap_plugin_voice_info*> (get (CLAP_EXT_VOICE_INFO));
        tail = static_cast<const clap_plugin_tail*> (get (CLAP_EXT_TAIL));
    }

    Plugin::~Plugin()
    {
        if (plugin == nullptr)
            return;

        // CLAP requires an instance to be inactive before it is destroyed.
        deactivate();
        plugin->destroy (plugin);
        host.plugin = nullptr;
    }

    bool Plugin::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
    {
        // If a second activate is refused, the earlier activation is still in force, so active
        // stays true and deactivate will still reach the plug-in.
        active = plugin->activate (plugin, sampleRate, minFrames, maxFrames) || active;
        host.pluginActive = active;
        return active;
    }

    void Plugin::deactivate()
    {
        // The test makes repeated calls harmless, which the destructor relies on after a test has
        // deactivated by itself.
        if (active)
            plugin->deactivate (plugin);

        active = false;
        host.pluginActive = false;
    }

    std::vector<clap_param_info> Plugin::parameterInfos() const
    {
        std::vector<clap_param_info> infos (params->count (plugin));

        // A failed entry keeps its place with an invalid ID, so positions still match the
        // plug-in's own indices.
        for (uint32_t i = 0; i < infos.size(); ++i)
            if (! params->get_info (plugin, i, &infos[i]))
                infos[i].id = CLAP_INVALID_ID;

        return infos;
    }

    double Plugin::value (clap_id id) const
    {
        double result = 0.0;
        // A refused ID gives NaN, which compares unequal to everything, so a test's comparison
        // fails instead of passing on a stale 0.
        return params->get_value (plugin, id, &result) ? result : std::nan ("");
    }

    std::vector<uint8_t> Plugin::saveState() const
    {
        std::vector<uint8_t> bytes;
        // Takes every write in full, whatever its size, and appends it to the vector behind ctx.
        clap_ostream stream { &bytes, [] (const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t
        {
            auto& out = *static_cast<std::vector<uint8_t>*> (s->ctx);
            out.insert (out.end(), static_cast<const uint8_t*> (buffer), static_cast<const uint8_t*> (buffer) + size);
            return (int64_t) size;
        } };

        // Bytes written before a failure are thrown away, so a partial state is not mistaken for a
        // saved one.
        if (! state->save (plugin, &stream))
            bytes.clear();

        return bytes;
    }

    bool Plugin::loadState (const std::vector<uint8_t>& bytes, size_t chunk) const
    {
        // Holds the read position between calls, since the C callback has only ctx to remember
        // anything by.
        struct Reader
        {
            const std::vector<uint8_t>& bytes;
            size_t chunk, position = 0;
        } reader { bytes, chunk };

        clap_istream stream { &reader, [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t
        {
            auto& r = *static_cast<Reader*> (s->ctx);
            // The smallest of what is asked, the chunk and what is left. With 10 bytes, a chunk of
            // 4 and requests for 8, the reads give 4, 4, 2 and then 0, the end of the stream.
            // position never passes the size, so the subtraction cannot wrap.
            const auto count = std::min ({ (size_t) size, r.chunk, r.bytes.size() - r.position });
            std::memcpy (buffer, r.bytes.data() + r.position, count);
            r.position += count;
            return (int64_t) count;
        } };

        return state->load (plugin, &stream);
    }

    //==============================================================================
    Block::Block (uint32_t maxFrames)
        : left (std::max (maxFrames, 1u)), right (std::max (maxFrames, 1u))
    {
        // The buffers hold at least one sample, so these pointers are real even for maxFrames 0.
        // They point into the vectors, which must not be resized afterwards.
        channels[0] = left.data();
        channels[1] = right.data();
        output.data32 = channels;
        output.channel_count = 2;
        call.steady_time = 0;
        // Only an output is set; the input and transport fields keep the zeros from their
        // initialiser, so the plug-in sees no audio input.
        call.audio_outputs = &output;
        call.audio_outputs_count = 1;
    }

    clap_process_status Block::process (const clap_plugin* plugin, uint32_t frames, const InputEvents& in, OutputEvents& out)
    {
        // Without clearing, a block the plug-in refuses or leaves untouched would repeat the
        // previous block's sound.
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        // frames must not exceed the maxFrames given to the constructor, as the buffers are not
        // checked against it here.
        call.frames_count = frames;
        call.in_events = in.clap();
        call.out_events = out.clap();
        const auto status = plugin->process (plugin, &call);
        // Advanced after the call, whatever its status: blocks of 512 see 0, 512, 1024.
        call.steady_time += frames;
        return status;
    }

    std::vector<float> render (Plugin& plugin, const std::vector<Scheduled>& events, uint32_t numSamples, uint32_t blockSize)
    {
        // The left channel fills the first numSamples entries and the right channel the rest; the
        // cast makes the doubling happen in size_t.
        std::vector<float> result (2 * (size_t) numSamples);
        Block block (blockSize);
        // Room for all events is enough, as each falls into at most one block; at least 1 covers
        // an empty performance.
        InputEvents in (std::max<size_t> (events.size(), 1));
        OutputEvents out;

        onAudioThread ([&]
        {
            plugin.plugin->start_processing (plugin.plugin);

            // blockSize must be above 0, or start would not advance. The last block may be
            // shorter: 1000 samples in blocks of 512 give 512 and then 488.
            for (uint32_t start = 0; start < numSamples; start += blockSize)
            {
                const auto frames = std::min (blockSize, numSamples - start);
                in.clear();
                // What the plug-in sent out in the previous block is discarded; render returns
                // audio only.
                out.clear();

                // The whole list is scanned for each block and events go in as listed, unsorted,
                // so the caller's order is what the plug-in gets. Events at or after numSamples
                // are never sent.
                for (const auto& e : events)
                {
                    if (e.sample < start || e.sample >= start + frames)
                        continue;

                    // Event times count from the block's start: sample 700 in the block starting
                    // at 512 becomes 188.
                    const auto time = e.sample - start;

                    switch (e.kind)
                    {
                        case Scheduled::Kind::noteOn:  in.noteOn (time, e.key, e.value); break;
                        case Scheduled::Kind::noteOff: in.noteOff (time, e.key, e.value); break;
                        case Scheduled::Kind::midi:    in.midi (time, e.bytes[0], e.bytes[1], e.bytes[2]); break;
                        case Scheduled::Kind::param:   in.paramValue (time, e.param, e.value); break;
                    }
                }

                // The status is not looked at; the result simply takes what is in the buffers
                // after the call.
                block.process (plugin.plugin, frames, in, out);
                std::copy (block.left.begin(), block.left.begin() + frames, result.begin() + start);
                // With 1000 samples, the right channel's block from 512 lands at 1512.
                std::copy (block.right.begin(), block.right.begin() + frames, result.begin() + numSamples + start);
            }

            // Called on the same marked thread as start_processing, since CLAP assigns both to the
            // audio thread.
            plugin.plugin->stop_processing (plugin.plugin);
        });

        return result;
    }
}
