#include "SongRender.h"

#include "BatchRunner.h"
#include "CompleteOutput.h"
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

    /** With --batch-stem, the stem of that track alone, as a render of every stem plays it. */
    void keepOnlyStem (PlayPlan& plan, int trackNumber)
    {
        const auto found = std::find_if (plan.parts.begin(), plan.parts.end(),
                                         [trackNumber] (const PlayPlan::Part& part) { return part.trackNumber == trackNumber; });

        if (found == plan.parts.end())
            badInput ("track " + juce::String (trackNumber) + " plays no stem");

        auto part = std::move (*found);
        plan.parts.clear();
        plan.parts.push_back (std::move (part));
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

    /** The plan's length and tailSeconds, within --max-duration. */
    RenderLength renderLength (const PlayPlan& plan, double tailSeconds, const RenderOptions& options)
    {
        checkRenderLength (plan, tailSeconds, options);

        // A millionth of a frame of slack: tempo arithmetic in double precision must not
        // add a frame to a length that is whole.
        const auto seconds = plan.lengthSeconds + tailSeconds;
        const auto numFrames = juce::jmax ((juce::int64) 1, (juce::int64) std::ceil (seconds * options.sampleRate - 1.0e-6));
        return { numFrames, (double) numFrames / options.sampleRate };
    }

    /** The plan's length and the processor's tail (or --tail), within --max-duration. */
    RenderLength renderLength (const PlayPlan& plan, const juce::AudioProcessor& processor, const RenderOptions& options)
    {
        return renderLength (plan, options.tailSeconds.value_or (processor.getTailLengthSeconds()), options);
    }

    /** Where each part's file goes. */
    std::vector<std::filesystem::path> outputPaths (const PlayPlan& plan, const RenderOptions& options,
                                                    const std::optional<std::filesystem::path>& midiFile)
    {
        std::vector<std::filesystem::path> paths;

        for (const auto& part : plan.parts)
            paths.push_back (options.stems ? stemFile (options, midiFile, part) : songFile (options, midiFile));

        return paths;
    }

    /** With --skip-existing: true when every output of the song exists complete, and then
        the song is not rendered again (and rendered is told what is there). */
    bool skipsSong (const RenderOptions& options, const std::vector<std::filesystem::path>& paths, RenderedSong* rendered)
    {
        if (! options.skipExisting || options.outputToStandardOutput || paths.empty())
            return false;

        std::vector<double> seconds;

        for (const auto& path : paths)
            if (const auto complete = completeOutputSeconds (path))
                seconds.push_back (*complete);

        if (seconds.size() < paths.size())
            return false;

        for (const auto& path : paths)
        {
            removeAbandonedPartials (path);

            if (! options.quiet)
                std::cout << "Skipped " << pathText (path) << ": it exists complete (--skip-existing)" << std::endl;
        }

        if (rendered != nullptr)
        {
            rendered->skipped = true;
            rendered->statistics.durationSeconds = seconds.front();

            for (const auto& path : paths)
                rendered->outputs.push_back ({ reportedPath (path), options.reportFile.has_value() ? sha256OfFile (path)
                                                                                                    : std::nullopt });
        }

        return true;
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

    /** Mutes standard error for as long as it lives. */
    class StandardErrorMuted
    {
    public:
        StandardErrorMuted() : kept (std::cerr.rdbuf (nullptr)) {}
        ~StandardErrorMuted() { std::cerr.rdbuf (kept); }

        StandardErrorMuted (const StandardErrorMuted&) = delete;
        StandardErrorMuted& operator= (const StandardErrorMuted&) = delete;

    private:
        std::streambuf* const kept;
    };

    /** The stems of a MIDI file, each rendered by a process of its own, --jobs at once (see
        BatchRunner.h), with what one process rendering them all says: the notes and
        warnings once, the same summary and the same files. What is checked before a
        render is checked here first, once, before any process starts. */
    int renderStemsInProcesses (const RenderOptions& options, const std::filesystem::path& midiFile, RenderedSong* rendered)
    {
        // Read once, whatever it is: a pipe's bytes are handed to each stem's process.
        const MidiInput input { midiFile, options.givenMidiPaths.empty() ? midiFile : options.givenMidiPaths.front() };
        const auto files = readBatchFiles ({ input }, true);
        const auto& file = files.front();
        const auto song = file.readByBatch ? parseMidiSong (static_cast<const juce::uint8*> (file.content.getData()),
                                                            file.content.getSize(), pathText (midiFile.filename()))
                                           : readMidiSong (midiFile);
        const auto tailSeconds = options.tailSeconds.value_or (GloamAudioProcessor::tailSeconds);
        auto plan = planPlayback (song, options, tailSeconds);

        // A preset, a state or a --set that cannot be used is refused here; the warnings
        // about values clamped come from the stems' processes.
        {
            const StandardErrorMuted muted;
            buildState (options);
        }

        if (skipsSong (options, outputPaths (plan, options, midiFile), rendered))
            return exitSuccess;

        prepareOutputDirectory (options);
        const auto outputs = createOutputs (plan, options, midiFile);

        // With the in-process plug-in's tail; a hosted one's is checked by each process.
        checkDiskSpace (outputs, renderLength (plan, tailSeconds, options), options);

        // Each process plans the song for itself: what the parts play is let go here, and
        // only what the summary shows is kept.
        std::vector<BatchJob> jobs;

        for (auto& part : plan.parts)
        {
            jobs.push_back ({ 0, part.trackNumber });
            part.midi.messages = {};
        }

        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        const auto outcomes = runJobs (options, files, jobs, ProcessVoice::stemsOfOneSong);
        const auto elapsedSeconds = juce::jmax ((juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0, 1.0e-6);

        std::vector<RenderStatistics> statistics;
        juce::StringArray failures;
        int worst = exitSuccess;

        for (size_t i = 0; i < outcomes.size(); ++i)
        {
            // One stem a process: its gain is the one the process reports.
            statistics.push_back (outcomes[i].statistics);
            statistics.back().gainDecibels = outcomes[i].lowestGainDecibels;

            if (rendered != nullptr)
                rendered->outputs.insert (rendered->outputs.end(), outcomes[i].outputs.begin(), outcomes[i].outputs.end());

            if (outcomes[i].exitCode != exitSuccess)
            {
                worst = juce::jmax (worst, outcomes[i].exitCode);
                failures.add (pathText (outputs[i]->path().filename()) + ": " + outcomes[i].reason);
            }
        }

        if (! failures.isEmpty())
        {
            const auto written = (int) outcomes.size() - failures.size();
            throw RenderFailure ((ExitCode) worst, failures.joinIntoString ("; ")
                                                       + (written > 0 ? "; the " + juce::String (written) + " other stems were written"
                                                                      : juce::String()));
        }

        auto combined = combinedStatistics (statistics);
        combined.speed = combined.durationSeconds / elapsedSeconds;

        if (rendered != nullptr)
        {
            rendered->statistics = combined;
            rendered->renderSeconds = elapsedSeconds;
        }

        if (! options.quiet)
        {
            printSummary (plan, outputs, statistics, combined, options);

            for (const auto& output : outputs)
                std::cout << "Wrote " << pathText (output->path()) << std::endl;
        }

        return exitSuccess;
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

int renderSong (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile, bool reportsToBatch,
                RenderedSong* rendered)
{
    // First: a plug-in that writes to standard output while it loads must not write into the audio.
    if (options.outputToStandardOutput)
        OutputFile::claimStandardOutput();

    if (! reportsToBatch && options.stems && midiFile.has_value() && options.jobs > 1)
        return renderStemsInProcesses (options, *midiFile, rendered);

    auto plan = planSong (options, midiFile);

    // A stem's process says what concerns the whole song only when it renders the first stem.
    if (options.batchStem == 0 || plan.parts.front().trackNumber == options.batchStem)
        tellWhatThePlanChanges (plan, options, reportsToBatch);

    if (options.batchStem > 0)
        keepOnlyStem (plan, options.batchStem);

    if (! reportsToBatch && skipsSong (options, outputPaths (plan, options, midiFile), rendered))
        return exitSuccess;

    const auto processors = createProcessors (plan, options);
    const auto length = renderLength (plan, *processors.front(), options);

    if (! reportsToBatch)
        prepareOutputDirectory (options);

    const auto outputs = createOutputs (plan, options, midiFile);
    checkDiskSpace (outputs, length, options);

    if (options.skipExisting)
        for (const auto& output : outputs)
            if (! output->isStream())
                removeAbandonedPartials (output->path());

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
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

    // Hashed as they lie on the disk, for --report.
    std::vector<ReportedOutput> reported;

    if (options.reportFile.has_value())
        for (const auto& output : outputs)
            reported.push_back ({ reportedPath (output->path()),
                                  output->isStream() ? std::nullopt : sha256OfFile (output->destination()) });

    if (rendered != nullptr)
    {
        rendered->outputs = reported;
        rendered->statistics = combined;
        rendered->renderSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    }

    if (reportsToBatch)
    {
        for (const auto& output : reported)
            BatchItemReport::output (output);

        BatchItemReport::result (combined, numNotesOf (plan), statistics);
    }
    else if (! options.quiet)
    {
        for (const auto& output : outputs)
            std::cout << "Wrote " << (options.outputToStandardOutput ? juce::String ("the WAV stream to standard output")
                                                                     : pathText (output->path()))
                      << std::endl;
    }

    return exitSuccess;
}

int renderSongWithReport (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile)
{
    if (! options.reportFile.has_value())
        return renderSong (options, midiFile, false);

    std::vector<std::filesystem::path> filesRead { options.stateFile }, filesWritten;

    if (midiFile.has_value())
        filesRead.push_back (*midiFile);

    if (! options.stems)
        filesWritten.push_back (songFile (options, midiFile));

    ReportFile report (*options.reportFile, filesRead, filesWritten);
    ReportLine line;

    if (midiFile.has_value())
        line.input = pathText (options.givenMidiPaths.empty() ? *midiFile : options.givenMidiPaths.front());

    RenderedSong rendered;

    try
    {
        renderSong (options, midiFile, false, &rendered);
    }
    catch (const RenderFailure& failure)
    {
        line.status = "failed";
        line.exitCode = failure.code;
        line.error = juce::String (failure.what()).upToFirstOccurrenceOf ("\n", false, false);
        line.outputs = rendered.outputs;
        report.add (line, options);
        throw;
    }

    line.status = rendered.skipped ? "skipped" : rendered.statistics.isSilent() ? "silent" : "ok";
    line.outputs = rendered.outputs;
    line.durationSeconds = rendered.statistics.durationSeconds;

    if (! rendered.skipped)
    {
        line.peak = rendered.statistics.peak;
        line.rms = rendered.statistics.rms;
        line.renderSeconds = rendered.renderSeconds;
        line.speed = rendered.statistics.speed;
    }

    report.add (line, options);
    report.checkWrites();
    return exitSuccess;
}
