/*
 * Turns the command line's sound options into plug-in state bytes, prepares processors from them
 * and renders audio through these in blocks. buildState applies preset, saved state, mappings,
 * assignments and oscillator choice to a temporary processor and returns its state;
 * createProcessor then loads those bytes into an in-process processor or a hosted VST3 instance,
 * so both kinds start from the same sound. renderParts drives prepared processors side by side,
 * feeding MIDI in and passing each block through gain, LevelMeter and a writer. savePreset follows
 * the same path as buildState but ends in a preset file. Problems with input or plug-in are thrown
 * as RenderFailure, whereas a failed audio write is reported through failedWriter.
 */
#include "RenderSession.h"

#include "FileNames.h"
#include "WholeFile.h"

#include "processor/GloamAudioProcessor.h"
#include "processor/PresetLibrary.h"
#include "processor/SavedState.h"

#include <cmath>
#include <iostream>

namespace
{
    // Being noreturn, it lets callers use a value straight after the check that guards it, and
    // lets findParameter end without a return.
    [[noreturn]] void badInput (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message);
    }

    [[noreturn]] void pluginFailure (const juce::String& message)
    {
        throw RenderFailure (exitPluginFailure, message);
    }

    // Factory presets carry the numbers that resolvePreset accepts, counted from 1; user presets
    // have none and appear by path, with unusable entries left out.
    juce::String presetList (const GloamAudioProcessor& processor, const PresetLibrary::Listing& user)
    {
        juce::StringArray lines;

        for (size_t i = 0; i < processor.presets.size(); ++i)
            lines.add ("  " + juce::String ((int) i + 1) + "  " + processor.presets[i].name);

        for (const auto& entry : user.entries)
            if (entry.isUsable())
                lines.add ("     " + entry.path());

        return lines.joinIntoString ("\n");
    }

    /** What --preset names: a factory preset by number, or what a preset file holds. */
    struct ChosenPreset
    {
        // 0 means that fromFile holds the preset instead; applySound relies on exactly one of the
        // two being set.
        int factoryNumber = 0;
        std::optional<PresetData> fromFile;
        PresetIdentity identity;
    };

    // Either returns a preset or throws; what opens the message, so it must read as the subject of
    // "cannot be loaded".
    PresetData readPresetFile (const juce::File& file, const juce::String& what)
    {
        auto reading = PresetLibrary::read (file);

        if (! reading.preset.has_value())
            badInput (what + " cannot be loaded: " + reading.problem + " (" + file.getFullPathName() + ")");

        return std::move (*reading.preset);
    }

    /** A number or a name of a factory preset, then a user preset by name (whatever its
        case) or BANK/NAME, or a preset file by its path: FILE.gloam2preset. */
    ChosenPreset resolvePreset (const GloamAudioProcessor& processor, const juce::String& text)
    {
        ChosenPreset chosen;
        const auto numPresets = (int) processor.presets.size();

        // Tested before numbers and names, so a text with this extension is taken as a path and
        // never looked up in the library. A relative path starts at the working directory.
        if (text.endsWithIgnoreCase (PresetLibrary::fileExtension))
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (text);
            chosen.fromFile = readPresetFile (file, "the preset file " + text);
            // The identity takes its name from the file name, not from the data read, and leaves
            // the bank empty.
            chosen.identity = { PresetIdentity::Origin::user, {}, file.getFileNameWithoutExtension() };
            return chosen;
        }

        const PresetLibrary library;
        const auto user = library.list();

        // A text of digits alone is settled here as a factory number and never tried as a name; a
        // user preset called 808 needs its bank or its file path.
        if (text.containsOnly ("0123456789"))
        {
            const auto number = text.getIntValue();

            // The length limit rejects numbers too long for an int before their converted value
            // counts. "007" still chooses preset 7, while "0007" is refused.
            if (text.length() > 3 || number < 1 || number > numPresets)
                badInput ("there is no preset number " + text + "; the presets are:\n" + presetList (processor, user));

            chosen.factoryNumber = number;
            return chosen;
        }

        // Factory names come before the user's, so a user preset with the same name is reached
        // through BANK/NAME or its path.
        for (int i = 0; i < numPresets; ++i)
            if (processor.presets[(size_t) i].name.equalsIgnoreCase (text))
            {
                chosen.factoryNumber = i + 1;
                return chosen;
            }

        // BANK/NAME, or a name at the folder's top, or else a name in one bank only.
        std::vector<const PresetLibrary::Entry*> matches;

        for (const auto& entry : user.entries)
            if (entry.name.isNotEmpty() && entry.path().equalsIgnoreCase (text))
                matches.push_back (&entry);

        // Runs only when no full path matched, so an exact path wins over equal names inside
        // banks. A text with a slash already names its bank and gets no second try.
        if (matches.empty() && ! text.containsChar ('/'))
            for (const auto& entry : user.entries)
                if (entry.name.equalsIgnoreCase (text))
                    matches.push_back (&entry);

        // Refuses to choose between equals: with Bass/Deep and Pads/Deep, "Deep" ends here and the
        // message lists both paths.
        if (matches.size() > 1)
        {
            juce::StringArray paths;

            for (const auto* entry : matches)
                paths.add (entry->path());

            badInput ("\"" + text + "\" names presets in several banks: " + paths.joinIntoString (", ")
                      + "; give BANK/NAME");
        }

        // The library's own problem is added because a folder that could not be listed may be why
        // the name is unknown.
        if (matches.empty())
            badInput ("unknown preset \"" + text + "\"; the presets are:\n" + presetList (processor, user)
                      + (user.problem.isNotEmpty() ? "\n(" + user.problem + ")" : juce::String()));

        // Exactly one match is left here. The pointer leads into user.entries, so user must
        // outlive this use.
        const auto& entry = *matches.front();
        chosen.fromFile = readPresetFile (entry.file, "the preset \"" + entry.path() + "\"");
        chosen.identity = { PresetIdentity::Origin::user, entry.bank, entry.name };
        return chosen;
    }

    /** The parameter of an ID, whatever its case, as track names match. */
    juce::RangedAudioParameter* findParameter (GloamAudioProcessor& processor, const juce::String& id)
    {
        // The exact spelling is tried first, then a scan ignoring case. The result is never null,
        // as an unknown ID throws, so callers use it unchecked.
        if (auto* parameter = processor.parameters.getParameter (id))
            return parameter;

        for (auto* candidate : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (candidate))
                if (ranged->paramID.equalsIgnoreCase (id))
                    return ranged;

        badInput ("unknown parameter \"" + id + "\"; gloam2-render --list-parameters shows them all");
    }

    /** Binds a --map's controller to its parameter, found by ID whatever its case. */
    void applyMapping (GloamAudioProcessor& processor, const ControllerMapping& mapping)
    {
        auto& bindings = processor.midiBindings;
        // The index is looked up with the parameter's own paramID, not the user's spelling, which
        // may differ in case.
        bindings.bind (mapping.source, bindings.parameterIndexOf (findParameter (processor, mapping.parameter)->paramID));
    }

    // Takes a value in the parameter's units, limits it to the range and sets it normalised. With
    // a range of 20 to 20000, 30000 becomes 20000 and is set as 1.0.
    void applyAssignment (GloamAudioProcessor& processor, const ParameterAssignment& assignment, bool quiet)
    {
        auto* parameter = findParameter (processor, assignment.id);
        const auto& range = parameter->getNormalisableRange();

        // Clamped in double precision: a value beyond float's range (1e39) must not
        // become infinity on the way.
        const auto value = juce::jlimit ((double) range.start, (double) range.end, assignment.value);

        // The warning goes to standard error because standard output may be carrying the WAV
        // stream of "-o -".
        if (value != assignment.value && ! quiet)
            std::cerr << "warning: " << assignment.id << "=" << assignment.value << " lies outside "
                      << range.start << ".." << range.end << "; using " << value << std::endl;

        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
    }

    /** Hands the plug-in's own state bytes to a hosted VST3 instance as its component
        state, inside the framework host's project format, the way a host restores a
        saved project; the controller state is the fresh instance's own. */
    void restoreHostedState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState)
    {
        juce::MemoryBlock hostState;
        // The instance's current state serves as the template: only the component's text is
        // replaced, and everything else in the XML goes back as it came.
        instance.getStateInformation (hostState);
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (xml == nullptr)
            pluginFailure (instance.getName() + " gave no state to build on");

        auto* component = xml->getChildByName ("IComponent");

        if (component == nullptr)
            component = xml->createNewChildElement ("IComponent");

        // The old text must go first; otherwise the new encoding would be appended to it and the
        // two would be read as one.
        component->deleteAllTextElements();
        // This is JUCE's own base-64 form, which starts with the size; hostedComponentState
        // decodes it with the matching fromBase64Encoding.
        component->addTextElement (pluginState.toBase64Encoding());

        juce::MemoryBlock restored;
        juce::AudioProcessor::copyXmlToBinary (*xml, restored);
        instance.setStateInformation (restored.getData(), (int) restored.getSize());
    }

    /** The plug-in's own state bytes inside a hosted VST3 instance's state, the part a
        DAW keeps as its component state. */
    juce::MemoryBlock hostedComponentState (juce::AudioPluginInstance& instance)
    {
        // Returns an empty block when the host state is not XML or has no IComponent element.
        juce::MemoryBlock hostState, bytes;
        instance.getStateInformation (hostState);

        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (const auto* component = xml->getChildByName ("IComponent"))
                bytes.fromBase64Encoding (component->getAllSubText());

        return bytes;
    }

    /** The hosted plug-in must now report the values the state holds, and play the
        oscillators it names; a host relies on that. */
    void checkHostedParameters (juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState)
    {
        // An in-process processor loaded with the same bytes supplies the expected values, so the
        // comparison needs no list of its own.
        GloamAudioProcessor reference;
        reference.setStateInformation (pluginState.getData(), (int) pluginState.getSize());

        // A plug-in that does not know the choice saves its state without it.
        const auto hostedState = hostedComponentState (instance);
        // The state the instance saves is loaded into a second processor, so that oscillators and
        // bindings can be compared as values instead of bytes.
        GloamAudioProcessor resaved;
        resaved.setStateInformation (hostedState.getData(), (int) hostedState.getSize());

        if (resaved.oscillatorChoice.get() != reference.oscillatorChoice.get())
            pluginFailure ("the hosted plug-in did not take the state: it plays "
                           + OscillatorChoice::nameOf (resaved.oscillatorChoice.get()) + " oscillators, not "
                           + OscillatorChoice::nameOf (reference.oscillatorChoice.get()));

        if (resaved.midiBindings.all() != reference.midiBindings.all())
            pluginFailure ("the hosted plug-in did not take the state: its MIDI controller bindings differ");

        const auto& expected = reference.getParameters();
        const auto& hosted = instance.getParameters();

        // Extra hosted parameters are accepted, since a plug-in wrapper may add its own; only the
        // leading ones are compared below.
        if (hosted.size() < expected.size())
            pluginFailure (instance.getName() + " exposes " + juce::String (hosted.size()) + " parameters, not "
                           + juce::String (expected.size()));

        // Parameters are paired by index, so the name is checked before the value: a changed order
        // is then reported as such and not as a wrong value. A normalised 0.500005 passes for 0.5,
        // but 0.5001 does not.
        for (int i = 0; i < expected.size(); ++i)
        {
            if (hosted[i]->getName (64) != expected[i]->getName (64))
                pluginFailure ("parameter " + juce::String (i) + " of the hosted plug-in is \"" + hosted[i]->getName (64)
                               + "\", not \"" + expected[i]->getName (64) + "\"");

            // The host sees normalised values through 32-bit floats and the controller's doubles.
            if (std::abs (hosted[i]->getValue() - expected[i]->getValue()) > 1.0e-5f)
                pluginFailure ("the hosted plug-in did not take the state: \"" + expected[i]->getName (64) + "\" is "
                               + juce::String (hosted[i]->getValue()) + ", not " + juce::String (expected[i]->getValue())
                               + " (normalised)");
        }
    }

    // A wrong path, an LV2 bundle or another plug-in counts as bad input; a bundle that will not
    // load, start or offer stereo counts as a plug-in failure. The exit code depends on this
    // split.
    std::unique_ptr<juce::AudioPluginInstance> loadBundle (const RenderOptions& options)
    {
        const auto& bundle = options.pluginBundle;

        if (! bundle.exists())
            badInput ("no plug-in at " + bundle.getFullPathName());

        if (bundle.hasFileExtension ("lv2"))
            badInput ("--plugin takes a VST3 bundle (Gloam2.vst3); " + bundle.getFileName()
                      + " is an LV2 bundle, which this renderer does not host");

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());

        if (found.isEmpty())
            pluginFailure ("no VST3 plug-in could be loaded from " + bundle.getFullPathName());

        // Only the first plug-in found in the bundle is considered.
        const auto* description = found[0];

        if (description->name != "Gloam2")
            badInput (bundle.getFullPathName() + " holds \"" + description->name + "\", not Gloam2");

        juce::String error;
        auto instance = format.createInstanceFromDescription (*description, options.sampleRate, options.blockSize, error);

        if (instance == nullptr)
            pluginFailure ("cannot create an instance of " + bundle.getFullPathName() + ": " + error);

        // Buses are enabled before the outputs are counted, so that channels of a bus that starts
        // disabled are included.
        instance->enableAllBuses();

        if (instance->getTotalNumOutputChannels() < 2)
            pluginFailure (bundle.getFullPathName() + " offers no stereo output");

        return instance;
    }

}

// Parses the file only to check it and returns the raw bytes. setStateInformation returns no
// result, so a malformed file has to be reported before it gets there.
juce::MemoryBlock readStateFile (const std::filesystem::path& file)
{
    auto bytes = readWholeFile (file, "state", maximumStateFileBytes, FileKind::regularFile);
    const auto reading = SavedState::read (bytes.getData(), bytes.getSize(), "state");

    if (reading.state == nullptr)
        badInput (pathText (file) + " is not a saved Gloam2 state: " + reading.problem);

    return bytes;
}

// The order decides what wins: a saved state is loaded over the preset, and single changes follow
// so that neither load overwrites them. "--preset 3 --set ID=0.5" thus gives preset 3 with that
// one parameter changed.
void applySound (GloamAudioProcessor& processor, const RenderOptions& options)
{
    if (options.preset.isNotEmpty())
    {
        const auto chosen = resolvePreset (processor, options.preset);

        // The number is passed on without subtracting 1: presets[0] is chosen as program 1.
        if (chosen.factoryNumber > 0)
            processor.setCurrentProgram (chosen.factoryNumber);
        else
            processor.loadPreset (*chosen.fromFile->state, chosen.fromFile->oscillators, chosen.identity);
    }

    if (! options.stateFile.empty())
    {
        const auto bytes = readStateFile (options.stateFile);
        processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
    }

    for (const auto& mapping : options.mappings)
        applyMapping (processor, mapping);

    // Applied in list order, so the last of several values for one ID stays.
    for (const auto& assignment : options.assignments)
        applyAssignment (processor, assignment, options.quiet);

    if (options.oscillators.has_value())
        processor.oscillatorChoice.set (*options.oscillators);
}

// The processor lives only for this call; what remains is a block of bytes that can start any
// number of processors. Unknown presets and parameters are thrown from here, before any audio
// processor is prepared.
juce::MemoryBlock buildState (const RenderOptions& options)
{
    GloamAudioProcessor processor;
    applySound (processor, options);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// Returns the file written, and throws if the name is unsuitable, the file exists or the write
// fails.
juce::File savePreset (const RenderOptions& options)
{
    GloamAudioProcessor processor;
    applySound (processor, options);

    PresetData preset;
    preset.state = processor.currentSoundForPreset();
    preset.oscillators = processor.oscillatorChoice.get();
    const auto& target = options.savePreset;
    PresetLibrary::Outcome outcome;

    if (target.endsWithIgnoreCase (PresetLibrary::fileExtension))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (target);
        // The preset is named after its file, so the file name has to pass the same name check as
        // a library preset.
        preset.name = file.getFileNameWithoutExtension();

        if (const auto problem = PresetLibrary::problemWithName (preset.name); problem.isNotEmpty())
            badInput ("--save-preset " + target + ": " + problem);

        outcome = PresetLibrary::write (file, preset, PresetLibrary::IfExists::refuse);
    }
    else
    {
        // NAME, or BANK/NAME: a bank is one folder deep.
        const auto bank = target.containsChar ('/') ? target.upToLastOccurrenceOf ("/", false, false) : juce::String();
        // "Bass/Deep" gives bank Bass and name Deep. Without a slash both JUCE calls return the
        // whole text, which suits the name but is why the bank is taken only when a slash is
        // present.
        preset.name = target.fromLastOccurrenceOf ("/", false, false);

        // "A/B/C" leaves "A/B" as the bank and is refused here.
        if (bank.containsChar ('/'))
            badInput ("--save-preset takes NAME, BANK/NAME or FILE.gloam2preset, not " + target);

        if (const auto problem = PresetLibrary::problemWithName (preset.name); problem.isNotEmpty())
            badInput ("--save-preset " + target + ": " + problem);

        if (bank.isNotEmpty())
            if (const auto problem = PresetLibrary::problemWithName (bank); problem.isNotEmpty())
                badInput ("--save-preset " + target + ": the bank's name will not do: " + problem);

        outcome = PresetLibrary().save (bank, preset, PresetLibrary::IfExists::refuse);
    }

    // Checked before ok() so that an existing file gets its own message instead of the general
    // one.
    if (outcome.alreadyExists)
        badInput (outcome.file.getFullPathName() + " exists; gloam2-render replaces no preset (remove it, or choose another "
                  "name)");

    if (! outcome.ok())
        badInput ("cannot save the preset: " + outcome.problem);

    return outcome.file;
}

// The state comes from buildState. The returned processor is already prepared and can go straight
// to renderParts.
std::unique_ptr<juce::AudioProcessor> createProcessor (const RenderOptions& options, const juce::MemoryBlock& state)
{
    std::unique_ptr<juce::AudioProcessor> processor;

    if (options.pluginBundle != juce::File())
    {
        auto instance = loadBundle (options);
        restoreHostedState (*instance, state);
        // Must follow the restore and precede any rendering: a plug-in that ignored the state
        // would otherwise render the wrong sound without an error.
        checkHostedParameters (*instance, state);
        processor = std::move (instance);
    }
    else
    {
        auto own = std::make_unique<GloamAudioProcessor>();
        own->setStateInformation (state.getData(), (int) state.getSize());

        // The seed reaches only the in-process processor; a hosted instance is given none.
        if (options.seed.has_value())
            own->seedDetuneRandom (*options.seed);

        processor = std::move (own);
    }

    processor->setNonRealtime (true);
    // prepareToPlay does not store these itself, so they are set first for code that asks the
    // processor for its sample rate or block size.
    processor->setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);
    processor->prepareToPlay (options.sampleRate, options.blockSize);
    return processor;
}

// Reads the first two channels, which the buffer must have. Totals build up over calls, so one
// meter serves one part for a whole render.
void LevelMeter::add (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto sample = (double) samples[i];

            // A single NaN or infinity would spoil the sum for the rest of the render, so such
            // samples are counted and kept out of peak and RMS.
            if (! std::isfinite (sample))
            {
                ++measured.nonFiniteSamples;
                continue;
            }

            measured.peak = juce::jmax (measured.peak, std::abs (sample));

            // Exactly 1.0 is still within full scale and is not counted.
            if (std::abs (sample) > 1.0)
                ++measured.samplesOverFullScale;

            sumOfSquares += sample * sample;
            ++finiteSamples;
        }
    }
}

// Leaves the meter unchanged; speed is filled in by renderParts.
RenderStatistics LevelMeter::statistics (juce::int64 numFrames, double sampleRate) const
{
    auto result = measured;
    result.numFrames = numFrames;
    result.durationSeconds = (double) numFrames / sampleRate;
    // Both channels share one mean: a constant 0.5 on the left with silence on the right gives the
    // root of 0.125, about 0.354. With no finite samples the result is 0 instead of a division by
    // zero.
    result.rms = finiteSamples > 0 ? std::sqrt (sumOfSquares / (double) finiteSamples) : 0.0;
    return result;
}

// Index p ties a processor to its MIDI and its writer, so the three vectors must be equally long.
// Parts advance block by block together. On a failed write the result is empty and failedWriter
// holds the part's index; otherwise it stays -1.
std::vector<RenderStatistics> renderParts (const std::vector<juce::AudioProcessor*>& processors,
                                           const std::vector<const TimedMidi*>& midi,
                                           const std::vector<juce::AudioFormatWriter*>& writers,
                                           juce::int64 numFrames,
                                           const RenderOptions& options,
                                           float gain,
                                           const std::function<void (double renderedSeconds)>& onProgress,
                                           int& failedWriter)
{
    const auto sampleRate = options.sampleRate;
    const auto numParts = processors.size();
    failedWriter = -1;

    struct PartState
    {
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        // Keeps its place from block to block, so each message is handed over once.
        size_t nextMessage = 0;
        LevelMeter meter;
    };

    std::vector<PartState> states (numParts);

    for (size_t p = 0; p < numParts; ++p)
    {
        // processBlock uses one buffer for input and output, so it needs the larger count; gain,
        // meter and writer need at least two channels.
        const auto numChannels = juce::jmax (2, processors[p]->getTotalNumInputChannels(),
                                             processors[p]->getTotalNumOutputChannels());
        states[p].buffer.setSize (numChannels, options.blockSize);
    }

    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    for (juce::int64 start = 0; start < numFrames;)
    {
        // The last block may be shorter: 1000 frames in blocks of 512 give 512 and 488.
        const auto length = (int) juce::jmin ((juce::int64) options.blockSize, numFrames - start);

        for (size_t p = 0; p < numParts; ++p)
        {
            auto& state = states[p];
            const auto& messages = midi[p]->messages;

            // Shrinks the block without reallocating. Clearing it keeps the previous block's
            // output from being taken as input.
            state.buffer.setSize (state.buffer.getNumChannels(), length, false, false, true);
            state.buffer.clear();
            state.midi.clear();

            // Relies on messages being sorted by time, as it stops at the first one that belongs
            // to a later block. Messages at or beyond numFrames are not played.
            for (; state.nextMessage < messages.size(); ++state.nextMessage)
            {
                const auto& message = messages[state.nextMessage];
                // At 44100 Hz a message at 1 s falls on frame 44100; in the block starting at
                // 44032 its offset is 68.
                const auto frame = (juce::int64) std::llround (message.seconds * sampleRate);

                if (frame >= start + length)
                    break;

                // A frame before the block, as from a negative time, is moved to the block's first
                // sample, since offsets must not be negative.
                state.midi.addEvent (message.bytes, message.size, (int) juce::jmax ((juce::int64) 0, frame - start));
            }

            processors[p]->processBlock (state.buffer, state.midi);

            // Gain comes before the meter, so peak, RMS and full-scale counts describe the samples
            // handed to the writer.
            if (gain != 1.0f)
                for (int channel = 0; channel < 2; ++channel)
                    juce::FloatVectorOperations::multiply (state.buffer.getWritePointer (channel), gain, length);

            state.meter.add (state.buffer, length);
            // Refers to the first two channels without copying, so the writer gets stereo however
            // many channels the processor uses.
            const juce::AudioBuffer<float> stereo (state.buffer.getArrayOfWritePointers(), 2, length);

            // Stops every part at once. Parts before p have already written this block and later
            // ones have not, so the outputs differ in length.
            if (! writers[p]->writeFromAudioSampleBuffer (stereo, 0, length))
            {
                failedWriter = (int) p;
                return {};
            }
        }

        start += length;
        onProgress ((double) start / sampleRate);
    }

    // The lower limit prevents a division by zero when the render takes no measurable time.
    const auto elapsedSeconds = juce::jmax ((juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0, 1.0e-6);
    std::vector<RenderStatistics> result;

    for (auto& state : states)
    {
        auto statistics = state.meter.statistics (numFrames, sampleRate);
        // All parts share the elapsed time: four parts of 60 s rendered together in 10 s each
        // report 6, not 24.
        statistics.speed = statistics.durationSeconds / elapsedSeconds;
        result.push_back (statistics);
    }

    return result;
}

// Takes a linear magnitude: 1.0 gives "0.00" and 0.5 gives "-6.02". Zero is caught first because
// it has no finite logarithm.
juce::String decibelText (double magnitude)
{
    if (magnitude <= 0.0)
        return "-inf";

    return juce::String (20.0 * std::log10 (magnitude), 2);
}

juce::String gainText (double decibels)
{
    // Rounded before the sign is chosen, so that sign and digits agree: 0.004 gives "0.00 dB"
    // without a plus, and -0.004 becomes plain zero instead of "-0.00".
    const auto rounded = std::round (decibels * 100.0) / 100.0;
    return (rounded > 0.0 ? "+" : "") + juce::String (rounded == 0.0 ? 0.0 : rounded, 2) + " dB";
}
