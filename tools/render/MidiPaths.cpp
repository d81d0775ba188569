/*
 * Turns the paths of the command line into the list of MIDI files to work on. expandedInputs does
 * this for both midiFilesOf and midiInputsOf. shareOf then picks indices from such a list, which
 * mean something only with that same vector.
 */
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
        // With an error_code, a path that is missing or cannot be examined counts as no directory
        // instead of throwing, and so goes on as a file.
        std::error_code error;
        return std::filesystem::is_directory (path, error);
    }

    [[noreturn]] void badInput (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message);
    }

    /** The MIDI files of midiPaths, each with its name as typed (givenPaths, beside midiPaths). */
    std::vector<MidiInput> expandedInputs (const std::vector<std::filesystem::path>& midiPaths,
                                           const std::vector<std::filesystem::path>& givenPaths)
    {
        std::vector<MidiInput> files;

        for (size_t p = 0; p < midiPaths.size(); ++p)
        {
            const auto& path = midiPaths[p];

            if (! isDirectory (path))
            {
                // A file named directly is kept whatever its extension; only the contents of
                // directories are filtered by name.
                files.push_back ({ path, givenPaths[p] });
                continue;
            }

            std::vector<std::filesystem::path> found;
            std::error_code error;

            // A range-based loop would throw when a step fails. Here a failure to open or to step
            // lands in error, which is tested after the loop. Subdirectories are not entered.
            for (std::filesystem::directory_iterator entry (path, error), end; ! error && entry != end; entry.increment (error))
                if (! isDirectory (entry->path()) && isMidiFileName (entry->path()))
                    found.push_back (entry->path());

            if (error)
                badInput ("cannot read the directory " + pathText (path) + ": " + juce::String (error.message()));

            if (found.empty())
                badInput (pathText (path) + " holds no MIDI files (*.mid, *.midi, *.kar, *.smf)");

            // Directory iteration has no specified order, so sorting makes it repeatable.
            std::sort (found.begin(), found.end());

            for (const auto& file : found)
                files.push_back ({ file, givenPaths[p] / file.filename() });
        }

        return files;
    }
}

std::vector<std::filesystem::path> midiFilesOf (const std::vector<std::filesystem::path>& midiPaths)
{
    std::vector<std::filesystem::path> files;

    for (const auto& input : expandedInputs (midiPaths, midiPaths))
        files.push_back (input.path);

    return files;
}

// expandedInputs indexes both vectors alike, so the typed names serve only when there are as many
// as paths.
std::vector<MidiInput> midiInputsOf (const RenderOptions& options)
{
    // The names as typed stand beside the paths when the command line gave them.
    const auto& given = options.givenMidiPaths.size() == options.midiPaths.size() ? options.givenMidiPaths : options.midiPaths;
    return expandedInputs (options.midiPaths, given);
}

std::vector<size_t> shareOf (const std::vector<MidiInput>& files, const RenderOptions::Share& share)
{
    std::vector<size_t> order (files.size());

    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    // Byte order (std::string compares as unsigned char), not std::filesystem::path's
    // order, which compares element by element: "a-b" comes before "a/b" here.
    std::stable_sort (order.begin(), order.end(), [&files] (size_t a, size_t b)
                      { return files[a].given.native() < files[b].given.native(); });
    std::vector<size_t> chosen;

    // Needs count of at least 1 and index from 1 to count. With 5 files, share 2 of 3 takes
    // order[1] and order[4], and share 3 only order[2]; a share beyond the number of files is
    // empty.
    for (auto i = (size_t) share.index - 1; i < order.size(); i += (size_t) share.count)
        chosen.push_back (order[i]);

    return chosen;
}

bool isBatch (const RenderOptions& options)
{
    return options.midiPaths.size() > 1 || options.shard.has_value()
        || std::any_of (options.midiPaths.begin(), options.midiPaths.end(), isDirectory);
}
