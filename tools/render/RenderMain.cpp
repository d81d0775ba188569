// gloam2-render: plays MIDI through Gloam2 and writes WAV files, without a host or a
// screen. See renderUsage() for the command line.

#include "BatchOutputs.h"
#include "BatchRunner.h"
#include "Interruption.h"
#include "Listings.h"
#include "MidiPaths.h"
#include "OutputNames.h"
#include "RenderOptions.h"
#include "RenderSession.h"
#include "SongRender.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <sched.h>

namespace
{
    // Counts the cores this process may run on, not those of the machine: bound to 4 of 16, it
    // gives 4.
    int numberOfCores()
    {
        cpu_set_t set;
        CPU_ZERO (&set);

        if (sched_getaffinity (0, sizeof (set), &set) == 0)
            return juce::jmax (1, CPU_COUNT (&set));

        // Used when the affinity call fails, for instance where the system has more processors
        // than the set can hold.
        return juce::jmax (1, juce::SystemStats::getNumCpus());
    }

    int renderBatch (const RenderOptions& options)
    {
        const auto inputs = midiInputsOf (options);
        prepareOutputDirectory (options);

        // Every output of the whole collection is checked, on each share, so that a share
        // refuses exactly what the whole would: a collision between two shares' files
        // would otherwise lose one of them unseen.
        const auto allFiles = readBatchFiles (inputs, options.stems);
        const auto allOutputs = checkBatchOutputs (options, allFiles);
        std::vector<BatchFile> files;
        std::vector<BatchFileOutputs> outputs;
        std::vector<std::filesystem::path> everyOutput;

        for (const auto& file : allOutputs)
            everyOutput.insert (everyOutput.end(), file.files.begin(), file.files.end());

        if (! options.shard.has_value())
        {
            files = allFiles;
            outputs = allOutputs;
        }
        else
        {
            for (const auto index : shareOf (inputs, *options.shard))
            {
                files.push_back (allFiles[index]);
                outputs.push_back (allOutputs[index]);
            }

            if (files.empty())
                std::cerr << "gloam2-render: note: share " << options.shard->index << " of " << options.shard->count
                          << " holds none of the " << inputs.size() << (inputs.size() == 1 ? " file" : " files") << std::endl;
        }

        return runBatch (options, files, outputs, everyOutput);
    }

    int run (const std::vector<std::string>& arguments)
    {
        auto options = parseRenderOptions (arguments);

        if (options.jobs == 0)
            options.jobs = numberOfCores();

        if (options.batchItem.has_value())
            Interruption::tieToParent (options.batchParent);

        switch (options.action)
        {
            case RenderOptions::Action::help:
                std::cout << renderUsage();
                return exitSuccess;
            case RenderOptions::Action::version:
                std::cout << "gloam2-render " << GLOAM_VERSION_STRING << std::endl;
                return exitSuccess;
            case RenderOptions::Action::listPresets:
                printPresets();
                return exitSuccess;
            case RenderOptions::Action::listParameters:
                printParameters();
                return exitSuccess;
            case RenderOptions::Action::listTracks:
                return printTrackListings (options);
            case RenderOptions::Action::render:
                break;
        }

        // Saved once, before anything renders: not again by the processes of a batch.
        if (options.savePreset.isNotEmpty() && ! options.batchItem.has_value())
        {
            const auto file = savePreset (options);
            std::cout << "saved preset \"" << file.getFileNameWithoutExtension() << "\": " << file.getFullPathName() << std::endl;

            if (options.midiPaths.empty())
                return exitSuccess;
        }

        if (options.batchItem.has_value())
        {
            try
            {
                return renderSong (options, *options.batchItem, true);
            }
            catch (const RenderFailure& failure)
            {
                BatchItemReport::failure (failure.code, failure.what());
                throw;
            }
        }

        if (isBatch (options))
            return renderBatch (options);

        const auto midiFile = options.midiPaths.empty() ? std::optional<std::filesystem::path>() : options.midiPaths.front();
        return renderSongWithReport (options, midiFile);
    }
}

int main (int argc, char* argv[])
{
    // First of all, so that a signal during start-up, reading or loading also ends the
    // program at once.
    Interruption::install();

    // The parameter store and the hosting classes need the message thread set up;
    // no window is ever opened, so no display is needed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // As bytes: a file name need not be UTF-8.
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    try
    {
        return run (arguments);
    }
    catch (const RenderFailure& failure)
    {
        std::cerr << "gloam2-render: " << failure.what() << std::endl;
        return failure.code;
    }
}
