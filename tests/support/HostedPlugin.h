#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Loads the built Gloam2.vst3 through the framework's VST3 hosting, as a DAW does. */
namespace HostedPlugin
{
    /** The bundle that the functions below load: the one this build produced, unless
        useBundle named another (for example one unpacked from the package). */
    juce::File bundle();

    /** Makes the functions below load the Gloam2.vst3 bundle at path from now on. */
    void useBundle (const juce::File& path);

    /** The class descriptions a host finds when it scans the bundle. */
    juce::OwnedArray<juce::PluginDescription> scan();

    /** A new instance, prepared for sampleRate and blockSize; fails the calling test
        (and returns null) when the module cannot be loaded. */
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 44100.0, int blockSize = 512);

    /** The plug-in's parameter IDs in the order a host enumerates them. */
    juce::StringArray layoutOrder();

    /** The plug-in's range of a parameter, for converting to and from a host's 0..1 values. */
    juce::NormalisableRange<float> rangeOf (const juce::String& id);

    /** Sets a parameter from a value in its own units; takes effect in the next processed block. */
    void setPlain (juce::AudioPluginInstance& instance, const juce::String& id, float plainValue);

    /** A parameter's current value in its own units. */
    float getPlain (juce::AudioPluginInstance& instance, const juce::String& id);

    /** The hosted instance's parameter with the given ID ("Cutoff"), or null. A VST3
        host knows parameters by number and name only, so this goes by layout position. */
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& id);

    /** The bytes the plug-in's component gives a DAW to keep in its project. */
    juce::MemoryBlock componentState (juce::AudioPluginInstance& instance);

    /** Hands bytes to the plug-in's component as a DAW does when it reloads a project. */
    void setComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& bytes);

    /** Renders numSamples in blocks of blockSize through the instance, with the events
        of midi (timestamps in samples from the start), into a new stereo buffer. */
    juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance,
                                     const juce::MidiBuffer& midi,
                                     int numSamples,
                                     int blockSize = 512);

    /** One second of A4 at velocity 100 on four undetuned saws (Unison 4, Spread 0), in
        blocks of 256 after one silent block: a clean periodic tone to check pitch and
        level on. The instance must have been loaded for sampleRate and blocks of 256. */
    juce::AudioBuffer<float> renderPlainA4 (juce::AudioPluginInstance& instance, double sampleRate);
}
