#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** A factory preset: its name and its own copy of the "state" element. */
struct FactoryPreset
{
    juce::String name;
    std::unique_ptr<juce::XmlElement> state;
};

/** Parses a preset document ("presets" root holding "preset" elements, each with a
    "name" and a "state" child). A document that does not parse or has another root
    gives an empty list; a "preset" element lacking "name" or "state" is skipped. */
std::vector<FactoryPreset> parseFactoryPresets (const juce::String& documentText);

/** The presets embedded in the module. */
std::vector<FactoryPreset> loadEmbeddedFactoryPresets();
