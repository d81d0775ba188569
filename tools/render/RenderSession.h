#pragma once

#include "RenderInput.h"
#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The saved state that the options describe: the defaults, then the preset, then the
    state file, then each --set. Built in-process, so that a hosted plug-in receives
    exactly the bytes a host would restore from a project. Unknown presets or
    parameters and malformed state files throw RenderFailure (exitBadInput); values
    outside a parameter's range are clamped with a warning on standard error. */
juce::MemoryBlock buildState (const RenderOptions& options);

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
};

/** Plays input through processor, in blocks of the options' size, for the length of
    the input plus the tail, and passes each block to writer. Reports progress on
    standard error unless the options ask for quiet. Throws RenderFailure
    (exitBadInput) when the writer fails, RenderInterrupted on SIGINT or SIGTERM. */
RenderStatistics renderToWriter (juce::AudioProcessor& processor,
                                 const RenderInput& input,
                                 const RenderOptions& options,
                                 juce::AudioFormatWriter& writer);

/** From now on SIGINT and SIGTERM stop a render between two blocks: renderToWriter
    then throws RenderInterrupted, so that the temporary file is removed on the way
    out. (The framework's own SIGINT handler only raises a flag for its event loop,
    which this program never runs.) */
void stopRendersOnInterrupt();

/** Level in dBFS of a linear magnitude, or -inf for silence. */
juce::String decibelText (double magnitude);
