#pragma once

#include "RenderOptions.h"
#include "TimedMidi.h"

#include "processor/SavedState.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

/** The saved state that the options describe: the defaults, then the preset (a user
    preset with its oscillators), then the state file, then each --map, then each --set,
    then --oscillators. Built in-process, so that a hosted plug-in receives exactly the
    bytes a host would restore from a project. Nothing is bound but what the state file
    and --map bind (never the user's default bindings). Unknown presets or parameters and
    malformed state files throw RenderFailure (exitBadInput); values outside a
    parameter's range are clamped with a warning on standard error. */
juce::MemoryBlock buildState (const RenderOptions& options);

/** Saves the sound that the options describe (as buildState builds it) as the preset
    --save-preset names: NAME or BANK/NAME in the user's presets folder, or a file
    FILE.gloam2preset. Never replaces a preset. Returns the file written; throws
    RenderFailure (exitBadInput) saying why it could not. */
juce::File savePreset (const RenderOptions& options);

/** The file of --state: a regular file of at most maximumStateFileBytes that passes the
    checks the processor runs on a host's state. Throws RenderFailure (exitBadInput)
    saying why it is refused. */
juce::MemoryBlock readStateFile (const std::filesystem::path& file);

/** Saved states are about 1.5 kB; a state file larger than this is refused unread, as
    the processor refuses a larger blob from a host. */
constexpr auto maximumStateFileBytes = (juce::int64) SavedState::maximumBytes;

/** The processor to render with: the plug-in's own processor, or the bundle named by
    --plugin loaded through the framework's VST3 hosting. The state is restored and the
    processor prepared for the options' sample rate and block size. Throws
    RenderFailure (exitPluginFailure) when the bundle cannot be loaded. */
std::unique_ptr<juce::AudioProcessor> createProcessor (const RenderOptions& options, const juce::MemoryBlock& state);

/** Level measurements of a render, over both channels. */
struct RenderStatistics
{
    juce::int64 numFrames = 0;
    double durationSeconds = 0.0;
    double peak = 0.0;             // largest finite magnitude
    double rms = 0.0;              // over all finite samples
    juce::int64 nonFiniteSamples = 0;
    juce::int64 samplesOverFullScale = 0; // clipped when written as integers
    double speed = 0.0;            // seconds of audio per second of wall-clock time
    double gainDecibels = 0.0;     // applied before writing (--gain, --normalize); the figures above are after it

    /** Below -120 dBFS throughout: a valid render, of nothing to hear. */
    bool isSilent() const { return peak < silentPeak; }
};

/** Measures stereo audio block by block, into RenderStatistics. */
class LevelMeter
{
public:
    /** Measures the first numSamples samples of the buffer's channels 0 and 1. */
    void add (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** The figures so far, for a render of numFrames at sampleRate (speed left at 0). */
    RenderStatistics statistics (juce::int64 numFrames, double sampleRate) const;

private:
    RenderStatistics measured;
    double sumOfSquares = 0.0;
    juce::int64 finiteSamples = 0;
};

/** Plays each part's MIDI through its own processor into its own writer, block by
    block in step, for numFrames frames (the parts' common length, tail included),
    multiplied by gain (1: left as the processor made it) before it is measured and
    written. Reports the rendered seconds to onProgress now and then. Returns the
    statistics of each part, or, when a writer fails, stops and reports which one
    through failedWriter. */
std::vector<RenderStatistics> renderParts (const std::vector<juce::AudioProcessor*>& processors,
                                           const std::vector<const TimedMidi*>& midi,
                                           const std::vector<juce::AudioFormatWriter*>& writers,
                                           juce::int64 numFrames,
                                           const RenderOptions& options,
                                           float gain,
                                           const std::function<void (double renderedSeconds)>& onProgress,
                                           int& failedWriter);

/** Level in dBFS of a linear magnitude, or -inf for silence. */
juce::String decibelText (double magnitude);

/** A gain in dB, with its sign: "+6.00 dB", "-3.50 dB", "0.00 dB". */
juce::String gainText (double decibels);
