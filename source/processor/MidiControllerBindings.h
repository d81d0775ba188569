#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

/** MIDI controllers bound to parameters ("MIDI learn"): a bound controller moves its
    parameter as a host's automation does, and the host sees the change.

    A source is a controller number (0-127) or channel pressure (channelPressure), on any
    channel. Each source moves at most one parameter and each parameter follows at most
    one source. The sustain (64) and sostenuto (66) pedals, which hold notes, and the
    channel-mode messages (120-127: all notes off and the like) keep their meaning and
    are never bound; the pitch wheel is no source at all. Nothing is bound until the user
    (or a state, or the user's defaults) binds something.

    Values: a controller's 0 to 127 covers the parameter's whole normalised range, so the
    parameter's skew applies (controller 64 on "Cutoff" gives about 700 Hz, not the middle
    of 50 to 20000 Hz). A controller n below 32 sent with its fine half n + 32 after it, on
    the same channel and in the same block or the next (a 14-bit controller), moves its
    parameter in 16384 steps: once a pair has been seen, n + 32 is read as n's fine half
    and n alone as its coarse half with the fine half 0, as MIDI defines them. Otherwise
    n + 32 is a controller like any other.

    Threads. The table (one atomic parameter index per source) is written by whoever
    binds: the message thread (the editor), or the thread a host restores state on;
    writers are serialised among themselves by a lock that the audio thread never takes.
    process() reads it on the audio thread without a lock, and keeps the 14-bit pairing
    in members of its own. A bound controller's new value is set with
    setValueNotifyingHost, once per parameter and block (the last value of the block
    wins, however many messages a block holds), at the start of the block, as the
    framework applies a host's automation. That takes the framework's parameter listener
    locks, exactly as host automation does, and allocates nothing; the plug-in
    wrappers pass the change to the host through lock-free caches of their own (VST3:
    its output parameter queue; LV2 and CLAP: their output events).

    Learning: while armed, process() reports the first bindable source it sees through an
    atomic; the message thread reads it (learntSource) and binds it. */
class MidiControllerBindings
{
public:
    /** The source index of channel pressure, after the 128 controllers. */
    static constexpr int channelPressure = 128;
    static constexpr int numSources = 129;
    /** What parameterFor, sourceFor and learntSource answer for "none". */
    static constexpr int none = -1;

    /** The processor's parameters, in their order; kept by pointer, so they must outlive
        the bindings (the processor owns both). At most 127. */
    explicit MidiControllerBindings (const juce::Array<juce::AudioProcessorParameter*>& parameters);

    //==============================================================================
    /** True for the sources that may be bound: controllers 0-127 but 64, 66 and 120-127,
        and channel pressure. */
    static bool isBindable (int source) noexcept;

    /** Binds source to the parameter at parameterIndex. The source leaves the parameter
        it moved before, and the parameter the source it followed before. Returns the
        index of the other parameter that lost the source, or none. Sources that cannot
        be bound and indexes outside the parameters change nothing. Not the audio thread. */
    int bind (int source, int parameterIndex);

    /** Unbinds the parameter at parameterIndex. Not the audio thread. */
    void forgetParameter (int parameterIndex);

    /** Unbinds everything. Not the audio thread. */
    void clear();

    /** The parameter a source moves, or none. Any thread. */
    int parameterFor (int source) const noexcept;

    /** The source a parameter follows, or none. Any thread. */
    int sourceFor (int parameterIndex) const noexcept;

    /** Every binding, as (source, parameter index), in the order of the sources. */
    std::vector<std::pair<int, int>> all() const;

    /** Goes up by at least one with every change to the table, so that a display can tell
        when to look again. Any thread. */
    std::uint32_t changeCount() const noexcept { return changes.load (std::memory_order_acquire); }

    int getNumParameters() const noexcept { return (int) parameters.size(); }
    /** The ID of the parameter at an index ("Cutoff"), or an empty string. */
    juce::String parameterID (int parameterIndex) const;
    /** The index of the parameter with exactly this ID, or none. */
    int parameterIndexOf (const juce::String& id) const;

    //==============================================================================
    /** Arms learning: from now on the audio thread reports the first bindable source it
        sees. Message thread. */
    void startLearning() noexcept;
    /** Disarms learning and drops what was reported. Message thread. */
    void stopLearning() noexcept;
    bool isLearning() const noexcept { return learning.load (std::memory_order_acquire); }
    /** While learning: the first bindable source seen since it started, or none. */
    int learntSource() const noexcept { return learnt.load (std::memory_order_acquire); }

    //==============================================================================
    /** Audio thread, once per block before it renders: moves the bound parameters to the
        last values their sources send in midi, and reports a source for learning. Never
        allocates and takes no lock of its own (the parameters' listeners take the
        framework's, as for host automation). */
    void process (const juce::MidiBuffer& midi) noexcept;

    //==============================================================================
    /** The element that holds the bindings in a saved state and in the user's defaults
        file, and its children's tag and attributes. */
    static constexpr const char* elementTag = "MidiBindings";
    static constexpr const char* bindingTag = "Binding";
    static constexpr const char* controllerAttribute = "controller";
    static constexpr const char* parameterAttribute = "parameter";

    /** The bindings as an element of elementTag with one child per binding, in the order
        of the sources; null when nothing is bound. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /** Replaces the bindings with those element holds; null or an element of another tag
        binds nothing. A child that names a source that cannot be bound, a parameter this
        processor does not have, or a source or a parameter that an earlier child already
        took, is ignored; the others are bound. Not the audio thread. */
    void restoreFromXml (const juce::XmlElement* element);

    /** How a saved state and the renderer's --map name a source: "0" to "127", or
        "pressure". */
    static juce::String sourceText (int source);
    /** The source a text names exactly as sourceText writes it, whether it may be bound
        or not; nothing for any other text. */
    static std::optional<int> sourceFromText (const juce::String& text);
    /** A source for people: "CC 74", "channel pressure". */
    static juce::String describeSource (int source);
    /** Why a source cannot be bound, in words ("the sustain pedal"), or an empty string. */
    static juce::String whyNotBindable (int source);

    //==============================================================================
    /** The user's default bindings file, midi-bindings.xml in the user's Gloam2
        settings directory ($XDG_CONFIG_HOME/Gloam2, see UserConfigDirectory.h). */
    static juce::File userDefaultsFile();

    /** Writes the bindings as the user's defaults (none bound writes an empty list), by
        way of a temporary file renamed into place. False when it cannot be written. */
    bool saveAsUserDefaults() const;

    /** Replaces the bindings with the user's defaults. A file that is missing, not a
        small regular file (at most what a saved state may be), or not a bindings
        document (as CheckedXml reads it) binds nothing; a binding in it that cannot be
        used is skipped. */
    void restoreUserDefaults();

private:
    void setEntry (int source, int parameterIndex) noexcept;
    void controller (int channel, int number, int value) noexcept;
    void moveSource (int source, float normalisedValue) noexcept;
    void reportForLearning (int source) noexcept;

    std::vector<juce::AudioProcessorParameter*> parameters;

    // Read by the audio thread, written under writerLock.
    std::array<std::atomic<std::int8_t>, numSources> parameterForSource;
    std::atomic<std::uint32_t> changes { 0 };
    std::mutex writerLock;

    std::atomic<bool> learning { false };
    std::atomic<int> learnt { none };

    // Audio thread only.
    static constexpr int numChannels = 16, numPairedControllers = 32;
    std::uint32_t blockNumber = 0;
    // Per channel and coarse controller, the block it last came in, or 0.
    std::array<std::array<std::uint32_t, numPairedControllers>, numChannels> coarseSeenInBlock {};
    std::array<std::uint8_t, numPairedControllers> coarseValue {};
    std::array<bool, numPairedControllers> pairSeen {};                 // the 14-bit pair seen since bound
    std::array<std::int8_t, numPairedControllers> pairedParameter;     // what the pairing above was seen for
    bool learningThisBlock = false;

    static constexpr int maximumParameters = 127;
    std::array<float, maximumParameters> pendingValue {};
    std::array<bool, maximumParameters> hasPendingValue {};

    static_assert (std::atomic<std::int8_t>::is_always_lock_free);
    static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
    static_assert (std::atomic<int>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE (MidiControllerBindings)
};
