#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>
#include <vector>

/** Exit codes of gloam2-render. */
enum ExitCode
{
    exitSuccess = 0,
    exitBadInput = 1,      // bad usage, unreadable or malformed input, unwritable output
    exitPluginFailure = 2  // the plug-in could not be loaded or produced unusable audio
};

/** A failure that ends the program with a message on standard error and an exit code. */
class RenderFailure : public std::runtime_error
{
public:
    RenderFailure (ExitCode codeToUse, const juce::String& message)
        : std::runtime_error (message.toStdString()), code (codeToUse) {}

    const ExitCode code;
};

/** The render was stopped by SIGINT or SIGTERM; signalNumber is the signal. */
struct RenderInterrupted
{
    int signalNumber;
};

/** Sample formats of the written file. */
enum class SampleFormat
{
    int16,
    int24,
    float32
};

/** One --set ID=VALUE. */
struct ParameterAssignment
{
    juce::String id;
    float value = 0.0f;
};

/** Everything the command line asks for, checked for form (not yet for meaning:
    preset names and parameter IDs are checked against the processor). */
struct RenderOptions
{
    enum class Action
    {
        render,
        help,
        version,
        listPresets,
        listParameters
    };

    Action action = Action::render;

    juce::File midiFile;                         // none: the built-in demo phrase
    juce::File outputFile;
    juce::File pluginBundle;                     // none: the processor in-process
    juce::File stateFile;                        // none: no saved state
    juce::String preset;                         // number or name; empty: none
    std::vector<ParameterAssignment> assignments;
    double sampleRate = 44100.0;
    int blockSize = 512;
    std::optional<double> tailSeconds;           // none: the plug-in's own tail length
    SampleFormat format = SampleFormat::int24;
    std::optional<juce::int64> seed;
    bool quiet = false;
};

/** Parses argv; throws RenderFailure (exitBadInput) with a message naming the problem. */
RenderOptions parseRenderOptions (const juce::StringArray& arguments);

/** The text printed by --help. */
juce::String renderUsage();
