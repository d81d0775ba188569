#include "processor/GloamAudioProcessor.h"

#include "editor/GloamAudioProcessorEditor.h"
#include "processor/Parameters.h"
#include "processor/SavedState.h"
#include "voice/AlwaysOnSound.h"
#include "voice/SuperSawVoice.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
    // The master law is 10^(dB/10), not the usual 10^(dB/20): +3 doubles the level
    // (x1.995), -12 gives x0.0631. Fixed by 2.0.0: every saved project and preset means
    // this gain, and the sound fingerprints in tests/compat hold it.
    float masterGainFor (float decibels) noexcept
    {
        return (float) std::pow (10.0, (double) (decibels / 10.0f));
    }

    template <typename Listener>
    void forEachID (const ParameterSpecList& specs, Listener&& call)
    {
        for (const auto& spec : specs)
            call (spec.id);
    }
}

GloamAudioProcessor::GloamAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "state", createParameterLayout()),
      presets (loadEmbeddedFactoryPresets())
{
    masterGainDb = parameters.getRawParameterValue (ParameterIDs::master);

    for (int i = 0; i < voiceCount; ++i)
        synth.addVoice (new SuperSawVoice (parameters, oscillatorChoice));

    synth.addSound (new AlwaysOnSound());

    registerEffectListeners();
}

GloamAudioProcessor::~GloamAudioProcessor()
{
    unregisterEffectListeners();
}

void GloamAudioProcessor::registerEffectListeners()
{
    forEachID (phaserParameters(), [this] (const auto& id) { parameters.addParameterListener (id, &phaser); });
    forEachID (reverbParameters(), [this] (const auto& id) { parameters.addParameterListener (id, &reverb); });
    forEachID (delayParameters(), [this] (const auto& id) { parameters.addParameterListener (id, &delay); });
}

void GloamAudioProcessor::unregisterEffectListeners()
{
    forEachID (phaserParameters(), [this] (const auto& id) { parameters.removeParameterListener (id, &phaser); });
    forEachID (reverbParameters(), [this] (const auto& id) { parameters.removeParameterListener (id, &reverb); });
    forEachID (delayParameters(), [this] (const auto& id) { parameters.removeParameterListener (id, &delay); });
}

// "Gloam", not "Gloam2": the processor's own name since 2.0.0, read by whatever holds the
// processor itself; hosts list the plug-in by its factory name, "Gloam2". Fixed, not a slip.
const juce::String GloamAudioProcessor::getName() const { return "Gloam"; }

void GloamAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    synth.setCurrentPlaybackSampleRate (sampleRate);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) preparedBlockSize, 2 };
    phaser.prepare (spec);
    reverb.prepare (spec);
    delay.prepare (spec);
    keyboardBridge.prepare();
    effectChain.prepare (spec);
    rampsStartAtTargets = true;

    if (wrapperType == wrapperType_VST3)
        longBlockOutput.setSize (2, juce::jmax (preparedBlockSize, largestHostBlock), false, true, true);
}

void GloamAudioProcessor::releaseResources() {}

void GloamAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    // The app's own MIDI input (the Standalone's JACK port) joins the host's MIDI without a
    // lock (see LiveMidiInput).
    auto* input = liveMidiInput.load (std::memory_order_acquire);
    const auto& hostAndInput = input != nullptr ? input->merge (midiMessages, numSamples) : midiMessages;

    // Bound controllers move their parameters before anything renders, as a host's
    // automation does at the start of a block (the host's MIDI and the app's own input:
    // the on-screen keyboard sends notes only).
    midiBindings.process (hostAndInput);

    // The on-screen keyboard's notes join them without a lock (see KeyboardBridge).
    const auto& midi = keyboardBridge.merge (hostAndInput, numSamples);

    if (! makeRoomFor (buffer))
    {
        // Beyond any block a host may send: nothing may be written, but the notes still
        // start and stop, so that none sticks.
        synth.renderPiece (buffer, midi, 0, 0, true);
        return;
    }

    // Every value that moves does so across the host's whole block, whatever it is cut into.
    const auto jump = std::exchange (rampsStartAtTargets, false);
    masterRamp.startBlock (masterGainDb->load (std::memory_order_relaxed), numSamples, jump);
    synth.startRamps (numSamples, jump);
    effectChain.startBlock (numSamples, jump);

    // The block in pieces no longer than prepareToPlay announced, each through the whole
    // chain as if the host had sent it alone: the phaser and the delay keep scratch
    // buffers of that length, and a piece plays the same as a block of its own.
    int start = 0;

    do
    {
        const auto length = juce::jmin (preparedBlockSize, numSamples - start);
        renderPiece (buffer, midi, start, length, start + length >= numSamples);
        start += length;
    }
    while (start < numSamples);
}

void GloamAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // The framework's bypass silences the block, which must have room too.
    if (makeRoomFor (buffer))
        juce::AudioProcessor::processBlockBypassed (buffer, midiMessages);
}

bool GloamAudioProcessor::makeRoomFor (juce::AudioBuffer<float>& buffer) noexcept
{
    // The framework's VST3 wrapper renders into a buffer of its own, exactly as long as
    // the block announced in prepareToPlay, and copies the host's whole block from it
    // to the host's outputs after the call, whatever the host sends. For a longer block
    // that buffer would be written and read past its end, in the host's process; so the
    // block is rendered into storage of the processor's own, and the wrapper's buffer,
    // which the call gets by reference, is pointed at it for the copy. No other wrapper
    // or host hands over less memory than the block it passes.
    const auto numSamples = buffer.getNumSamples();

    if (wrapperType != wrapperType_VST3 || numSamples <= preparedBlockSize)
        return true;

    if (numSamples > longBlockOutput.getNumSamples())
        return false;

    buffer.setDataToReferTo (longBlockOutput.getArrayOfWritePointers(),
                             juce::jmin (buffer.getNumChannels(), longBlockOutput.getNumChannels()),
                             numSamples);
    return true;
}

void GloamAudioProcessor::renderPiece (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                       int startSample, int numSamples, bool isLastPiece) noexcept
{
    buffer.clear (startSample, numSamples);
    synth.renderPiece (buffer, midi, startSample, numSamples, isLastPiece);

    // Phaser, reverb and delay in place, or silence while they sleep; their floor is
    // measured after the master gain, at its larger end while it moves.
    const juce::dsp::AudioBlock<float> piece (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(),
                                              (size_t) startSample, (size_t) numSamples);

    if (! masterRamp.isMoving())
    {
        const auto gain = masterGainFor (masterRamp.getTarget());
        effectChain.process (piece, synth.isAnyVoiceActive(), gain);
        buffer.applyGain (startSample, numSamples, gain);
    }
    else
    {
        const auto largest = std::max (masterGainFor (masterRamp.valueAt (startSample)),
                                       masterGainFor (masterRamp.valueAt (startSample + numSamples)));
        effectChain.process (piece, synth.isAnyVoiceActive(), largest);
        applyMasterRamp (buffer, startSample, numSamples);
    }

    if (buffer.getNumChannels() > 0 && numSamples > 0)
        scope.push (buffer.getReadPointer (0, startSample), numSamples);
}

void GloamAudioProcessor::applyMasterRamp (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) const noexcept
{
    // A straight line in dB is a geometric one in gain: the gain of the piece's first
    // sample, then one constant factor per sample, in double precision so that 8192
    // factors add no drift a float could hold. Held within the two ends' gains.
    const auto from = masterGainFor (masterRamp.getStart()), to = masterGainFor (masterRamp.getTarget());
    const auto lowest = std::min (from, to), highest = std::max (from, to);
    const auto dbPerSample = ((double) masterRamp.getTarget() - (double) masterRamp.getStart()) / masterRamp.getLength();
    const auto factor = std::pow (10.0, dbPerSample / 10.0);
    auto gain = std::pow (10.0, (double) masterRamp.getStart() / 10.0 + dbPerSample / 10.0 * startSample);
    auto* const* channels = buffer.getArrayOfWritePointers();
    const auto numChannels = buffer.getNumChannels();

    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        const auto g = std::clamp ((float) gain, lowest, highest);

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= g;

        gain *= factor;
    }
}

double GloamAudioProcessor::getTailLengthSeconds() const { return tailSeconds; }
bool GloamAudioProcessor::acceptsMidi() const { return true; }
bool GloamAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* GloamAudioProcessor::createEditor()
{
    return new GloamAudioProcessorEditor (*this);
}

bool GloamAudioProcessor::hasEditor() const { return true; }

int GloamAudioProcessor::getNumPrograms() { return 1; }
int GloamAudioProcessor::getCurrentProgram() { return 0; }

void GloamAudioProcessor::setCurrentProgram (int index)
{
    if (index < 1 || index > (int) presets.size())
        return;

    const auto& preset = presets[(size_t) (index - 1)];
    applyWholeState (*preset.state, {}, false);

    // An LV2 host applies a factory preset of the bundle's this way: the box then shows
    // it as if chosen there. Other callers (the renderer, the tests, a VST3 host's one
    // program) load the values only, so that their states stay what they were.
    if (wrapperType == wrapperType_LV2)
        rememberLoadedPreset ({ PresetIdentity::Origin::factory, {}, preset.name }, false);
}

const juce::String GloamAudioProcessor::getProgramName (int) { return "Default Program"; }
void GloamAudioProcessor::changeProgramName (int, const juce::String&) {}

void GloamAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    const auto oscillators = oscillatorChoice.get();

    if (const auto xml = state.createXml())
    {
        // Only a choice other than plain is written, so that a state of the plain sound
        // is byte for byte what it has always been.
        if (oscillators != OscillatorKind::plain)
            xml->setAttribute (OscillatorChoice::stateAttribute, OscillatorChoice::nameOf (oscillators));

        // Likewise the bindings, after the parameters, only when something is bound.
        if (auto bindings = midiBindings.createXml())
            xml->addChildElement (bindings.release());
        // Likewise the loaded preset, only once there is one.
        if (const auto loaded = getLoadedPreset(); ! loaded.isNone())
        {
            xml->setAttribute (PresetIdentity::nameAttribute, loaded.name);

            if (loaded.bank.isNotEmpty())
                xml->setAttribute (PresetIdentity::bankAttribute, loaded.bank);

            xml->setAttribute (PresetIdentity::originAttribute, PresetIdentity::nameOf (loaded.origin));

            if (isLoadedPresetEdited())
                xml->setAttribute (PresetIdentity::editedAttribute, PresetIdentity::editedValue);
        }

        copyXmlToBinary (*xml, destData);
    }
}

void GloamAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A blob the checks refuse is ignored like any other bad blob: nothing changes.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (const auto reading = SavedState::read (data, (size_t) sizeInBytes, parameters.state.getType().toString());
        reading.state != nullptr)
    {
        // A state sets everything it holds, the oscillator choice and the controller
        // bindings too: one that does not name them (every state of the plain sound,
        // every state without bindings) is plain and binds nothing, so a project
        // restores as it was saved. The reading keeps the attribute only with a known
        // value.
        const auto& state = *reading.state;
        const auto oscillators = OscillatorChoice::fromName (state.getStringAttribute (OscillatorChoice::stateAttribute));
        applyWholeState (state, oscillators.value_or (OscillatorKind::plain), false);
        midiBindings.restoreFromXml (state.getChildByName (MidiControllerBindings::elementTag));

        // The preset it was saved with, when it names one (the reading keeps only usable
        // attributes); a state without one, as every state before 2.1.0, shows none.
        PresetIdentity loaded;
        const auto origin = PresetIdentity::originFromName (state.getStringAttribute (PresetIdentity::originAttribute));

        if (state.hasAttribute (PresetIdentity::nameAttribute) && origin.has_value())
        {
            loaded.origin = *origin;
            loaded.name = state.getStringAttribute (PresetIdentity::nameAttribute);
            loaded.bank = *origin == PresetIdentity::Origin::user ? state.getStringAttribute (PresetIdentity::bankAttribute)
                                                                   : juce::String();
        }

        rememberLoadedPreset (loaded, state.hasAttribute (PresetIdentity::editedAttribute));
    }
}

void GloamAudioProcessor::loadFactoryPreset (int number)
{
    if (number < 1 || number > (int) presets.size())
        return;

    const auto& preset = presets[(size_t) (number - 1)];
    loadPreset (*preset.state, {}, { PresetIdentity::Origin::factory, {}, preset.name });
}

void GloamAudioProcessor::loadPreset (const juce::XmlElement& state, std::optional<OscillatorKind> oscillators,
                                      const PresetIdentity& identity)
{
    applyWholeState (state, oscillators, true);
    rememberLoadedPreset (identity, false);
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

void GloamAudioProcessor::setLoadedPreset (const PresetIdentity& identity)
{
    rememberLoadedPreset (identity, false);
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

void GloamAudioProcessor::renameLoadedPreset (const PresetIdentity& identity)
{
    {
        const juce::ScopedLock lock (loadedPresetLock);
        loadedPreset = identity;
    }

    ++loadedPresetRevision;
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

PresetIdentity GloamAudioProcessor::getLoadedPreset() const
{
    const juce::ScopedLock lock (loadedPresetLock);
    return loadedPreset;
}

void GloamAudioProcessor::rememberLoadedPreset (const PresetIdentity& identity, bool edited)
{
    const auto& all = getParameters();
    jassert ((size_t) all.size() <= maximumParameters);

    {
        const juce::ScopedLock lock (loadedPresetLock);
        loadedPreset = identity;
    }

    for (size_t i = 0; i < maximumParameters; ++i)
        valuesAtLoad[i].store (i < (size_t) all.size() ? all[(int) i]->getValue() : 0.0f);

    presetMarkedEdited.store (edited);
    presetLoaded.store (! identity.isNone());
    ++loadedPresetRevision;
}

bool GloamAudioProcessor::isLoadedPresetEdited() const noexcept
{
    if (! presetLoaded.load())
        return false;

    if (presetMarkedEdited.load())
        return true;

    // A host that hands a value back through its own normalised form may land it a
    // rounding step away; a move of a dial is far larger.
    constexpr auto unchanged = 1.0e-5f;
    const auto& all = getParameters();

    for (int i = 0; i < juce::jmin (all.size(), (int) maximumParameters); ++i)
        if (std::abs (all[i]->getValue() - valuesAtLoad[(size_t) i].load()) > unchanged)
            return true;

    return false;
}

std::unique_ptr<juce::XmlElement> GloamAudioProcessor::currentSoundForPreset()
{
    auto state = parameters.copyState().createXml();

    if (state == nullptr)
        state = std::make_unique<juce::XmlElement> (parameters.state.getType().toString());

    // The store's tree carries parameters only; a preset names its oscillators always, so
    // that loading it plays what was saved.
    state->removeAllAttributes();
    state->setAttribute (OscillatorChoice::stateAttribute, OscillatorChoice::nameOf (oscillatorChoice.get()));
    return state;
}

void GloamAudioProcessor::applyWholeState (const juce::XmlElement& state, std::optional<OscillatorKind> oscillators,
                                           bool asOneEdit)
{
    // The store resets a parameter whose child is missing from a replaced state to its
    // default; a state that does not mention a parameter must leave it as it is, so the
    // missing ones are filled in with their current values first.
    auto tree = juce::ValueTree::fromXml (state);

    // The store's tree holds the parameters only; the oscillator choice, the loaded
    // preset and the controller bindings are saved from the processor's own members, so
    // stale copies must not ride along in the tree.
    for (const auto* attribute : { OscillatorChoice::stateAttribute, PresetIdentity::nameAttribute,
                                   PresetIdentity::bankAttribute, PresetIdentity::originAttribute,
                                   PresetIdentity::editedAttribute })
        tree.removeProperty (attribute, nullptr);

    tree.removeChild (tree.getChildWithName (MidiControllerBindings::elementTag), nullptr);

    std::vector<juce::AudioProcessorParameter*> moving;

    for (auto* parameter : getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto current = parameters.getRawParameterValue (ranged->paramID)->load();
        const auto child = tree.getChildWithProperty ("id", ranged->paramID);

        if (! child.isValid())
        {
            juce::ValueTree added ("PARAM");
            added.setProperty ("id", ranged->paramID, nullptr);
            added.setProperty ("value", current, nullptr);
            tree.appendChild (added, nullptr);
            continue;
        }

        // What the store will compare with the parameter's value (and so announce).
        const auto target = (float) child.getProperty ("value", ranged->convertFrom0to1 (ranged->getDefaultValue()));

        if (asOneEdit && target != current)
            moving.push_back (parameter);
    }

    for (auto* parameter : moving)
        parameter->beginChangeGesture();

    {
        // The framework's VST3, LV2 and Standalone wrappers hold the callback lock around
        // every block: the values change between two blocks, never inside one, so the
        // audio thread hears the sound before or after, whole. Holding it keeps a block
        // that starts meanwhile waiting for the change (some tens of microseconds), which
        // only a restore, a program or a preset ever does.
        const juce::ScopedLock betweenBlocks (getCallbackLock());
        parameters.replaceState (tree);

        if (oscillators.has_value())
            oscillatorChoice.set (*oscillators);
    }

    for (auto* parameter : moving)
        parameter->endChangeGesture();
}

bool GloamAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return ! layouts.outputBuses.isEmpty() && layouts.getMainOutputChannels() == 2;
}

void GloamAudioProcessor::seedDetuneRandom (juce::int64 seed)
{
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<SuperSawVoice*> (synth.getVoice (i)))
            voice->seedDetuneRandom (seed * 1000003 + i);
}

void GloamAudioProcessor::chooseOscillators (OscillatorKind kind)
{
    if (oscillatorChoice.get() == kind)
        return;

    oscillatorChoice.set (kind);
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

void GloamAudioProcessor::setEffectSleepEnabled (bool shouldSleep) noexcept
{
    effectChain.setSleepEnabled (shouldSleep);
}

bool GloamAudioProcessor::isEffectChainAsleep() const noexcept
{
    return effectChain.isAsleep();
}

GloamSynthesiser::GloamSynthesiser()
{
    setMinimumRenderingSubdivisionSize (minimumSubBlockSamples, false);
}

void GloamSynthesiser::renderPiece (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                                    int startSample, int numSamples, bool isLastPiece)
{
    // The framework's loop (Synthesiser::processNextBlock), bounded by the piece: an event
    // less than minimumSubBlockSamples after the last one rendered apart, or at the very
    // start, is played where the rendering has got to.
    auto event = midi.findNextSamplePosition (startSample);
    const auto hasChannels = output.getNumChannels() > 0;
    bool firstEvent = true;

    const juce::ScopedLock sl (lock);

    for (; numSamples > 0 && event != midi.cend(); ++event)
    {
        const auto metadata = *event;
        const auto samplesToEvent = metadata.samplePosition - startSample;

        if (samplesToEvent >= numSamples)
            break;

        if (samplesToEvent >= (firstEvent ? 1 : minimumSubBlockSamples))
        {
            firstEvent = false;

            if (hasChannels)
                renderVoices (output, startSample, samplesToEvent);

            startSample += samplesToEvent;
            numSamples -= samplesToEvent;
        }

        handleMidiEvent (metadata.getMessage());
    }

    if (numSamples > 0 && hasChannels)
        renderVoices (output, startSample, numSamples);

    // Events at or after the end of the block (a block without samples has only those).
    if (isLastPiece)
        for (; event != midi.cend(); ++event)
            handleMidiEvent ((*event).getMessage());
}

void GloamSynthesiser::startRamps (int numSamples, bool jump) noexcept
{
    for (auto* voice : voices)
        if (auto* follower = dynamic_cast<BlockRampFollower*> (voice))
            follower->startRamps (numSamples, jump);
}

bool GloamSynthesiser::isAnyVoiceActive() const noexcept
{
    return std::any_of (voices.begin(), voices.end(), [] (const juce::SynthesiserVoice* voice) { return voice->isVoiceActive(); });
}

juce::SynthesiserVoice* GloamSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                                            int midiNoteNumber) const
{
    if (voices.size() > maximumCandidates)
        return juce::Synthesiser::findVoiceToSteal (soundToPlay, midiChannel, midiNoteNumber);

    // Re-use the oldest notes first; protect the lowest and the highest held notes (even
    // sustained ones, but not released ones) unless nothing else is left.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;
    size_t count = 0;

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay))
            continue;

        candidates[count++] = voice;

        if (! voice->isPlayingButReleased())
        {
            const auto note = voice->getCurrentlyPlayingNote();

            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;

            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    const auto begin = candidates.begin();
    const auto end = begin + (std::ptrdiff_t) count;
    std::sort (begin, end, [] (const juce::SynthesiserVoice* a, const juce::SynthesiserVoice* b)
               { return a->wasStartedBefore (*b); });

    if (top == low)
        top = nullptr;

    const auto oldestWhere = [&] (auto&& condition) -> juce::SynthesiserVoice*
    {
        const auto found = std::find_if (begin, end, condition);
        return found != end ? *found : nullptr;
    };

    const auto unprotected = [&] (const juce::SynthesiserVoice* v) { return v != low && v != top; };

    if (auto* v = oldestWhere ([&] (auto* c) { return c->getCurrentlyPlayingNote() == midiNoteNumber; }))
        return v;

    if (auto* v = oldestWhere ([&] (auto* c) { return unprotected (c) && c->isPlayingButReleased(); }))
        return v;

    if (auto* v = oldestWhere ([&] (auto* c) { return unprotected (c) && ! c->isKeyDown(); }))
        return v;

    if (auto* v = oldestWhere (unprotected))
        return v;

    // Only protected notes are left: the higher one goes, keeping the bass.
    return top != nullptr ? top : low;
}
