/*
 * Hosts a VST3 bundle inside the test process: scan finds its descriptions, load turns the first
 * into a prepared instance, and the other functions set parameters, exchange state and render on
 * it. The bundle's path is shared static state, so useBundle affects later scans and loads, not
 * instances already made.
 */
#include "HostedPlugin.h"

#include "processor/Parameters.h"

#include <gtest/gtest.h>

namespace HostedPlugin
{
    namespace
    {
        juce::File& chosenBundle()
        {
            static juce::File path (GLOAM_VST3_BUNDLE);
            return path;
        }
    }

    juce::File bundle()
    {
        return chosenBundle();
    }

    void useBundle (const juce::File& path)
    {
        chosenBundle() = path;
    }

    juce::OwnedArray<juce::PluginDescription> scan()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());
        return found;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize)
    {
        const auto found = scan();

        if (found.isEmpty())
        {
            // ADD_FAILURE records the failure without leaving the function, so null is returned
            // and callers must check for it.
            ADD_FAILURE() << "no plug-in found in " << bundle().getFullPathName();
            return nullptr;
        }

        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

        if (instance == nullptr)
        {
            ADD_FAILURE() << "cannot instantiate: " << error;
            return nullptr;
        }

        // Buses, rate and block size are settled first, so that prepareToPlay sees the layout and
        // sizes it will be run with.
        instance->enableAllBuses();
        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    // findParameter uses a position in this list as an index into the instance's parameters, so
    // the order must match the plug-in's: a swapped pair would silently address the wrong
    // parameter. Master is in none of the lists and comes last.
    juce::StringArray layoutOrder()
    {
        juce::StringArray ids;

        for (const auto& list : { oscillatorParameters(), phaserParameters(), delayParameters(), reverbParameters(),
                                  envelopeParameters ("Amplitude"), envelopeParameters ("Filter") })
            for (const auto& spec : list)
                ids.add (spec.id);

        ids.add ("Master");
        return ids;
    }

    juce::NormalisableRange<float> rangeOf (const juce::String& id)
    {
        for (const auto& list : { oscillatorParameters(), phaserParameters(), delayParameters(), reverbParameters(),
                                  envelopeParameters ("Amplitude"), envelopeParameters ("Filter") })
            for (const auto& spec : list)
                if (spec.id == id)
                    return spec.range;

        // Any ID missing from the lists ends up here too, so setPlain and getPlain look the
        // parameter up first. On this linear range 0 dB maps to 12 / 15 = 0.8.
        return { -12.0f, 3.0f, 0.01f, 1.0f }; // "Master"
    }

    void setPlain (juce::AudioPluginInstance& instance, const juce::String& id, float plainValue)
    {
        auto* parameter = findParameter (instance, id);

        if (parameter == nullptr)
        {
            ADD_FAILURE() << "no parameter " << id;
            return;
        }

        parameter->setValueNotifyingHost (rangeOf (id).convertTo0to1 (plainValue));
    }

    float getPlain (juce::AudioPluginInstance& instance, const juce::String& id)
    {
        auto* parameter = findParameter (instance, id);
        return parameter != nullptr ? rangeOf (id).convertFrom0to1 (parameter->getValue()) : std::nanf ("");
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& id)
    {
        const auto index = layoutOrder().indexOf (id);
        const auto& parameters = instance.getParameters();
        // indexOf gives -1 for an unknown ID; the check rejects that as well as an index past the
        // instance's parameters.
        return juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index] : nullptr;
    }

    // The framework's host keeps a plug-in's state as XML holding the component's and the
    // controller's streams in base64 under these names.
    juce::MemoryBlock componentState (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostState, bytes;
        instance.getStateInformation (hostState);

        // bytes stays empty when the state is not such XML or has no IComponent entry.
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (const auto* component = xml->getChildByName ("IComponent"))
                bytes.fromBase64Encoding (component->getAllSubText());

        return bytes;
    }

    // Wraps bytes in the host's XML with the component's entry alone, the same entry
    // componentState reads, so the controller's stream is left out.
    void setComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& bytes)
    {
        juce::XmlElement hostState ("VST3PluginState");
        hostState.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (hostState, blob);
        instance.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance,
                                     const juce::MidiBuffer& midi,
                                     int numSamples,
                                     int blockSize)
    {
        juce::AudioBuffer<float> output (2, numSamples);
        juce::AudioBuffer<float> block (juce::jmax (2, instance.getTotalNumOutputChannels()), blockSize);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto length = juce::jmin (blockSize, numSamples - start);
            juce::MidiBuffer blockMidi;

            // The half-open range puts each event in one block, at a time relative to that block's
            // start: in blocks of 512, an event at 600 lands in the second at 88. Events from
            // numSamples on are dropped.
            for (const auto metadata : midi)
                if (metadata.samplePosition >= start && metadata.samplePosition < start + length)
                    blockMidi.addEvent (metadata.getMessage(), metadata.samplePosition - start);

            // Only the last block can be shorter. The storage is reused, so the clear below is
            // needed to remove the previous block's output.
            block.setSize (block.getNumChannels(), length, false, false, true);
            block.clear();
            instance.processBlock (block, blockMidi);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, start, block, channel, 0, length);
        }

        return output;
    }

    juce::AudioBuffer<float> renderPlainA4 (juce::AudioPluginInstance& instance, double sampleRate)
    {
        setPlain (instance, "Unison", 4.0f);
        setPlain (instance, "Spread", 0.0f);
        // One block without notes lets both settings take effect before the note starts.
        render (instance, {}, 256, 256);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        return render (instance, midi, (int) sampleRate, 256);
    }
}
