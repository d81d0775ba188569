// gloam2-render: plays MIDI through Gloam2 and writes WAV files, without a host or a
// screen. See renderUsage() for the command line.

#include "BatchRunner.h"
#include "DemoSong.h"
#include "FileNames.h"
#include "WholeFile.h"
#include "Interruption.h"
#include "MidiSong.h"
#include "OutputFile.h"
#include "PlayPlan.h"
#include "ProgressLine.h"
#include "RenderOptions.h"
#include "RenderSession.h"
#include "TrackListing.h"

#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <map>
#include <sched.h>

namespace
{
    void listPresets()
    {
        GloamAudioProcessor processor;

        for (size_t i = 0; i < processor.presets.size(); ++i)
            std::cout << (i + 1) << "  " << processor.presets[i].name << "\n";
    }

    void listParameters()
    {
        GloamAudioProcessor processor;
        std::cout << juce::String ("ID").paddedRight (' ', 20) << juce::String ("name").paddedRight (' ', 18)
                  << juce::String ("range").paddedRight (' ', 18) << "default\n";

        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

            if (ranged == nullptr)
                continue;

            const auto& range = ranged->getNormalisableRange();
            auto unit = unitSuffix (ranged->paramID);

            if (unit.isEmpty())
                unit = unitSuffix (ranged->paramID.fromLastOccurrenceOf (".", false, false));

            unit = unit.trim().isNotEmpty() ? " " + unit.trim() : juce::String();
            const auto rangeText = juce::String (range.start) + " .. " + juce::String (range.end) + unit;
            std::cout << ranged->paramID.paddedRight (' ', 20) << ranged->getName (64).paddedRight (' ', 18)
                      << rangeText.paddedRight (' ', 18)
                      << juce::String (ranged->convertFrom0to1 (ranged->getDefaultValue())) << unit << "\n";
        }
    }

    juce::String formatName (SampleFormat format)
    {
        switch (format)
        {
            case SampleFormat::int16: return "16-bit";
            case SampleFormat::int24: return "24-bit";
            case SampleFormat::float32: return "32-bit float";
        }

        return {};
    }

    int bitsPerSample (SampleFormat format)
    {
        switch (format)
        {
            case SampleFormat::int16: return 16;
            case SampleFormat::int24: return 24;
            case SampleFormat::float32: return 32; // the framework writes 32-bit WAV data as float
        }

        return 24;
    }

    [[noreturn]] void badInput (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message);
    }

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

    /** The MIDI files that the command line names: files as given, and the MIDI files of
        each directory (by extension, in order of their names). */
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

    std::filesystem::path outputDirectory (const RenderOptions& options)
    {
        if (options.outputDirectory.has_value())
            return *options.outputDirectory;

        std::error_code error;
        const auto current = std::filesystem::current_path (error);
        return error ? std::filesystem::path (".") : current;
    }

    /** The MIDI file's name without its extension, byte for byte. */
    std::string songName (const std::optional<std::filesystem::path>& midiFile)
    {
        return midiFile.has_value() ? midiFile->stem().native() : std::string ("gloam2-demo");
    }

    /** directory/NAME.wav, NAME shortened (never inside a UTF-8 character) where the
        whole would be longer than the directory takes: a name the user gave never makes
        the render fail. */
    std::filesystem::path fittedFile (const std::filesystem::path& directory, const std::string& name)
    {
        const std::string extension (".wav");
        const auto limit = maximumNameBytes (directory);
        return directory / (shortenedName (name, limit > extension.size() ? limit - extension.size() : 0) + extension);
    }

    std::filesystem::path outputFor (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile)
    {
        if (options.outputFile.has_value())
            return *options.outputFile;

        return fittedFile (outputDirectory (options), songName (midiFile));
    }

    /** NAME-TRACKNUMBER-TRACKNAME.wav, with the characters that do not belong in a file
        name replaced; the number has at least two digits, so that stems sort in order.
        Where the whole would be too long for the directory, the track's name is
        shortened first, then the song's: the number stays, so that stems stay apart. */
    std::filesystem::path stemFile (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile,
                                    const PlayPlan::Part& part)
    {
        juce::String trackName;

        for (const auto character : part.trackName)
            trackName << juce::String::charToString ((character < 32 || juce::String ("/\\:*?\"<>|").containsChar (character))
                                                         ? (juce::juce_wchar) '_' : character);

        const auto directory = outputDirectory (options);
        const auto number = "-" + juce::String (part.trackNumber).paddedLeft ('0', 2).toStdString();
        const auto track = trackName.trim().toStdString();
        auto song = songName (midiFile);
        const auto room = (std::ptrdiff_t) maximumNameBytes (directory) - (std::ptrdiff_t) std::string (".wav").size()
                        - (std::ptrdiff_t) number.size();
        const auto trackRoom = room - (std::ptrdiff_t) song.size() - 1;
        const auto shortTrack = trackRoom > 0 ? shortenedName (track, (size_t) trackRoom) : std::string();

        if (shortTrack.empty())
            return fittedFile (directory, shortenedName (song, (size_t) juce::jmax ((std::ptrdiff_t) 0, room)) + number);

        return fittedFile (directory, song + number + "-" + shortTrack);
    }

    void prepareOutputDirectory (const RenderOptions& options)
    {
        if (! options.outputDirectory.has_value())
            return;

        const auto& directory = *options.outputDirectory;
        std::error_code error;

        if (std::filesystem::exists (directory, error) && ! isDirectory (directory))
            badInput ("--output-dir " + pathText (directory) + " is not a directory");

        if (! isDirectory (directory))
            if (std::filesystem::create_directories (directory, error); error)
                badInput ("cannot make the directory " + pathText (directory) + ": " + juce::String (error.message()));
    }

    /** A batch's file that the batch has read and passes on standard input. */
    MidiSong readSongFromStandardInput (const std::filesystem::path& name)
    {
        const auto bytes = readWholeFile ("/dev/stdin", "MIDI file", maximumMidiFileBytes, FileKind::fileOrPipe);
        return parseMidiSong (static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize(), pathText (name.filename()));
    }

    /** Renders one song (a MIDI file, or the demo phrase) into its file, or its stems. */
    int renderSong (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile, bool reportToBatch)
    {
        // The song is let go once planned: the plan holds all that plays. The duration
        // check in planning takes the in-process plug-in's tail; a hosted one's own tail
        // is checked again below.
        const auto plan = [&]
        {
            const auto song = ! midiFile.has_value()            ? demoSong()
                            : options.batchItemOnStandardInput ? readSongFromStandardInput (*midiFile)
                                                               : readMidiSong (*midiFile);
            return planPlayback (song, options, options.tailSeconds.value_or (GloamAudioProcessor::tailSeconds));
        }();

        if (plan.drumsNotice.isNotEmpty())
        {
            if (reportToBatch)
                BatchItemReport::notice (plan.drumsNotice);
            else
                std::cerr << "note: " << plan.drumsNotice << std::endl;
        }

        if (plan.notesDroppedByTranspose > 0)
            std::cerr << "warning: --transpose " << options.transposeSemitones << " moves " << plan.notesDroppedByTranspose
                      << (plan.notesDroppedByTranspose == 1 ? " note" : " notes") << " outside 0-127; "
                      << (plan.notesDroppedByTranspose == 1 ? "it is" : "they are") << " dropped" << std::endl;

        const auto state = buildState (options);

        // Each part through a processor of its own: stems must not share voices or effects.
        std::vector<std::unique_ptr<juce::AudioProcessor>> processors;

        for (size_t i = 0; i < plan.parts.size(); ++i)
            processors.push_back (createProcessor (options, state));

        const auto tailSeconds = options.tailSeconds.value_or (processors.front()->getTailLengthSeconds());
        checkRenderLength (plan, tailSeconds, options);
        const auto lengthSeconds = plan.lengthSeconds + tailSeconds;

        // A millionth of a frame of slack: tempo arithmetic in double precision must not
        // add a frame to a length that is whole.
        const auto numFrames = juce::jmax ((juce::int64) 1, (juce::int64) std::ceil (lengthSeconds * options.sampleRate - 1.0e-6));
        const auto totalSeconds = (double) numFrames / options.sampleRate;

        if (! reportToBatch)
            prepareOutputDirectory (options);

        std::vector<std::filesystem::path> filesRead { options.stateFile };

        if (midiFile.has_value())
            filesRead.push_back (*midiFile);

        std::vector<std::unique_ptr<OutputFile>> outputs;

        for (const auto& part : plan.parts)
            outputs.push_back (std::make_unique<OutputFile> (options.stems ? stemFile (options, midiFile, part)
                                                                           : outputFor (options, midiFile),
                                                             filesRead));

        // The whole render must fit beside what is on the disk already.
        const auto bits = bitsPerSample (options.format);
        std::map<std::filesystem::path, std::pair<double, double>> byFileSystem; // directory: bytes needed, bytes free

        for (const auto& output : outputs)
            if (const auto free = output->freeBytes())
            {
                auto& entry = byFileSystem[output->destination().parent_path()];
                entry.first += (double) estimatedWavBytes (numFrames, bits);
                entry.second = (double) *free;
            }

        for (const auto& [directory, space] : byFileSystem)
            if (space.first > space.second)
                badInput ("cannot write " + pathText (outputs.size() == 1 ? outputs.front()->path() : directory)
                          + ": the render needs " + sizeText (space.first) + " (" + durationText (totalSeconds)
                          + " of " + formatName (options.format) + " stereo at " + juce::String (options.sampleRate)
                          + " Hz" + (outputs.size() > 1 ? ", " + juce::String ((int) outputs.size()) + " files" : juce::String())
                          + "), but the file system there has only " + sizeText (space.second) + " free");

        std::vector<std::unique_ptr<juce::AudioFormatWriter>> writers;

        for (const auto& output : outputs)
            writers.push_back (output->open (options.sampleRate, bits, numFrames));

        std::vector<juce::AudioProcessor*> processorPointers;
        std::vector<const TimedMidi*> midiPointers;
        std::vector<juce::AudioFormatWriter*> writerPointers;

        for (size_t i = 0; i < plan.parts.size(); ++i)
        {
            processorPointers.push_back (processors[i].get());
            midiPointers.push_back (&plan.parts[i].midi);
            writerPointers.push_back (writers[i].get());
        }

        ProgressLine progress (! options.quiet && ! reportToBatch);
        int failedWriter = -1;
        const auto statistics = renderParts (processorPointers, midiPointers, writerPointers, numFrames, options,
                                             [&] (double renderedSeconds)
                                             {
                                                 if (reportToBatch)
                                                     BatchItemReport::progress (renderedSeconds / totalSeconds);

                                                 progress.update ([&]
                                                                  {
                                                                      return "rendering "
                                                                           + juce::String (juce::roundToInt (100.0 * renderedSeconds / totalSeconds)).paddedLeft (' ', 3)
                                                                           + "% (" + juce::String (renderedSeconds, 1) + " of "
                                                                           + juce::String (totalSeconds, 1) + " s)";
                                                                  });
                                             },
                                             failedWriter);
        progress.finish();

        for (auto& processor : processors)
            processor->releaseResources();

        writers.clear();

        if (failedWriter >= 0)
        {
            outputs[(size_t) failedWriter]->checkWrites();   // throws with the system's reason
            badInput ("cannot write " + pathText (outputs[(size_t) failedWriter]->path()) + ": writing the audio failed");
        }

        juce::int64 nonFinite = 0;
        int numNotes = 0;
        RenderStatistics combined;
        double sumOfMeanSquares = 0.0;

        for (size_t i = 0; i < statistics.size(); ++i)
        {
            const auto& part = statistics[i];
            nonFinite += part.nonFiniteSamples;
            numNotes += plan.parts[i].midi.numNotes;
            combined = { part.numFrames, part.durationSeconds, juce::jmax (combined.peak, part.peak), 0.0,
                         nonFinite, combined.samplesOverFullScale + part.samplesOverFullScale, part.speed };
            sumOfMeanSquares += part.rms * part.rms;
        }

        combined.rms = std::sqrt (sumOfMeanSquares / (double) juce::jmax ((size_t) 1, statistics.size()));
        const auto through = options.pluginBundle == juce::File() ? juce::String ("in-process")
                                                                  : "through " + options.pluginBundle.getFileName();
        const auto heading = "Rendered " + plan.description + " ("
                           + (options.stems ? juce::String ((int) plan.parts.size()) + " stems, " : juce::String())
                           + juce::String (numNotes) + " notes) at " + juce::String (options.sampleRate) + " Hz, "
                           + formatName (options.format) + ", " + through;

        if (! reportToBatch && (! options.quiet || nonFinite > 0))
        {
            std::cout << heading << "\n"
                      << "  duration    " << juce::String (combined.durationSeconds, 2) << " s\n"
                      << "  peak        " << decibelText (combined.peak) << " dBFS\n"
                      << "  RMS         " << decibelText (combined.rms) << " dBFS\n"
                      << "  non-finite  " << nonFinite << " samples\n"
                      << "  speed       " << juce::String (combined.speed, 1) << "x real time" << std::endl;

            if (options.stems)
            {
                std::cout << "  stems:\n";

                for (size_t i = 0; i < statistics.size(); ++i)
                    std::cout << "    " << pathText (outputs[i]->path().filename()) << "  " << plan.parts[i].midi.numNotes
                              << " notes, peak " << decibelText (statistics[i].peak) << " dBFS, RMS "
                              << decibelText (statistics[i].rms) << " dBFS\n";

                std::cout << std::flush;
            }
        }

        for (size_t i = 0; i < statistics.size(); ++i)
            if (statistics[i].samplesOverFullScale > 0 && options.format != SampleFormat::float32)
                std::cerr << "warning: " << statistics[i].samplesOverFullScale << " samples"
                          << (options.stems ? " of " + pathText (outputs[i]->path().filename()) : juce::String())
                          << " exceed full scale (peak " << decibelText (statistics[i].peak) << " dBFS) and are clipped in the "
                          << formatName (options.format) << " file; --bits 32f keeps them, a lower Master avoids them"
                          << std::endl;

        if (nonFinite > 0)
            throw RenderFailure (exitPluginFailure, "the plug-in produced " + juce::String (nonFinite)
                                                        + " non-finite samples; nothing written");

        for (auto& output : outputs)
            output->commit();

        if (reportToBatch)
            BatchItemReport::result (combined, numNotes);
        else if (! options.quiet)
            for (const auto& output : outputs)
                std::cout << "Wrote " << pathText (output->path()) << std::endl;

        return exitSuccess;
    }

    int listTracks (const RenderOptions& options)
    {
        int worst = exitSuccess;
        auto first = true;

        for (const auto& file : midiFilesOf (options.midiPaths))
        {
            try
            {
                const auto listing = trackListing (readMidiSong (file));
                std::cout << (first ? "" : "\n") << listing << std::flush;
                first = false;
            }
            catch (const RenderFailure& failure)
            {
                std::cerr << "gloam2-render: " << failure.what() << std::endl;
                worst = juce::jmax (worst, (int) failure.code);
            }
        }

        return worst;
    }

    int numberOfCores()
    {
        cpu_set_t set;
        CPU_ZERO (&set);

        if (sched_getaffinity (0, sizeof (set), &set) == 0)
            return juce::jmax (1, CPU_COUNT (&set));

        return juce::jmax (1, juce::SystemStats::getNumCpus());
    }

    /** Refuses a batch, before anything renders, in which two outputs would be one file
        or an output would be one of the files the batch reads. Every output counts, stems
        included: each song is planned here as its process will plan it, to learn the
        tracks that name its stems (one that cannot be read or planned fails in its own
        process, with the reason). Outputs are compared where the file system takes them (links
        and ".." resolved), and by their names folded as a file system that ignores case
        folds them (see caseFoldedName), so that a batch written to vfat, exFAT or a
        casefolded ext4 loses no file either. */
    void checkBatchOutputs (const RenderOptions& options, const std::vector<BatchFile>& files)
    {
        struct Planned
        {
            std::filesystem::path path, target;
            juce::String owner;
        };

        std::vector<Planned> planned;

        for (const auto& file : files)
        {
            if (! options.stems)
            {
                planned.push_back ({ outputFor (options, file.path), {}, pathText (file.path) });
                continue;
            }

            try
            {
                const auto song = file.readByBatch ? parseMidiSong (static_cast<const juce::uint8*> (file.content.getData()),
                                                                    file.content.getSize(), pathText (file.path.filename()))
                                                   : readMidiSong (file.path);

                for (const auto& part : planPlayback (song, options, options.tailSeconds.value_or (GloamAudioProcessor::tailSeconds)).parts)
                    planned.push_back ({ stemFile (options, file.path, part), {},
                                         pathText (file.path) + " (track " + juce::String (part.trackNumber) + ")" });
            }
            catch (const RenderFailure&)
            {
            }
        }

        std::vector<std::filesystem::path> filesRead { options.stateFile };

        for (const auto& file : files)
            filesRead.push_back (file.path);

        std::map<std::string, size_t> byName;

        for (size_t i = 0; i < planned.size(); ++i)
        {
            auto& output = planned[i];

            try
            {
                output.target = resolveOutputPath (output.path);
            }
            catch (const RenderFailure&)
            {
                output.target = output.path;   // its process says why it cannot be written
            }

            for (const auto& fileRead : filesRead)
                if (! fileRead.empty() && isSameFile (output.target, fileRead))
                    badInput ("refusing to write " + pathText (output.path) + ": it is one of the inputs of this batch");

            const auto key = output.target.parent_path().native() + "/" + caseFoldedName (output.target.filename().native());
            const auto [found, isNew] = byName.emplace (key, i);

            if (isNew)
                continue;

            const auto& first = planned[found->second];
            badInput (first.owner + " and " + output.owner
                      + (first.target == output.target
                             ? " would both be written to " + pathText (output.path)
                             : " would be written to " + pathText (first.path) + " and " + pathText (output.path)
                                   + ", which a file system that ignores case (vfat, exFAT, ext4 with casefold) takes for one file")
                      + "; render them in separate batches or rename one");
        }
    }

    int renderBatch (RenderOptions options, const std::vector<std::string>& arguments)
    {
        const auto paths = midiFilesOf (options.midiPaths);
        prepareOutputDirectory (options);
        const auto files = readBatchFiles (paths, options.stems);
        checkBatchOutputs (options, files);

        if (options.jobs == 0)
            options.jobs = numberOfCores();

        return runBatch (options, arguments, files);
    }

    int run (const std::vector<std::string>& arguments)
    {
        const auto options = parseRenderOptions (arguments);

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
                listPresets();
                return exitSuccess;
            case RenderOptions::Action::listParameters:
                listParameters();
                return exitSuccess;
            case RenderOptions::Action::listTracks:
                return listTracks (options);
            case RenderOptions::Action::render:
                break;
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
            return renderBatch (options, arguments);

        return renderSong (options, options.midiPaths.empty() ? std::optional<std::filesystem::path>() : options.midiPaths.front(),
                           false);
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
