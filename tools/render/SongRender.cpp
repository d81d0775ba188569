#include "SongRender.h"

#include "BatchRunner.h"
#include "DemoSong.h"
#include "FileNames.h"
#include "MidiSong.h"
#include "OutputFile.h"
#include "OutputNames.h"
#include "PlayPlan.h"
#include "ProgressLine.h"
#include "RenderSession.h"
#include "SampleSpool.h"
#include "SongTimeline.h"
#include "WholeFile.h"

#include "processor/GloamAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>

namespace
{
    using Outputs = std::vector<std::unique_ptr<OutputFile>>;
    using Processors = std::vector<std::unique_ptr<juce::AudioProcessor>>;

    [[noreturn]] void badInput (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message);
    }

    juce::String fileFormatName (FileFormat format)
    {
        return format == FileFormat::flac ? "FLAC" : "WAV";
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

    /** A batch's file that the batch has read and passes on standard input. */
    MidiSong readSongFromStandardInput (const std::filesystem::path& name)
    {
        const auto bytes = readWholeFile ("/dev/stdin", "MIDI file", maximumMidiFileBytes, FileKind::fileOrPipe);
        return parseMidiSong (static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize(), pathText (name.filename()));
    }

    /** What plays. The song is let go once planned: the plan holds all that plays. The
        duration check in planning takes the in-process plug-in's tail; a hosted one's
        own tail is checked again (renderLength). */
    PlayPlan planSong (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile)
    {
        const auto song = ! midiFile.has_value()            ? demoSong()
                        : options.batchItemOnStandardInput ? readSongFromStandardInput (*midiFile)
                                                           : readMidiSong (*midiFile);
        return planPlayback (song, options, options.tailSeconds.value_or (GloamAudioProcessor::tailSeconds));
    }

    /** What the plan plays otherwise than the file might lead one to expect: drums on
        channel 10 played as pitched notes, chosen tracks, channels or a part that play
        nothing, notes transposed out of range. Nothing with --quiet. */
    void tellWhatThePlanChanges (const PlayPlan& plan, const RenderOptions& options, bool reportsToBatch)
    {
        if (options.quiet)
            return;

        for (const auto& warning : plan.warnings)
            std::cerr << "warning: " << warning << std::endl;

        if (plan.drumsNotice.isNotEmpty())
        {
            if (reportsToBatch)
                BatchItemReport::notice (plan.drumsNotice);
            else
                std::cerr << "note: " << plan.drumsNotice << std::endl;
        }

        if (const auto dropped = plan.notesDroppedByTranspose; dropped > 0)
            std::cerr << "warning: --transpose " << options.transposeSemitones << " moves " << dropped
                      << (dropped == 1 ? " note" : " notes") << " outside 0-127; " << (dropped == 1 ? "it is" : "they are")
                      << " dropped" << std::endl;
    }

    /** A processor for each part, with the state the options describe: stems must not
        share voices or effects. */
    Processors createProcessors (const PlayPlan& plan, const RenderOptions& options)
    {
        const auto state = buildState (options);
        Processors processors;

        for (size_t i = 0; i < plan.parts.size(); ++i)
            processors.push_back (createProcessor (options, state));

        return processors;
    }

    /** How long the render lasts, in whole frames, tail included. */
    struct RenderLength
    {
        juce::int64 numFrames;
        double seconds;   // of numFrames
    };

    /** The plan's length and the processor's tail (or --tail), within --max-duration. */
    RenderLength renderLength (const PlayPlan& plan, const juce::AudioProcessor& processor, const RenderOptions& options)
    {
        const auto tailSeconds = options.tailSeconds.value_or (processor.getTailLengthSeconds());
        checkRenderLength (plan, tailSeconds, options);

        // A millionth of a frame of slack: tempo arithmetic in double precision must not
        // add a frame to a length that is whole.
        const auto seconds = plan.lengthSeconds + tailSeconds;
        const auto numFrames = juce::jmax ((juce::int64) 1, (juce::int64) std::ceil (seconds * options.sampleRate - 1.0e-6));
        return { numFrames, (double) numFrames / options.sampleRate };
    }

    /** The file of each part, checked for where it goes (see OutputFile). */
    Outputs createOutputs (const PlayPlan& plan, const RenderOptions& options,
                           const std::optional<std::filesystem::path>& midiFile)
    {
        std::vector<std::filesystem::path> filesRead { options.stateFile };

        if (midiFile.has_value())
            filesRead.push_back (*midiFile);

        Outputs outputs;

        for (const auto& part : plan.parts)
        {
            outputs.push_back (std::make_unique<OutputFile> (options.stems ? stemFile (options, midiFile, part)
                                                                           : songFile (options, midiFile),
                                                             filesRead));

            if (outputs.back()->isStream() && options.fileFormat == FileFormat::flac)
                badInput ("cannot write " + pathText (outputs.back()->path()) + " as FLAC: FLAC writes its header last, "
                          "which needs a file it can seek in; a pipe or a device takes WAV (--format wav)");
        }

        return outputs;
    }

    /** The whole render must fit beside what is on the disk already, on each file
        system it writes to. */
    void checkDiskSpace (const Outputs& outputs, const RenderLength& length, const RenderOptions& options)
    {
        std::map<std::filesystem::path, std::pair<double, double>> byDirectory; // bytes needed, bytes free

        // --normalize holds the render beside the file until it is written.
        const auto spoolBytes = options.normalizePeakDecibels.has_value() ? SampleSpool::bytesFor (length.numFrames) : 0;

        for (const auto& output : outputs)
            if (const auto free = output->freeBytes())
            {
                auto& entry = byDirectory[output->destination().parent_path()];
                entry.first += (double) (estimatedFileBytes (options.fileFormat, length.numFrames, bitsPerSample (options.format))
                                         + spoolBytes);
                entry.second = (double) *free;
            }

        for (const auto& [directory, space] : byDirectory)
            if (space.first > space.second)
                badInput ("cannot write " + pathText (outputs.size() == 1 ? outputs.front()->path() : directory)
                          + ": the render needs " + sizeText (space.first) + " (" + durationText (length.seconds)
                          + " of " + formatName (options.format)
                          + (options.fileFormat == FileFormat::flac ? juce::String (" FLAC") : juce::String())
                          + " stereo at " + juce::String (options.sampleRate)
                          + " Hz" + (outputs.size() > 1 ? ", " + juce::String ((int) outputs.size()) + " files" : juce::String())
                          + (spoolBytes > 0 ? juce::String (", and as much again in 32-bit float for --normalize") : juce::String())
                          + "), but the file system there has only " + sizeText (space.second) + " free");
    }

    /** A gain in dB as a factor: exactly 1 for 0 dB, so that a render without a gain
        keeps its bytes. */
    float gainFactor (double decibels)
    {
        return decibels == 0.0 ? 1.0f : (float) std::pow (10.0, decibels / 20.0);
    }

    /** The gain that takes a render's peak to --normalize's level: 0 dB for a silent
        render, which no gain makes worth hearing. */
    double normalizingGainDecibels (double peak, double targetPeakDecibels)
    {
        return peak < silentPeak ? 0.0 : targetPeakDecibels - 20.0 * std::log10 (peak);
    }

    /** --normalize, once every part is rendered into its spool: each part's gain from its
        own peak, applied as the spool is written into the part's file. */
    std::vector<RenderStatistics> writeNormalized (const std::vector<RenderStatistics>& rendered,
                                                   const std::vector<std::unique_ptr<SampleSpool>>& spools,
                                                   const Outputs& outputs, const RenderLength& length,
                                                   const RenderOptions& options)
    {
        std::vector<RenderStatistics> written;

        for (size_t i = 0; i < outputs.size(); ++i)
        {
            const auto gainDecibels = normalizingGainDecibels (rendered[i].peak, *options.normalizePeakDecibels);
            auto writer = outputs[i]->open (options.fileFormat, options.sampleRate, bitsPerSample (options.format),
                                            length.numFrames);
            LevelMeter meter;
            const auto complete = writeFromSpool (*spools[i], *writer, gainFactor (gainDecibels), length.numFrames,
                                                  options.blockSize, meter);
            writer.reset();

            if (spools[i]->error() != 0)
                badInput ("cannot read back the render held for --normalize: "
                          + juce::String (std::strerror (spools[i]->error())));

            if (! complete)
            {
                outputs[i]->checkWrites();   // throws with the system's reason
                badInput ("cannot write " + pathText (outputs[i]->path()) + ": writing the audio failed");
            }

            auto statistics = meter.statistics (length.numFrames, options.sampleRate);
            statistics.gainDecibels = gainDecibels;
            written.push_back (statistics);
        }

        return written;
    }

    /** Plays each part through its processor into its file, showing progress, and closes
        the files; with --gain multiplied by it, and with --normalize held in a spool
        until the gain is known (writeNormalized). Throws RenderFailure (exitBadInput)
        with the system's reason when a write fails. */
    std::vector<RenderStatistics> renderIntoFiles (const PlayPlan& plan, const Processors& processors, const Outputs& outputs,
                                                   const RenderLength& length, const RenderOptions& options,
                                                   bool reportsToBatch)
    {
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        const auto normalizing = options.normalizePeakDecibels.has_value();
        std::vector<std::unique_ptr<SampleSpool>> spools;
        std::vector<std::unique_ptr<juce::AudioFormatWriter>> writers;

        for (const auto& output : outputs)
        {
            if (normalizing)
            {
                spools.push_back (std::make_unique<SampleSpool> (output->spoolDirectory()));
                writers.push_back (spools.back()->writer (options.sampleRate));
            }
            else
            {
                writers.push_back (output->open (options.fileFormat, options.sampleRate, bitsPerSample (options.format),
                                                 length.numFrames));
            }
        }

        std::vector<juce::AudioProcessor*> processorPointers;
        std::vector<const TimedMidi*> midiPointers;
        std::vector<juce::AudioFormatWriter*> writerPointers;

        for (size_t i = 0; i < plan.parts.size(); ++i)
        {
            processorPointers.push_back (processors[i].get());
            midiPointers.push_back (&plan.parts[i].midi);
            writerPointers.push_back (writers[i].get());
        }

        ProgressLine progress (! options.quiet && ! reportsToBatch);
        const auto totalSeconds = length.seconds;
        const auto showProgress = [&] (double renderedSeconds)
        {
            if (reportsToBatch)
                BatchItemReport::progress (renderedSeconds / totalSeconds);

            progress.update ([&]
                             {
                                 const auto percent = juce::roundToInt (100.0 * renderedSeconds / totalSeconds);
                                 return "rendering " + juce::String (percent).paddedLeft (' ', 3) + "% ("
                                      + juce::String (renderedSeconds, 1) + " of " + juce::String (totalSeconds, 1) + " s)";
                             });
        };

        int failedWriter = -1;
        const auto gainDecibels = options.gainDecibels.value_or (0.0);
        auto statistics = renderParts (processorPointers, midiPointers, writerPointers, length.numFrames, options,
                                       normalizing ? 1.0f : gainFactor (gainDecibels), showProgress, failedWriter);
        progress.finish();

        for (auto& processor : processors)
            processor->releaseResources();

        writers.clear();

        if (failedWriter >= 0 && normalizing)
            badInput ("cannot hold the render for --normalize in " + pathText (outputs[(size_t) failedWriter]->spoolDirectory())
                      + ": " + juce::String (std::strerror (spools[(size_t) failedWriter]->error())));

        if (failedWriter >= 0)
        {
            outputs[(size_t) failedWriter]->checkWrites();   // throws with the system's reason
            badInput ("cannot write " + pathText (outputs[(size_t) failedWriter]->path()) + ": writing the audio failed");
        }

        for (auto& part : statistics)
            part.gainDecibels = gainDecibels;

        // A render with non-finite samples is not written (renderSong).
        if (! normalizing || std::any_of (statistics.begin(), statistics.end(),
                                          [] (const RenderStatistics& part) { return part.nonFiniteSamples > 0; }))
            return statistics;

        const auto rendered = statistics;
        statistics = writeNormalized (rendered, spools, outputs, length, options);
        const auto elapsedSeconds = juce::jmax ((juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0, 1.0e-6);

        for (auto& part : statistics)
            part.speed = part.durationSeconds / elapsedSeconds;

        return statistics;
    }

    /** The parts' statistics as one: the largest peak, the RMS of the parts' RMS, the
        samples counted over all parts. */
    RenderStatistics combinedStatistics (const std::vector<RenderStatistics>& statistics)
    {
        RenderStatistics combined;
        double sumOfMeanSquares = 0.0;

        for (const auto& part : statistics)
        {
            combined = { part.numFrames, part.durationSeconds, juce::jmax (combined.peak, part.peak), 0.0,
                         combined.nonFiniteSamples + part.nonFiniteSamples,
                         combined.samplesOverFullScale + part.samplesOverFullScale, part.speed };
            sumOfMeanSquares += part.rms * part.rms;
        }

        combined.rms = std::sqrt (sumOfMeanSquares / (double) juce::jmax ((size_t) 1, statistics.size()));
        return combined;
    }

    int numNotesOf (const PlayPlan& plan)
    {
        int numNotes = 0;

        for (const auto& part : plan.parts)
            numNotes += part.midi.numNotes;

        return numNotes;
    }

    /** A render's peak in dBFS, marked when the render is silent. */
    juce::String peakText (const RenderStatistics& statistics)
    {
        return decibelText (statistics.peak) + " dBFS" + (statistics.isSilent() ? ", silent (below -120 dBFS)" : "");
    }

    /** The gain of --gain or --normalize: of the render, or of each stem with --normalize. */
    juce::String gainLine (const std::vector<RenderStatistics>& statistics, const RenderOptions& options)
    {
        if (options.normalizePeakDecibels.has_value())
            return (options.stems ? juce::String ("each stem's own") : gainText (statistics.front().gainDecibels))
                 + " (--normalize to " + juce::String (*options.normalizePeakDecibels, 2) + " dBFS peak)";

        return gainText (statistics.front().gainDecibels) + " (--gain)";
    }

    /** What was rendered and how it measures, on standard output, with a line for each
        stem. */
    void printSummary (const PlayPlan& plan, const Outputs& outputs, const std::vector<RenderStatistics>& statistics,
                       const RenderStatistics& combined, const RenderOptions& options)
    {
        const auto through = options.pluginBundle == juce::File() ? juce::String ("in-process")
                                                                  : "through " + options.pluginBundle.getFileName();
        const auto hasGain = options.gainDecibels.has_value() || options.normalizePeakDecibels.has_value();
        std::cout << "Rendered " << plan.description << " ("
                  << (options.stems ? juce::String ((int) plan.parts.size()) + " stems, " : juce::String())
                  << numNotesOf (plan) << " notes) at " << juce::String (options.sampleRate) << " Hz, "
                  << formatName (options.format) << " " << fileFormatName (options.fileFormat) << ", " << through << "\n"
                  << "  duration    " << juce::String (combined.durationSeconds, 2) << " s\n"
                  << "  peak        " << peakText (combined) << "\n"
                  << "  RMS         " << decibelText (combined.rms) << " dBFS\n"
                  << (hasGain ? "  gain        " + gainLine (statistics, options) + "\n" : juce::String())
                  << "  non-finite  " << combined.nonFiniteSamples << " samples\n"
                  << "  speed       " << juce::String (combined.speed, 1) << "x real time" << std::endl;

        if (! options.stems)
            return;

        std::cout << "  stems:\n";

        for (size_t i = 0; i < statistics.size(); ++i)
            std::cout << "    " << pathText (outputs[i]->path().filename()) << "  " << plan.parts[i].midi.numNotes
                      << " notes, peak " << peakText (statistics[i]) << ", RMS " << decibelText (statistics[i].rms) << " dBFS"
                      << (hasGain ? ", gain " + gainText (statistics[i].gainDecibels) : juce::String()) << "\n";

        std::cout << std::flush;
    }

    /** Samples past full scale are clipped in an integer file: said for each file. */
    void warnAboutClipping (const Outputs& outputs, const std::vector<RenderStatistics>& statistics,
                            const RenderOptions& options)
    {
        if (options.format == SampleFormat::float32 || options.quiet)
            return;

        for (size_t i = 0; i < statistics.size(); ++i)
            if (statistics[i].samplesOverFullScale > 0)
                std::cerr << "warning: " << statistics[i].samplesOverFullScale << " samples"
                          << (options.stems ? " of " + pathText (outputs[i]->path().filename()) : juce::String())
                          << " exceed full scale (peak " << decibelText (statistics[i].peak) << " dBFS) and are clipped in the "
                          << formatName (options.format) << " file; --bits 32f keeps them, a lower Master or --gain avoids them"
                          << std::endl;
    }
}

int renderSong (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile, bool reportsToBatch)
{
    // First: a plug-in that writes to standard output while it loads must not write into the audio.
    if (options.outputToStandardOutput)
        OutputFile::claimStandardOutput();

    const auto plan = planSong (options, midiFile);
    tellWhatThePlanChanges (plan, options, reportsToBatch);

    const auto processors = createProcessors (plan, options);
    const auto length = renderLength (plan, *processors.front(), options);

    if (! reportsToBatch)
        prepareOutputDirectory (options);

    const auto outputs = createOutputs (plan, options, midiFile);
    checkDiskSpace (outputs, length, options);

    const auto statistics = renderIntoFiles (plan, processors, outputs, length, options, reportsToBatch);
    const auto combined = combinedStatistics (statistics);

    if (! reportsToBatch && (! options.quiet || combined.nonFiniteSamples > 0))
        printSummary (plan, outputs, statistics, combined, options);

    warnAboutClipping (outputs, statistics, options);

    if (combined.nonFiniteSamples > 0)
        throw RenderFailure (exitPluginFailure, "the plug-in produced " + juce::String (combined.nonFiniteSamples)
                                                    + " non-finite samples; nothing written");

    for (const auto& output : outputs)
        output->commit();

    if (reportsToBatch)
        BatchItemReport::result (combined, numNotesOf (plan), statistics);
    else if (! options.quiet)
        for (const auto& output : outputs)
            std::cout << "Wrote " << (options.outputToStandardOutput ? juce::String ("the WAV stream to standard output")
                                                                     : pathText (output->path()))
                      << std::endl;

    return exitSuccess;
}
