#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "effects/EffectChain.h"
#include "effects/GloamReverb.h"
#include "effects/Phaser.h"
#include "effects/StereoDelay.h"
#include "processor/FactoryPresets.h"
#include "processor/KeyboardBridge.h"
#include "processor/LiveMidiInput.h"
#include "processor/MidiControllerBindings.h"
#include "processor/ParameterRamp.h"
#include "processor/PresetIdentity.h"
#include "processor/ScopeBuffer.h"
#include "voice/OscillatorChoice.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

/** The framework's synthesiser with one change: stealing a voice allocates nothing and
    takes no lock of its own. The framework's version empties its list of candidates
    with Array::clear, which frees the storage, so every steal reallocated it on the
    audio thread; it also takes a second lock besides the synthesiser's. This one keeps
    the candidates in fixed storage and relies on the synthesiser's lock, which its
    callers already hold. The choice of voice follows the same rules. */
class GloamSynthesiser : public juce::Synthesiser
{
public:
    GloamSynthesiser();

    /** Renders numSamples samples from startSample, playing the events of midi that fall
        inside them at their places, exactly as the framework's renderNextBlock plays a
        block that holds only those samples and events: the processor renders a block
        in pieces this way. The events from the end of the range on are left for the
        next piece, unless this is the last piece of the block (isLastPiece), which
        plays them at its end, as the framework plays events past the end of a block
        (once each, where its loop plays the first of them twice). Audio thread. */
    void renderPiece (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                      int startSample, int numSamples, bool isLastPiece);

    /** True when a voice plays or releases a note. Audio thread only, between render
        calls: reads the voices without the synthesiser's lock, as only that thread's
        rendering starts and ends notes. */
    bool isAnyVoiceActive() const noexcept;

    /** A host block of numSamples samples starts: every voice that ramps its values
        across blocks takes its new targets (BlockRampFollower). Audio thread only,
        before the block's first piece; reads the voices without the lock, as
        isAnyVoiceActive does. */
    void startRamps (int numSamples, bool jump) noexcept;

    /** The framework's default shortest stretch between two events that are rendered
        apart; set again by the constructor, so that renderPiece divides as it does. */
    static constexpr int minimumSubBlockSamples = 32;

protected:
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override;

private:
    static constexpr int maximumCandidates = 64;
    mutable std::array<juce::SynthesiserVoice*, maximumCandidates> candidates {};
};

/** The plug-in's audio processor: owns the parameter store, the synthesiser with its
    eight voices, the three effects, the keyboard state shared with the on-screen
    keyboard, the scope buffer read by the output scope and the factory presets. */
class GloamAudioProcessor : public juce::AudioProcessor
{
public:
    GloamAudioProcessor();
    ~GloamAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    /** How long the sound rings on after the last note-off (the reverb, the echoes), as
        getTailLengthSeconds() reports it. */
    static constexpr double tailSeconds = 5.0;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    /** Loads factory preset number index (counted from 1); 0 and numbers without a preset
        do nothing. The values only, as ever, and the instance does not remember the
        preset (the editor's box loads through loadFactoryPreset), except under the LV2
        wrapper, whose hosts apply the bundle's factory presets through this. */
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The longest block a host may send whatever it announced in prepareToPlay, in
        samples. Under the VST3 wrapper a longer block than announced is rendered into
        storage of this length (see processBlock). */
    static constexpr int largestHostBlock = 8192;

    /** For tools and tests only: makes every voice draw its unison detunes from a
        generator seeded from seed, so that renders repeat exactly. Hosts never call
        it; without it the draws are randomly seeded. Takes effect at each voice's next
        render call. */
    void seedDetuneRandom (juce::int64 seed);

    /** For tools and tests only: with false the effect chain never sleeps, so that a
        render can be compared with the same render with sleep. Hosts never call it;
        sleep is on by default. Any thread; takes effect at the next block. */
    void setEffectSleepEnabled (bool shouldSleep) noexcept;

    /** True while the effect chain sleeps (after the last block). Any thread. */
    bool isEffectChainAsleep() const noexcept;

    /** For the Standalone app: a MIDI input of its own (its JACK MIDI port) whose events
        join every block from the next one on, or nullptr for none. Message thread. The
        input must outlive the processor, or be replaced while no block runs. */
    void setLiveMidiInput (LiveMidiInput* input) noexcept { liveMidiInput.store (input, std::memory_order_release); }

    /** The user's choice of oscillators, from the editor: sets oscillatorChoice and tells
        the host that the state has changed, so that it offers to save the project.
        Message thread. */
    void chooseOscillators (OscillatorKind kind);

    /** Loads factory preset number (1 to the number of presets; others do nothing) as the
        editor's preset box does: the values as setCurrentProgram loads them, as one change
        (see loadPreset), and the instance remembers it as the loaded preset. Leaves the
        oscillators as they are: a factory preset holds parameter values only. Message
        thread. */
    void loadFactoryPreset (int number);

    /** Loads a preset read from a file: the values of state (a "state" element that
        passed SavedState's checks) and the oscillators when the file names them, then
        remembers identity as the loaded preset.

        A load is a host's state restore with two differences: the host hears one edit,
        each parameter that moves inside its change gesture (begun before the first value
        changes, ended after the last), so that its undo and automation record one step;
        and it tells the host that the state changed. Message thread. */
    void loadPreset (const juce::XmlElement& state, std::optional<OscillatorKind> oscillators,
                     const PresetIdentity& identity);

    /** The preset last loaded (from the editor, or named by a restored state); none
        before any. Any thread but the audio thread. */
    PresetIdentity getLoadedPreset() const;

    /** True once a parameter has moved since the loaded preset was loaded (or when the
        restored state said so), false without a loaded preset. Reads atomics only: for
        the editor, 30 times a second. Any thread. */
    bool isLoadedPresetEdited() const noexcept;

    /** Changes whenever the loaded preset does: for the editor to follow. Any thread. */
    int getLoadedPresetRevision() const noexcept { return loadedPresetRevision.load(); }

    /** The sound as it is now has been saved as the preset identity (or its preset was
        renamed so, or deleted: none): it is the loaded preset from now, unedited. Tells
        the host that the state changed. Message thread. */
    void setLoadedPreset (const PresetIdentity& identity);

    /** The loaded preset's file was renamed: the same sound under a new name, edited or
        not as it was. Message thread. */
    void renameLoadedPreset (const PresetIdentity& identity);

    /** The current values and oscillators in the form of a preset file's "state" element:
        every parameter's value as a saved state writes it, and the oscillators named
        whatever they are. */
    std::unique_ptr<juce::XmlElement> currentSoundForPreset();

    /** The voices' oscillators, plain or smooth: set from any thread, followed by every
        voice from its next block. Saved with the state when smooth; a restored state
        sets it (to plain when the state does not name smooth); a factory preset
        leaves it as it is, since presets hold parameter values only. Declared before
        the synthesiser, whose voices read it. */
    OscillatorChoice oscillatorChoice;

    GloamSynthesiser synth;
    StereoDelay delay;
    GloamReverb reverb;
    Phaser phaser;
    EffectChain effectChain { phaser, reverb, delay };
    ScopeBuffer scope;
    /** The on-screen keyboard's state. Message thread only: its notes reach the audio
        thread, and the host's notes reach it, through keyboardBridge. */
    juce::MidiKeyboardState keyboardState;
    const int voiceCount = 8;
    juce::AudioProcessorValueTreeState parameters;
    std::vector<FactoryPreset> presets;

    /** The MIDI controllers bound to parameters: applied at the start of every block,
        saved with the state when any is bound, set by a restored state (to none when it
        holds none); a factory preset leaves them as they are. The editor learns and
        forgets them; the plug-in's creation hook starts them from the user's defaults. */
    MidiControllerBindings midiBindings { getParameters() };

private:
    /** Every change of the whole sound (a host's restore, a program, a preset) comes
        here: the state's values (parameters it lacks keep theirs) and the oscillators
        when given, as one change the audio thread hears whole. asOneEdit puts each moving
        parameter's change gesture around it all. */
    void applyWholeState (const juce::XmlElement& state, std::optional<OscillatorKind> oscillators, bool asOneEdit);
    void rememberLoadedPreset (const PresetIdentity& identity, bool edited);
    void registerEffectListeners();
    void unregisterEffectListeners();

    /** Makes sure that buffer has memory for all its samples (see the definition); false
        when it cannot, and nothing may be written to it. */
    bool makeRoomFor (juce::AudioBuffer<float>& buffer) noexcept;
    void renderPiece (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                      int startSample, int numSamples, bool isLastPiece) noexcept;

    /** Multiplies the piece by the master gain, moving from the block's last value to its
        new one along a straight line in dB (see ParameterRamp). */
    void applyMasterRamp (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) const noexcept;

    KeyboardBridge keyboardBridge { keyboardState };
    std::atomic<LiveMidiInput*> liveMidiInput { nullptr };
    std::atomic<float>* masterGainDb = nullptr;
    // Audio thread: "Master" in dB across the current host block.
    ParameterRamp masterRamp { 0.0f };
    // Set by prepareToPlay: the next block starts every ramp at its target.
    bool rampsStartAtTargets = true;

    // The loaded preset. Its name is read by the host's state calls on their threads and
    // written on the message thread, under the lock; the audio thread never sees any of
    // it. What the editor reads 30 times a second (the edited mark) is atomic: each
    // parameter's normalised value at the load, and whether the mark was restored set.
    mutable juce::CriticalSection loadedPresetLock;
    PresetIdentity loadedPreset;
    static constexpr size_t maximumParameters = 32;
    std::array<std::atomic<float>, maximumParameters> valuesAtLoad {};
    std::atomic<bool> presetLoaded { false };
    std::atomic<bool> presetMarkedEdited { false };
    std::atomic<int> loadedPresetRevision { 0 };

    // What prepareToPlay announced, in samples: no stage ever gets a longer piece. One
    // until then, so that a piece is never empty.
    int preparedBlockSize = 1;
    // The VST3 wrapper's blocks longer than announced are rendered here (see processBlock).
    juce::AudioBuffer<float> longBlockOutput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamAudioProcessor)
};
