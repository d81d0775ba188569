#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

/** Points XDG_CONFIG_HOME, where Gloam2 keeps the user's settings, at a fresh scratch
    directory while it lives, and puts the previous value back after. */
struct ScratchConfigHome
{
    ScratchConfigHome()
    {
        if (const auto* previous = std::getenv ("XDG_CONFIG_HOME"))
            saved = previous;

        directory.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", directory.getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchConfigHome()
    {
        if (saved.has_value())
            ::setenv ("XDG_CONFIG_HOME", saved->c_str(), 1);
        else
            ::unsetenv ("XDG_CONFIG_HOME");

        directory.deleteRecursively();
    }

    const juce::File directory = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                     .getChildFile ("gloam2-config-" + juce::Uuid().toString());
    std::optional<std::string> saved;

    ScratchConfigHome (const ScratchConfigHome&) = delete;
    ScratchConfigHome& operator= (const ScratchConfigHome&) = delete;
};
