#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** What a command printed (standard output and error together) and how it ended. */
struct ToolResult
{
    int exitCode = -1;
    juce::String output;
    juce::int64 peakMemoryBytes = -1;  // with ToolLimits::measurePeakMemory: its largest resident set
};

/** Limits put on the program before it starts. */
struct ToolLimits
{
    juce::int64 fileSizeBytes = -1;      // RLIMIT_FSIZE; -1: none
    bool ignoreFileSizeSignal = false;   // SIGXFSZ ignored: a write past the limit fails instead
    int cpuSeconds = -1;                 // RLIMIT_CPU: a program that computes longer is killed; -1: none
    bool measurePeakMemory = false;      // runs it through gloam_peak_memory, which measures it alone
};

/** Runs a program with arguments, with the given variables added to its environment,
    and waits for it. A program still running after timeoutMs is killed and reported
    with exit code -1, as is one that ends by a signal (also for exceeding a limit). */
ToolResult runTool (const juce::StringArray& commandLine,
                    const juce::StringPairArray& environment = {},
                    int timeoutMs = 300000,
                    const ToolLimits& limits = {});

/** The same, with the arguments as bytes: a file name need not be UTF-8, which the
    framework's String holds. */
ToolResult runToolWithByteArguments (const std::vector<std::string>& commandLine,
                                     const juce::StringPairArray& environment = {},
                                     int timeoutMs = 300000,
                                     const ToolLimits& limits = {});

/** A WAV file read back, as floats. */
struct WavContents
{
    bool valid = false;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::AudioBuffer<float> audio;
};

WavContents readWav (const juce::File& file);

/** Root mean square over every sample of every channel. */
double rmsOf (const juce::AudioBuffer<float>& audio);

/** The number of NaN or infinite samples. */
int nonFiniteCount (const juce::AudioBuffer<float>& audio);
