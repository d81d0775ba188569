// Prints each Gloam2 plug-in that the framework's hosting finds where hosts look by
// default, one per line: "VST3 NAME VERSION FILE" for each VST3 module in the default
// VST3 locations, "LV2 NAME VERSION URI" for each LV2 plug-in in the default LV2 path.
// The installed-package test runs it after apt has installed the package.

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

namespace
{
    void printFound (juce::AudioPluginFormat& format)
    {
        for (const auto& file : format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false))
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, file);

            for (const auto* description : found)
                if (description->name == "Gloam2")
                    std::cout << format.getName() << " " << description->name << " " << description->version << " "
                              << description->fileOrIdentifier << "\n";
        }
    }
}

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    printFound (vst3);
    printFound (lv2);
    return 0;
}
