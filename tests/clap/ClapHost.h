#pragma once

#include <clap/clap.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** A small CLAP host for the tests, over the CLAP headers alone: it loads a .clap module,
    makes instances through its plug-in factory and processes them as a DAW does. Every
    call the plug-in makes into the host is checked against the thread that the CLAP
    headers name for it, with the host's own thread check: the main thread is the one
    that made the Host, the audio thread any thread running under AudioThread. */
namespace ClapHost
{
    /** A loaded module: dlopen, clap_entry's init and its plug-in factory; deinit and
        dlclose when it goes. */
    class Module
    {
    public:
        explicit Module (const std::string& path);
        ~Module();
        Module (const Module&) = delete;
        Module& operator= (const Module&) = delete;

        const clap_plugin_entry* entry = nullptr;
        const clap_plugin_factory* factory = nullptr;
        std::string error; // why it did not load; empty when it did

    private:
        void* handle = nullptr;
    };

    /** While one lives, the host's thread check reports its thread as the audio thread. */
    struct AudioThread
    {
        AudioThread();
        ~AudioThread();
    };

    /** Runs work on a new thread, under AudioThread, and waits for it. */
    void onAudioThread (const std::function<void()>& work);

    /** The host side of one instance: the clap_host handed to the factory, the host
        extensions and what the plug-in did with them. */
    class Host
    {
    public:
        Host();
        Host (const Host&) = delete;
        Host& operator= (const Host&) = delete;

        const clap_host* clap() const noexcept { return &host; }

        /** The main thread's idle work, as a host's event loop does it, for at least
            milliseconds: requested callbacks, the plug-in's timers and a requested
            parameter flush (only while the plug-in is not active; an active one flushes
            in its process calls). Main thread. */
        void pump (int milliseconds = 0);

        /** The instance that pump serves; set by Plugin. */
        const clap_plugin* plugin = nullptr;
        bool pluginActive = false;

        /** Host functions called on a thread their rule forbids, in words. */
        std::vector<std::string> threadViolations() const;
        void clearThreadViolations();

        struct LogEntry
        {
            clap_log_severity severity;
            std::string message;
        };
        std::vector<LogEntry> logged() const;

        /** Parameter values and gestures the plug-in sent out from flushes that pump made. */
        std::vector<clap_event_param_value> flushedValues() const;

        std::atomic<int> flushRequests { 0 }, callbackRequests { 0 }, restartRequests { 0 }, processRequests { 0 },
            paramRescans { 0 }, stateDirtyMarks { 0 }, latencyChanges { 0 }, tailChanges { 0 }, voiceInfoChanges { 0 },
            resizeRequests { 0 }, notePortRescans { 0 }, audioPortRescans { 0 };
        std::atomic<uint32_t> requestedWidth { 0 }, requestedHeight { 0 };

        /** The timers the plug-in registered (id and period in ms). */
        struct Timer
        {
            clap_id id;
            uint32_t periodMs;
        };
        std::vector<Timer> timers() const;

        enum class Rule
        {
            mainThread,   // [main-thread]
            audioThread,  // [audio-thread]
            notAudio,     // [thread-safe, !audio-thread]
            anyThread     // [thread-safe]
        };

        /** Records a violation unless the calling thread may call function under rule. */
        void check (Rule rule, const char* function);

        bool isMainThread() const;
        static bool isAudioThread();

        const std::thread::id mainThread;

    private:
        const void* extension (const char* id) const;
        void flushParameters();

        clap_host host {};
        mutable std::mutex lock;
        std::vector<std::string> violations;
        std::vector<LogEntry> log;
        std::vector<clap_event_param_value> flushed;
        std::vector<Timer> registeredTimers;
        clap_id nextTimerId = 1;
        std::atomic<bool> callbackPending { false }, flushPending { false };
    };

    /** Input events for one process call, in the order added (a host adds them in time
        order; the bad-input tests do not). Room is reserved in advance, so adding up to
        capacity events and reading them allocate nothing. */
    class InputEvents
    {
    public:
        explicit InputEvents (size_t capacity = 1024);

        void clear() noexcept { events.clear(); }
        size_t size() const noexcept { return events.size(); }

        void noteOn (uint32_t time, int16_t key, double velocity, int16_t channel = 0);
        void noteOff (uint32_t time, int16_t key, double velocity = 0.0, int16_t channel = 0);
        void midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);
        void paramValue (uint32_t time, clap_id id, double value, void* cookie = nullptr);
        /** A note event as given, its header included (another event space, say). */
        void note (const clap_event_note& event);

        const clap_input_events* clap() const noexcept { return &list; }

    private:
        union Event
        {
            clap_event_header header;
            clap_event_note note;
            clap_event_midi midi;
            clap_event_param_value param;
        };

        void add (const Event& event);

        std::vector<Event> events;
        clap_input_events list {};
    };

    /** Output events: the parameter values and gestures the plug-in pushes, kept in
        reserved room (a push beyond capacity is refused, as a full host queue refuses it). */
    class OutputEvents
    {
    public:
        explicit OutputEvents (size_t capacity = 4096);

        void clear() noexcept { values.clear(); }
        const clap_output_events* clap() const noexcept { return &list; }

        /** Parameter value events, and gestures as events of their own type with value 0. */
        std::vector<clap_event_param_value> values;
        int otherEvents = 0;

    private:
        size_t capacity;
        clap_output_events list {};
    };

    /** An instance made by the module's factory for a host, initialised, with the
        extensions the tests use; deactivated (if active) and destroyed when it goes. */
    class Plugin
    {
    public:
        Plugin (const Module& module, Host& host, const char* pluginId = nullptr);
        ~Plugin();
        Plugin (const Plugin&) = delete;
        Plugin& operator= (const Plugin&) = delete;

        bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
        void deactivate();

        /** The plug-in's parameter IDs, in the order it lists them, and their infos. */
        std::vector<clap_param_info> parameterInfos() const;
        double value (clap_id id) const;

        /** The bytes state.save writes (empty when it fails). */
        std::vector<uint8_t> saveState() const;
        /** Hands bytes to state.load, read in pieces of at most chunk bytes as a host's
            file stream does; the plug-in's answer. */
        bool loadState (const std::vector<uint8_t>& bytes, size_t chunk = 4096) const;

        const clap_plugin* plugin = nullptr;
        const clap_plugin_params* params = nullptr;
        const clap_plugin_state* state = nullptr;
        const clap_plugin_gui* gui = nullptr;
        const clap_plugin_note_ports* notePorts = nullptr;
        const clap_plugin_audio_ports* audioPorts = nullptr;
        const clap_plugin_voice_info* voiceInfo = nullptr;
        const clap_plugin_tail* tail = nullptr;

    private:
        Host& host;
        bool active = false;
    };

    /** Stereo output buffers for blocks of up to maxFrames and the clap_process that
        points at them. */
    class Block
    {
    public:
        explicit Block (uint32_t maxFrames);

        /** One process call of frames samples (the buffers are cleared first). Audio thread. */
        clap_process_status process (const clap_plugin* plugin, uint32_t frames, const InputEvents& in, OutputEvents& out);

        std::vector<float> left, right;

    private:
        float* channels[2] {};
        clap_audio_buffer output {};
        clap_process call {};
    };

    /** One event of a rendered performance, at a sample from the render's start. */
    struct Scheduled
    {
        enum class Kind { noteOn, noteOff, midi, param } kind;
        uint32_t sample;
        int16_t key = 0;           // notes
        double value = 0.0;        // notes: velocity; param: the value
        uint8_t bytes[3] {};       // midi
        clap_id param = 0;         // param
    };

    /** Renders numSamples on an audio thread in blocks of blockSize: start_processing,
        one process call per block with the events of its samples, stop_processing. The
        plug-in must be active. Returns left and right, one after the other. */
    std::vector<float> render (Plugin& plugin, const std::vector<Scheduled>& events, uint32_t numSamples, uint32_t blockSize);
}
