#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

/** The engine benchmark's cases, shared with the equivalence tests so that every case
    that is timed is also a case whose sound is checked against the reference. */
namespace EngineCases
{
    using Settings = std::vector<std::pair<juce::String, float>>;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    /** The chord's notes, played at MIDI velocity 100. */
    constexpr int chord[] { 48, 52, 55, 59, 60, 64, 67, 71 };
    constexpr int velocity = 100;

    inline Settings worstSettings()
    {
        return {
            { "Unison", 64.0f }, { "Shape", 0.5f }, { "Dirt", 0.5f }, { "Cutoff", 1000.0f }, { "FilterEnv", 1.0f },
            // Long filter-envelope stages keep the cutoff moving on every sample measured.
            { "Filter.Attack", 8.0f }, { "Filter.Decay", 8.0f }, { "Filter.Sustain", 0.0f },
        };
    }

    struct Case
    {
        std::string name;
        Settings settings;
        int notes = 8;
        double preRollSeconds = 0.0;   // rendered before the measurement starts
        bool releaseBeforeMeasuring = false;
        bool automate = false;         // one parameter changed per measured block
    };

    inline std::vector<Case> cases()
    {
        return {
            { "worst", worstSettings(), 8, 0.0, false, false },
            { "defaults", {}, 8, 0.0, false, false },
            { "one note", {}, 1, 0.0, false, false },
            { "tail", {}, 8, 1.0, true, false },
            { "automation", worstSettings(), 8, 0.0, false, true },
        };
    }

    /** Blocks rendered before the measurement starts. */
    inline int preRollBlocks (const Case& c) { return (int) (c.preRollSeconds * sampleRate / blockSize); }

    /** The automation case's parameter change before measured block blockIndex: one
        parameter per block, cycling through the voice's and the effects' dials. */
    inline std::pair<juce::String, float> automationStep (int blockIndex)
    {
        static const std::vector<std::pair<juce::String, std::pair<float, float>>> sweeps {
            { "Cutoff", { 200.0f, 4000.0f } },   { "Shape", { 0.0f, 1.0f } },
            { "Dirt", { 0.0f, 1.0f } },          { "Resonance", { 0.5f, 6.0f } },
            { "FilterEnv", { 0.2f, 1.0f } },     { "Spread", { 0.0f, 0.1f } },
            { "PhaserMix", { 0.0f, 1.0f } },     { "Space", { 0.0f, 1.0f } },
            { "DelayMix", { 0.0f, 1.0f } },
        };

        const auto& [id, range] = sweeps[(size_t) blockIndex % sweeps.size()];
        const auto position = 0.5f + 0.5f * std::sin ((float) blockIndex * 0.01f);
        return { id, range.first + (range.second - range.first) * position };
    }
}
