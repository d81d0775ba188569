#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

class GloamAudioProcessor;

/** Saved states that a released version wrote, kept so that every later build can be
    checked to restore them to the same 24 values.

    A release's directory ("released-2.0.0") holds one file per state with the bytes a
    DAW keeps in its project for the VST3 (NAME.vst3state: the processor's state and the
    framework's private trailer), and values.txt, the 24 values that release restored
    from each, as a table with one column per state. */
namespace ReleasedStates
{
    using Values = std::map<juce::String, float>;

    /** The states a release records: each factory preset ("preset-1" to "preset-8") and
        "every-parameter-moved", where each of the 24 parameters is away from its default. */
    juce::StringArray caseNames (int numPresets);

    /** Puts processor into the state of a case: loads the preset, or moves every parameter
        from its default by a fifth of its normalised range, towards the middle. */
    void apply (GloamAudioProcessor& processor, const juce::String& caseName);

    /** The processor's 24 values, by parameter ID, in their own units. */
    Values valuesOf (GloamAudioProcessor& processor);

    /** The "PARAM" values held in a saved state (the processor's bytes, with or without a
        trailer), by ID; empty when the bytes hold no "state" element. */
    Values valuesInSavedState (const juce::MemoryBlock& bytes);

    /** values.txt: a header line "id" and the state names, then one row per parameter,
        each value in the shortest text that reads back as the same float. */
    juce::String valuesTable (const juce::StringArray& names, const std::vector<Values>& values);

    /** Reads a values.txt table: state name -> values. */
    std::map<juce::String, Values> parseValuesTable (const juce::String& text);

    /** The release directories ("released-*") under the fixture directory, oldest first. */
    juce::Array<juce::File> releaseDirectories (const juce::File& fixtureDirectory);

    /** IDs whose values differ (bitwise, as floats), with both values; empty when equal. */
    juce::StringArray differences (const Values& expected, const Values& actual);
}
