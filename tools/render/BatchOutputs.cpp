/*
 * Works out every path a batch would write and refuses the batch when two of them meet or one
 * would overwrite an input. plannedOutputs builds the list, parsing and planning the songs where
 * stems are wanted, and gives each entry the location its path resolves to. checkBatchOutputs
 * compares those locations first with the inputs and then with each other, and throws on the first
 * clash. If none is found, it groups the paths by file for the caller.
 */
#include "BatchOutputs.h"

#include "FileNames.h"
#include "MidiSong.h"
#include "OutputFile.h"
#include "OutputNames.h"
#include "PlayPlan.h"

#include "processor/GloamAudioProcessor.h"

#include <map>

namespace
{
    [[noreturn]] void badInput (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message);
    }

    /** A file the batch would write, and the file of the batch that writes it. */
    struct PlannedOutput
    {
        std::filesystem::path path;
        juce::String owner;        // for messages: the MIDI file, and the track of a stem
        // Where path leads once resolved. Comparisons use this one, while path is what messages
        // show and what the caller gets back.
        std::filesystem::path target;
        size_t file = 0;           // among the batch's files
        // 0 for the output of a whole song; checkBatchOutputs takes a value above 0 for a stem's
        // track number.
        int stemTrack = 0;
    };

    /** Every file the batch's processes would write, in the order they would. */
    std::vector<PlannedOutput> plannedOutputs (const RenderOptions& options, const std::vector<BatchFile>& files)
    {
        std::vector<PlannedOutput> planned;

        for (size_t f = 0; f < files.size(); ++f)
        {
            const auto& file = files[f];

            // The name of a whole song's output follows from the options and the path alone, so
            // nothing is parsed and an unreadable song goes unnoticed here.
            if (! options.stems)
            {
                planned.push_back ({ songFile (options, file.path), pathText (file.path), {}, f, 0 });
                continue;
            }

            // A song that fails here adds no entry and stops nothing: its list stays empty, and
            // runBatch turns an empty list of stems into a single job.
            try
            {
                // What the batch has read itself is parsed from memory, because a pipe gives its
                // content once.
                const auto song = file.readByBatch ? parseMidiSong (static_cast<const juce::uint8*> (file.content.getData()),
                                                                    file.content.getSize(), pathText (file.path.filename()))
                                                   : readMidiSong (file.path);
                const auto tailSeconds = options.tailSeconds.value_or (GloamAudioProcessor::tailSeconds);

                for (const auto& part : planPlayback (song, options, tailSeconds).parts)
                    planned.push_back ({ stemFile (options, file.path, part),
                                         pathText (file.path) + " (track " + juce::String (part.trackNumber) + ")", {}, f,
                                         part.trackNumber });
            }
            catch (const RenderFailure&)
            {
            }
        }

        for (auto& output : planned)
        {
            try
            {
                output.target = resolveOutputPath (output.path);
            }
            catch (const RenderFailure&)
            {
                output.target = output.path;   // its process says why it cannot be written
            }
        }

        return planned;
    }

    // The entries share a folded key but not necessarily a target. Equal targets are one file
    // everywhere; targets such as Song.wav and song.wav are one file only where case is ignored,
    // so that message shows both paths.
    [[noreturn]] void refuseTwoInOne (const PlannedOutput& first, const PlannedOutput& second)
    {
        badInput (first.owner + " and " + second.owner
                  + (first.target == second.target
                         ? " would both be written to " + pathText (second.path)
                         : " would be written to " + pathText (first.path) + " and " + pathText (second.path)
                               + ", which a file system that ignores case (vfat, exFAT, ext4 with casefold) takes for one file")
                  + "; render them in separate batches or rename one");
    }
}

std::vector<BatchFileOutputs> checkBatchOutputs (const RenderOptions& options, const std::vector<BatchFile>& files)
{
    const auto planned = plannedOutputs (options, files);
    std::vector<std::filesystem::path> filesRead { options.stateFile };

    for (const auto& file : files)
        filesRead.push_back (file.path);

    // Each output's directory and its name as a file system that ignores case sees it.
    std::map<std::string, size_t> byFoldedName;

    for (size_t i = 0; i < planned.size(); ++i)
    {
        const auto& output = planned[i];

        // The state file's path may be empty, and an empty path is not compared. This runs for
        // each output before its name is entered in the map, so a clash with an input is reported
        // ahead of a clash with a later output.
        for (const auto& fileRead : filesRead)
            if (! fileRead.empty() && isSameFile (output.target, fileRead))
                badInput ("refusing to write " + pathText (output.path) + ": it is one of the inputs of this batch");

        // Only the last component is folded. /out/Song.wav and /out/song.wav get the same key,
        // while /a/song.wav and /b/song.wav keep different ones.
        const auto key = output.target.parent_path().native() + "/" + caseFoldedName (output.target.filename().native());
        // emplace leaves an existing entry alone, so on a clash found->second is the index of the
        // earlier output, which the message names first.
        const auto [found, isNew] = byFoldedName.emplace (key, i);

        if (! isNew)
            refuseTwoInOne (planned[found->second], output);
    }

    // One entry for each file at the same index as in files, left empty where no stems could be
    // planned.
    std::vector<BatchFileOutputs> outputs (files.size());

    for (const auto& output : planned)
    {
        outputs[output.file].files.push_back (output.path);

        // With stems, files and stemTracks grow together, so equal positions in the two lists
        // belong to the same stem.
        if (output.stemTrack > 0)
            outputs[output.file].stemTracks.push_back (output.stemTrack);
    }

    return outputs;
}
