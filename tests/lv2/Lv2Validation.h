#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Checks of an LV2 bundle of Gloam2 that more than one test runs: on the bundle this
    build produced, and on the one unpacked from the Debian package. */
namespace Lv2Checks
{
    /** The plug-in's LV2 URI. */
    extern const juce::String pluginUri;

    /** The plug-in's parameter symbols as the LV2 client writes them (it turns "." into "_"),
        with their names and ranges, in the processor's layout order. */
    struct ExpectedParameter
    {
        juce::String symbol, name;
        float minimum, maximum, defaultValue;
    };

    std::vector<ExpectedParameter> expectedParameters();

    /** Runs lv2_validate over the bundle's Turtle files (the framework's and presets.ttl)
        and fails the calling test unless it ran and every error it reports is one that JUCE
        7.0.5's LV2 client writes into any bundle (all 23 of the parameter-group errors
        among them), with no warnings. */
    void expectOnlyFrameworkValidationErrors (const juce::File& bundle);
}
