// Writes the factory preset document, resources/presets.xml.
//
// The values are the presets' settings on each parameter's step. Each becomes the
// nearest 32-bit float and is written the way the parameter store writes its state,
// so that a loaded preset reproduces exactly what a saved project would hold.
//
// Usage: gloam2-make-presets OUTPUT_FILE

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <iostream>

namespace
{
    // Sizes the name list and every row of the table. After raising it, extend them all:
    // std::array accepts a shorter list and fills the rest with null names or zeros, without an
    // error.
    constexpr int numPresets = 8;

    // A name's position selects its column in the rows and its place in the document. Reordering
    // the names alone would give presets each other's sounds.
    const std::array<const char*, numPresets> presetNames {
        "cold winter pad", "soft melancholy pad", "trance sequence ready", "thick percussive bass",
        "epic hypersaw",   "wasps in space",      "tunnel harmonies",      "arpeggiate me",
    };

    // One parameter across the presets. In "Cutoff" the second value, 333, belongs to the second
    // name, "soft melancholy pad".
    struct Row
    {
        // Written out unchanged as the id attribute and also used as the sort key.
        const char* id;
        std::array<float, numPresets> values;
    };

    // clang-format off
    const Row rows[] {
        { "Unison",            { 32, 13, 7, 4, 64, 23, 13, 23 } },
        { "Spread",            { 0.059f, 0.051f, 0.031f, 0.018f, 0.061f, 0.091f, 0.051f, 0.031f } },
        { "Shape",             { 0, 0.37f, 0.02f, 0.52f, 0, 0, 0.01f, 0 } },
        { "Dirt",              { 0, 0, 0, 0, 0.38f, 0, 0.7f, 0 } },
        { "Cutoff",            { 20000, 333, 272, 107, 20000, 20000, 136, 1234 } },
        { "Resonance",         { 1.63f, 1.23f, 2.87f, 3.15f, 2.48f, 2.48f, 1.23f, 1.89f } },
        { "FilterEnv",         { 0.378f, 0.43f, 0.892f, 0.927f, 0.927f, 0.927f, 1, 0.237f } },
        { "PitchBendRange",    { 2, 2, 2, 2, 2, 2, 2, 2 } },
        { "PhaserDepth",       { 0.23f, 0.23f, 0.23f, 0.09f, 0.36f, 0.36f, 0.23f, 0.46f } },
        { "PhaserRate",        { 0.21f, 0.21f, 0.21f, 0.22f, 0.18f, 0.18f, 0.21f, 0.13f } },
        { "PhaserMix",         { 0.08f, 0, 0.53f, 0.27f, 0.67f, 0.18f, 0, 0.75f } },
        { "DelayTime",         { 250.9f, 295, 295, 232.5f, 500.9f, 500.9f, 400.5f, 357.9f } },
        { "DelayMix",          { 0.41f, 0.45f, 0.24f, 0.15f, 0.74f, 0.35f, 0.45f, 0.14f } },
        { "DelayFeedback",     { 0.43f, 0.61f, 0.47f, 0.47f, 0.54f, 0.54f, 0.6f, 0.53f } },
        { "Space",             { 0.51f, 0.32f, 0.16f, 0, 0.62f, 0.33f, 0.97f, 0.15f } },
        { "Amplitude.Attack",  { 0.075f, 0.313f, 0.02f, 0.014f, 0.265f, 0.15f, 0.658f, 0.017f } },
        { "Amplitude.Decay",   { 0.424f, 0.424f, 0.254f, 0.424f, 0.424f, 0.424f, 0.424f, 0.124f } },
        { "Amplitude.Sustain", { 0.72f, 0.72f, 0.53f, 0, 0.8f, 0.63f, 0.72f, 0 } },
        { "Amplitude.Release", { 0.478f, 0.826f, 0.189f, 0.176f, 0.176f, 0.176f, 0.826f, 0.083f } },
        { "Filter.Attack",     { 0.147f, 0.229f, 0.003f, 0.002f, 0.048f, 0.048f, 0.779f, 0.108f } },
        { "Filter.Decay",      { 0.2f, 0.2f, 0.12f, 0.135f, 0.135f, 0.135f, 0.2f, 0.2f } },
        { "Filter.Sustain",    { 0.82f, 0.82f, 0.16f, 0.16f, 0.16f, 0.16f, 0.82f, 0 } },
        { "Filter.Release",    { 0.375f, 0.5f, 0.267f, 0.127f, 0.127f, 0.127f, 0.5f, 0.166f } },
        { "Master",            { 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    // clang-format on

    std::unique_ptr<juce::XmlElement> makeState (int presetIndex)
    {
        juce::ValueTree state ("state");
        juce::StringArray ids;

        for (const auto& row : rows)
            ids.add (row.id);

        // The parameter store keeps its children in ascending code-point order of their IDs.
        ids.sort (false);

        // The sorted list sets the order of the output, so rows may be arranged freely:
        // "DelayTime" stands first among the delay rows but is written after "DelayFeedback" and
        // "DelayMix". A dot sorts before letters, which puts "Filter.Attack" ahead of "FilterEnv".
        for (const auto& id : ids)
        {
            // The search does not stop at a match, so IDs must be unique: one listed twice would
            // be written four times.
            for (const auto& row : rows)
            {
                if (id != row.id)
                    continue;

                // A new tree is made for each parameter because a ValueTree is a handle to shared
                // data, and one node cannot sit in the state twice.
                juce::ValueTree param ("PARAM");
                param.setProperty ("id", id, nullptr);
                // The float widens to a double here, which keeps its exact value.
                param.setProperty ("value", row.values[(size_t) presetIndex], nullptr);
                state.appendChild (param, nullptr);
            }
        }

        // Node types become tag names and properties become attributes.
        return state.createXml();
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: gloam2-make-presets OUTPUT_FILE\n";
        return 1;
    }

    juce::XmlElement presets ("presets");

    for (int i = 0; i < numPresets; ++i)
    {
        // The new element belongs to the document, so this pointer must not be deleted.
        auto* preset = presets.createNewChildElement ("preset");
        preset->createNewChildElement ("name")->addTextElement (presetNames[(size_t) i]);
        // Ownership of the state passes to the preset element.
        preset->addChildElement (makeState (i).release());
    }

    // A relative path is resolved against the working directory, while an absolute one is taken as
    // it is.
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! presets.writeTo (output))
    {
        std::cerr << "gloam2-make-presets: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
