// gloam2-render: plays MIDI through Gloam2 and writes WAV files, without a host or a
// screen. See renderUsage() for the command line.

#include "BatchRunner.h"
#include "InputFile.h"
#include "Interruption.h"
#include "MidiSong.h"
#include "OutputFile.h"
#include "PlayPlan.h"
#include "ProgressLine.h"
#include "RenderInput.h"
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

    bool isMidiFileName (const juce::File& file)
    {
        return file.hasFileExtension (".mid;.midi;.kar;.smf");
    }

    /** The MIDI files that the inputs name: files as given, and the MIDI files of each
        directory (by extension, in order of their names). */
    std::vector<juce::File> expandInputs (const std::vector<juce::File>& inputs)
    {
        std::vector<juce::File> files;

        for (const auto& input : inputs)
        {
            if (! input.isDirectory())
            {
                files.push_back (input);
                continue;
            }

            auto found = input.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
            found.sort();
            const auto before = files.size();

            for (const auto& file : found)
                if (isMidiFileName (file))
                    files.push_back (file);

            if (files.size() == before)
                badInput (input.getFullPathName() + " holds no MIDI files (*.mid, *.midi, *.kar, *.smf)");
        }

        return files;
    }

    bool isBatch (const RenderOptions& options)
    {
        return options.inputs.size() > 1
            || std::any_of (options.inputs.begin(), options.inputs.end(), [] (const juce::File& f) { return f.isDirectory(); });
    }

    juce::File outputDirectory (const RenderOptions& options)
    {
        return options.outputDirectory.value_or (juce::File::getCurrentWorkingDirectory());
    }

    juce::String songName (const std::optional<juce::File>& midiFile)
    {
        return midiFile.has_value() ? midiFile->getFileNameWithoutExtension() : juce::String ("gloam2-demo");
    }

    juce::File outputFor (const RenderOptions& options, const std::optional<juce::File>& midiFile)
    {
        return options.outputFile.value_or (outputDirectory (options).getChildFile (songName (midiFile) + ".wav"));
    }

    /** NAME-TRACKNUMBER-TRACKNAME.wav, with the characters that do not belong in a file
        name replaced; the number has at least two digits, so that stems sort in order. */
    juce::File stemFile (const RenderOptions& options, const std::optional<juce::File>& midiFile,
                         const PlayPlan::Part& part)
    {
        juce::String trackName;

        for (const auto character : part.trackName)
            trackName << juce::String::charToString ((character < 32 || juce::String ("/\\:*?\"<>|").containsChar (character))
                                                         ? (juce::juce_wchar) '_' : character);

        auto name = songName (midiFile) + "-" + juce::String (part.trackNumber).paddedLeft ('0', 2);

        if (trackName.trim().isNotEmpty())
            name << "-" << trackName.trim();

        return outputDirectory (options).getChildFile (name + ".wav");
    }

    void prepareOutputDirectory (const RenderOptions& options)
    {
        if (! options.outputDirectory.has_value())
            return;

        const auto& directory = *options.outputDirectory;

        if (directory.exists() && ! directory.isDirectory())
            badInput ("--output-dir " + directory.getFullPathName() + " is not a directory");

        if (! directory.isDirectory())
            if (const auto result = directory.createDirectory(); result.failed())
                badInput ("cannot make the directory " + directory.getFullPathName() + ": " + result.getErrorMessage());
    }

    /** Renders one song (a MIDI file, or the demo phrase) into its file, or its stems. */
    int renderSong (const RenderOptions& options, const std::optional<juce::File>& midiFile, bool reportToBatch)
    {
        // The song is let go once planned: the plan holds all that plays. The duration
        // check in planning takes the in-process plug-in's tail; a hosted one's own tail
        // is checked again below.
        const auto plan = [&]
        {
            const auto song = midiFile.has_value() ? readMidiSong (*midiFile) : demoSong();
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

        std::vector<juce::File> inputs { options.stateFile };

        if (midiFile.has_value())
            inputs.push_back (*midiFile);

        std::vector<std::unique_ptr<OutputFile>> outputs;

        for (const auto& part : plan.parts)
            outputs.push_back (std::make_unique<OutputFile> (options.stems ? stemFile (options, midiFile, part)
                                                                           : outputFor (options, midiFile),
                                                             inputs));

        // The whole render must fit beside what is on the disk already.
        const auto bits = bitsPerSample (options.format);
        std::map<juce::String, std::pair<double, double>> byFileSystem; // directory: bytes needed, bytes free

        for (const auto& output : outputs)
            if (const auto free = output->freeBytes())
            {
                auto& entry = byFileSystem[output->path().getParentDirectory().getFullPathName()];
                entry.first += (double) estimatedWavBytes (numFrames, bits);
                entry.second = (double) *free;
            }

        for (const auto& [directory, space] : byFileSystem)
            if (space.first > space.second)
                badInput ("cannot write " + (outputs.size() == 1 ? outputs.front()->path().getFullPathName() : directory)
                          + ": the render needs " + sizeText (space.first) + " (" + durationText (totalSeconds)
                          + " of " + formatName (options.format) + " stereo at " + juce::String (options.sampleRate)
                          + " Hz" + (outputs.size() > 1 ? ", " + juce::String ((int) outputs.size()) + " files" : juce::String())
                          + "), but the file system there has only " + sizeText (space.second) + " free");

        std::vector<std::unique_ptr<juce::AudioFormatWriter>> writers;

        for (const auto& output : outputs)
            writers.push_back (output->open (options.sampleRate, bits, numFrames));

        std::vector<juce::AudioProcessor*> processorPointers;
        std::vector<const RenderInput*> inputPointers;
        std::vector<juce::AudioFormatWriter*> writerPointers;

        for (size_t i = 0; i < plan.parts.size(); ++i)
        {
            processorPointers.push_back (processors[i].get());
            inputPointers.push_back (&plan.parts[i].input);
            writerPointers.push_back (writers[i].get());
        }

        ProgressLine progress (! options.quiet && ! reportToBatch);
        int failedWriter = -1;
        const auto statistics = renderParts (processorPointers, inputPointers, writerPointers, numFrames, options,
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
            badInput ("cannot write " + outputs[(size_t) failedWriter]->path().getFullPathName() + ": writing the audio failed");
        }

        juce::int64 nonFinite = 0;
        int numNotes = 0;
        RenderStatistics combined;
        double sumOfMeanSquares = 0.0;

        for (size_t i = 0; i < statistics.size(); ++i)
        {
            const auto& part = statistics[i];
            nonFinite += part.nonFiniteSamples;
            numNotes += plan.parts[i].input.numNotes;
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
                    std::cout << "    " << outputs[i]->path().getFileName() << "  " << plan.parts[i].input.numNotes
                              << " notes, peak " << decibelText (statistics[i].peak) << " dBFS, RMS "
                              << decibelText (statistics[i].rms) << " dBFS\n";

                std::cout << std::flush;
            }
        }

        for (size_t i = 0; i < statistics.size(); ++i)
            if (statistics[i].samplesOverFullScale > 0 && options.format != SampleFormat::float32)
                std::cerr << "warning: " << statistics[i].samplesOverFullScale << " samples"
                          << (options.stems ? " of " + outputs[i]->path().getFileName() : juce::String())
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
                std::cout << "Wrote " << output->path().getFullPathName() << std::endl;

        return exitSuccess;
    }

    int listTracks (const RenderOptions& options)
    {
        int worst = exitSuccess;
        auto first = true;

        for (const auto& file : expandInputs (options.inputs))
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

    int renderBatch (RenderOptions options, const juce::StringArray& arguments)
    {
        const auto files = expandInputs (options.inputs);
        prepareOutputDirectory (options);

        // Every file needs an output of its own that is none of the inputs.
        std::map<juce::String, juce::File> outputOwners;

        for (const auto& file : files)
        {
            const auto output = outputFor (options, file);

            for (const auto& input : files)
                if (output == input)
                    badInput ("refusing to write " + output.getFullPathName() + ": it is one of the inputs of this batch");

            if (const auto existing = outputOwners.find (output.getFullPathName()); existing != outputOwners.end())
                badInput (existing->second.getFullPathName() + " and " + file.getFullPathName() + " would both be written to "
                          + output.getFullPathName() + "; render them in separate batches or rename one");

            outputOwners[output.getFullPathName()] = file;
        }

        if (options.jobs == 0)
            options.jobs = numberOfCores();

        return runBatch (options, arguments, files);
    }

    int run (const juce::StringArray& arguments)
    {
        const auto options = parseRenderOptions (arguments);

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

        return renderSong (options, options.inputs.empty() ? std::optional<juce::File>() : options.inputs.front(), false);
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

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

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
