// Prints each Gloam2 plug-in found where hosts look by default, one per line: "VST3 NAME
// VERSION FILE" for each VST3 module in the default VST3 locations and "LV2 NAME VERSION
// URI" for each LV2 plug-in in the default LV2 path, as the framework's hosting finds
// them, and "CLAP NAME VERSION FILE" for each module in the CLAP locations (~/.clap,
// /usr/lib/clap and CLAP_PATH), as the tests' CLAP host loads them. The installed-package
// test runs it after apt has installed the package.

#include "ClapHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <filesystem>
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

    void printFoundClap()
    {
        namespace fs = std::filesystem;
        std::vector<fs::path> places { fs::path (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toStdString()) / ".clap",
                                       "/usr/lib/clap" };

        for (const auto& entry : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("CLAP_PATH", {}), ":", ""))
            if (entry.isNotEmpty())
                places.emplace_back (entry.toStdString());

        for (const auto& place : places)
        {
            std::error_code error;

            for (fs::recursive_directory_iterator it (place, error), end; it != end && ! error; it.increment (error))
            {
                if (it->path().extension() != ".clap" || ! it->is_regular_file())
                    continue;

                const ClapHost::Module module (it->path().string());

                for (uint32_t i = 0; module.factory != nullptr && i < module.factory->get_plugin_count (module.factory); ++i)
                    if (const auto* descriptor = module.factory->get_plugin_descriptor (module.factory, i);
                        descriptor != nullptr && std::string (descriptor->name) == "Gloam2")
                        std::cout << "CLAP " << descriptor->name << " " << descriptor->version << " " << it->path().string() << "\n";
            }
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
    printFoundClap();
    return 0;
}
