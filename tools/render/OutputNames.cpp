/*
 * Builds the paths a render writes to and, when asked, creates the output directory. A whole song
 * and a stem take the same steps: pick the directory, take the base name and extension, then fit
 * the result to the directory's limit on name length. Lengths are counted in bytes, and the
 * extension is never cut. No state is kept between calls, so the same options and MIDI file lead
 * to the same names while the directory and its limit stay the same.
 */
#include "OutputNames.h"

#include "FileNames.h"

#include <vector>

namespace
{
    bool isDirectory (const std::filesystem::path& path)
    {
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // no directory.
        std::error_code error;
        return std::filesystem::is_directory (path, error);
    }

    /** The MIDI file's name without its extension, byte for byte. */
    std::string songName (const std::optional<std::filesystem::path>& midiFile)
    {
        return midiFile.has_value() ? midiFile->stem().native() : std::string ("gloam2-demo");
    }

    /** ".wav" or ".flac", as the options write. */
    std::string extensionOf (const RenderOptions& options)
    {
        return options.fileFormat == FileFormat::flac ? ".flac" : ".wav";
    }

    /** directory/NAME.EXTENSION, NAME shortened where the whole would be longer than the
        directory takes. */
    std::filesystem::path fittedFile (const std::filesystem::path& directory, const std::string& name,
                                      const std::string& extension)
    {
        const auto limit = maximumNameBytes (directory);
        // Sizes are unsigned, so the comparison keeps a limit smaller than the extension from
        // wrapping round to a huge allowance.
        return directory / (shortenedName (name, limit > extension.size() ? limit - extension.size() : 0) + extension);
    }
}

std::filesystem::path outputDirectory (const RenderOptions& options)
{
    if (options.outputDirectory.has_value())
        return *options.outputDirectory;

    std::error_code error;
    const auto current = std::filesystem::current_path (error);
    return error ? std::filesystem::path (".") : current;
}

void prepareOutputDirectory (const RenderOptions& options)
{
    if (! options.outputDirectory.has_value())
        return;

    const auto& directory = *options.outputDirectory;
    std::error_code error;

    if (std::filesystem::exists (directory, error) && ! isDirectory (directory))
        throw RenderFailure (exitBadInput, "--output-dir " + pathText (directory) + " is not a directory");

    // The error code decides, not the returned bool, which is also false when nothing had to be
    // created.
    if (! isDirectory (directory))
        if (std::filesystem::create_directories (directory, error); error)
            throw RenderFailure (exitBadInput, "cannot make the directory " + pathText (directory) + ": "
                                                   + juce::String (error.message()));
}

std::filesystem::path songFile (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile)
{
    // A path given by the user is returned as it is, neither shortened nor joined to the output
    // directory.
    if (options.outputFile.has_value())
        return *options.outputFile;

    return fittedFile (outputDirectory (options), songName (midiFile), extensionOf (options));
}

std::filesystem::path stemFile (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile,
                                const PlayPlan::Part& part)
{
    // Gathered first: a string grown a character at a time is copied at every step, and a
    // file may name a track with megabytes.
    std::vector<juce::juce_wchar> characters;
    characters.reserve ((size_t) part.trackName.length());

    for (const auto character : part.trackName)
        characters.push_back ((character < 32 || juce::CharPointer_ASCII ("/\\:*?\"<>|").indexOf (character) >= 0)
                                  ? (juce::juce_wchar) '_' : character);

    const auto directory = outputDirectory (options);
    const auto number = "-" + juce::String (part.trackNumber).paddedLeft ('0', 2).toStdString();
    const auto track = juce::String (juce::CharPointer_UTF32 (characters.data()), characters.size()).trim().toStdString();
    auto song = songName (midiFile);
    const auto extension = extensionOf (options);
    // Signed, since a long song name can take the room below zero. With a limit of 255, ".wav" and
    // "-03" leave 248; a song of 200 bytes then leaves the track 47, after one for its dash.
    const auto room = (std::ptrdiff_t) maximumNameBytes (directory) - (std::ptrdiff_t) extension.size()
                    - (std::ptrdiff_t) number.size();
    const auto trackRoom = room - (std::ptrdiff_t) song.size() - 1;
    const auto shortTrack = trackRoom > 0 ? shortenedName (track, (size_t) trackRoom) : std::string();

    // Reached by a track without a name as well as by lack of room. The song is cut before the
    // number is added, so that fitting the whole does not cut the number off.
    if (shortTrack.empty())
        return fittedFile (directory, shortenedName (song, (size_t) juce::jmax ((std::ptrdiff_t) 0, room)) + number,
                           extension);

    return fittedFile (directory, song + number + "-" + shortTrack, extension);
}
