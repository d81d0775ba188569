#include "MidiPaths.h"

#include "FileNames.h"

#include <algorithm>

namespace
{
    bool isMidiFileName (const std::filesystem::path& file)
    {
        return hasExtension (file, "mid") || hasExtension (file, "midi") || hasExtension (file, "kar")
            || hasExtension (file, "smf");
    }

    bool isDirectory (const std::filesystem::path& path)
    {
        std::error_code error;
        return std::filesystem::is_directory (path, error);
    }

    [[noreturn]] void badInput (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message);
    }
}

std::vector<std::filesystem::path> midiFilesOf (const std::vector<std::filesystem::path>& midiPaths)
{
    std::vector<std::filesystem::path> files;

    for (const auto& path : midiPaths)
    {
        if (! isDirectory (path))
        {
            files.push_back (path);
            continue;
        }

        std::vector<std::filesystem::path> found;
        std::error_code error;

        for (std::filesystem::directory_iterator entry (path, error), end; ! error && entry != end; entry.increment (error))
            if (! isDirectory (entry->path()) && isMidiFileName (entry->path()))
                found.push_back (entry->path());

        if (error)
            badInput ("cannot read the directory " + pathText (path) + ": " + juce::String (error.message()));

        if (found.empty())
            badInput (pathText (path) + " holds no MIDI files (*.mid, *.midi, *.kar, *.smf)");

        std::sort (found.begin(), found.end());
        files.insert (files.end(), found.begin(), found.end());
    }

    return files;
}

bool isBatch (const RenderOptions& options)
{
    return options.midiPaths.size() > 1 || std::any_of (options.midiPaths.begin(), options.midiPaths.end(), isDirectory);
}
