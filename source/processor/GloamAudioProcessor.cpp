#include "processor/GloamAudioProcessor.h"

#include "editor/GloamAudioProcessorEditor.h"
#include "processor/Parameters.h"
#include "voice/AlwaysOnSound.h"
#include "voice/SuperSawVoice.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace
{
    template <typename Listener>
    void forEachID (const ParameterSpecList& specs, Listener&& call)
    {
        for (const auto& spec : specs)
            call (spec.id);
    }

    /** True when text is a complete, finite decimal number. Anything else in a "value"
        attribute (nan, inf, an empty string, garbage) must not reach the parameters.
        The test runs on the exact UTF-8 bytes that a later save writes out again (the
        framework's trim also swallows bytes that are not UTF-8, which would let a value
        in now and drop it on the next restore), and it ignores the C locale: a host
        running with a decimal comma must still read "0.5". */
    bool isFiniteNumber (const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        const auto* blanks = " \t\n\r";
        const auto first = utf8.find_first_not_of (blanks);

        if (first == std::string::npos)
            return false;

        const auto* begin = utf8.data() + first;
        const auto* end = utf8.data() + utf8.find_last_not_of (blanks) + 1;
        double value = 0.0;
        const auto [stop, error] = std::from_chars (begin, end, value);
        return error == std::errc() && stop == end && std::isfinite (value);
    }

    /** The XML text of a saved state as the framework reads it: from byte 8, the smaller
        of the stored length and what the blob holds; null when it would not read the
        blob at all (fewer than 9 bytes, no magic, a stored length not above 0). */
    std::pair<const char*, size_t> stateText (const void* data, int sizeInBytes)
    {
        constexpr juce::uint32 magic = 0x21324356;

        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
            return { nullptr, 0 };

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return { nullptr, 0 };

        return { static_cast<const char*> (data) + 8, (size_t) juce::jmin (sizeInBytes - 8, length) };
    }

    /** True for well-formed UTF-8, which is all the framework ever writes. Its XML reader
        relies on it: a lead byte at the end of the text makes it read past the end of
        its copy of the text. */
    bool isValidUtf8 (const char* text, size_t size)
    {
        for (size_t i = 0; i < size;)
        {
            const auto lead = (juce::uint8) text[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            const size_t extra = (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 0;

            if (extra == 0 || i + extra >= size)
                return false;

            auto code = (juce::uint32) (lead & (0x3f >> extra));

            for (size_t k = 1; k <= extra; ++k)
            {
                const auto next = (juce::uint8) text[i + k];

                if ((next & 0xc0) != 0x80)
                    return false;

                code = (code << 6) | (juce::uint32) (next & 0x3f);
            }

            const juce::uint32 smallest[] { 0, 0x80, 0x800, 0x10000 };

            if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }

    /** A saved state is a declaration and one "state" element nesting its "PARAM"
        children: two levels deep, no other processing instruction. Two shapes beyond
        that defeat the framework's XML reader, so such blobs are not read at all:
        - deep nesting: the reader, the value tree and its change announcements recurse
          once per level (the announcements once per pair of levels), so thousands of
          levels took seconds and more could exhaust the stack;
        - a processing instruction followed by text inside an element: the reader skips
          the instruction, then rewinds to before it to read the text, forever.
        Looks at the tags alone, without parsing; a self-closing tag adds no level. */
    constexpr int maximumStateNesting = 16;

    bool defeatsTheReader (const char* text, size_t size)
    {
        // Any "<?" but the leading declaration's, wherever it sits (attribute values
        // included: the framework escapes '<' in them, and the reader's view of a broken
        // tag is not the tag scan's).
        const std::string_view view (text, size);
        auto instructionsFrom = view.find_first_not_of (" \t\n\r");

        if (instructionsFrom != std::string_view::npos && view.substr (instructionsFrom, 2) == "<?")
            instructionsFrom += 2;

        if (view.find ("<?", instructionsFrom) != std::string_view::npos)
            return true;

        int depth = 0;

        for (size_t i = 0; i < size; ++i)
        {
            if (text[i] != '<' || i + 1 >= size)
                continue;

            const auto next = text[i + 1];

            if (next == '/')
            {
                depth = juce::jmax (0, depth - 1);
                continue;
            }

            const auto* close = static_cast<const char*> (std::memchr (text + i, '>', size - i));

            if (close == nullptr)
                break;

            if (next != '?' && next != '!' && close[-1] != '/' && ++depth > maximumStateNesting)
                return true;

            i = (size_t) (close - text);
        }

        return false;
    }

    /** Keeps of a restored "state" element only what the parameter store reads, in a
        form that saves and restores to the same bytes: "PARAM" children, each with just
        its first "id" and its first "value", the first child for each ID. A child whose
        "value" is present but not a finite number is dropped too, so that its parameter
        keeps its current value. Anything else (other elements, text, repeated attributes,
        nested children) would be kept by the value tree but read differently by the
        element it is saved from and the store it is restored into. */
    std::unique_ptr<juce::XmlElement> usableParameters (const juce::XmlElement& state)
    {
        auto result = std::make_unique<juce::XmlElement> (state.getTagName());
        std::set<juce::String> seen;

        for (const auto* child : state.getChildIterator())
        {
            if (! child->hasTagName ("PARAM") || ! child->hasAttribute ("id"))
                continue;

            const auto id = child->getStringAttribute ("id");

            if (! seen.insert (id).second)
                continue;

            if (child->hasAttribute ("value") && ! isFiniteNumber (child->getStringAttribute ("value")))
                continue;

            auto* param = result->createNewChildElement ("PARAM");
            param->setAttribute ("id", id);

            if (child->hasAttribute ("value"))
                param->setAttribute ("value", child->getStringAttribute ("value"));
        }

        return result;
    }
}

GloamAudioProcessor::GloamAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "state", createParameterLayout()),
      presets (loadEmbeddedFactoryPresets())
{
    masterGainDb = parameters.getRawParameterValue (ParameterIDs::master);

    for (int i = 0; i < voiceCount; ++i)
        synth.addVoice (new SuperSawVoice (parameters));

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

const juce::String GloamAudioProcessor::getName() const { return "Gloam"; }

void GloamAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    synth.setCurrentPlaybackSampleRate (sampleRate);

    const juce::dsp::ProcessSpec spec { sampleRate,
                                        (juce::uint32) juce::jmax (1, maximumExpectedSamplesPerBlock),
                                        2 };
    phaser.prepare (spec);
    reverb.prepare (spec);
    delay.prepare (spec);
    keyboardBridge.prepare();
}

void GloamAudioProcessor::releaseResources() {}

void GloamAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    // The on-screen keyboard's notes join the host's without a lock (see KeyboardBridge).
    const auto& midi = keyboardBridge.merge (midiMessages, numSamples);
    buffer.clear();
    synth.renderNextBlock (buffer, midi, 0, numSamples);

    juce::dsp::AudioBlock<float> block (buffer);
    phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
    reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
    delay.process (juce::dsp::ProcessContextReplacing<float> (block));

    // The master law is 10^(dB/10): +3 doubles the level (x1.995), -12 gives x0.0631.
    const auto masterDb = masterGainDb->load (std::memory_order_relaxed);
    const auto gain = (float) std::pow (10.0, (double) (masterDb / 10.0f));
    buffer.applyGain (gain);

    if (buffer.getNumChannels() > 0)
        scope.push (buffer.getReadPointer (0), numSamples);
}

double GloamAudioProcessor::getTailLengthSeconds() const { return 5.0; }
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

    restoreParameterState (*presets[(size_t) (index - 1)].state);
}

const juce::String GloamAudioProcessor::getProgramName (int) { return "Default Program"; }
void GloamAudioProcessor::changeProgramName (int, const juce::String&) {}

void GloamAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void GloamAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Blobs the framework's reader cannot take safely are ignored like any other bad blob.
    if (const auto [text, size] = stateText (data, sizeInBytes);
        text != nullptr && (! isValidUtf8 (text, size) || defeatsTheReader (text, size)))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    restoreParameterState (*usableParameters (*xml));
}

void GloamAudioProcessor::restoreParameterState (const juce::XmlElement& state)
{
    // The store resets a parameter whose child is missing from a replaced state to its
    // default; a state that does not mention a parameter must leave it as it is, so the
    // missing ones are filled in with their current values first.
    auto tree = juce::ValueTree::fromXml (state);

    for (auto* parameter : getParameters())
    {
        const auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

        if (withID == nullptr || tree.getChildWithProperty ("id", withID->paramID).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", withID->paramID, nullptr);
        child.setProperty ("value", parameters.getRawParameterValue (withID->paramID)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    parameters.replaceState (tree);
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
