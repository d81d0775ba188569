#pragma once

#include <juce_core/juce_core.h>

#include "voice/OscillatorChoice.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <stdexcept>
#include <vector>

/** Exit codes of gloam2-render. A batch ends with the highest code of its files. */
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

/** Sample formats of the written file. */
enum class SampleFormat
{
    int16,
    int24,
    float32
};

/** The kinds of file written: by --format, else by -o's extension (.flac), else WAV. */
enum class FileFormat
{
    wav,
    flac
};

/** One --set ID=VALUE, the value in the parameter's own units. */
struct ParameterAssignment
{
    juce::String id;
    double value = 0.0;
};

/** One --map CC=PARAMETER: a MIDI controller (or channel pressure, as
    MidiControllerBindings numbers its sources) bound to a parameter for the render. The
    parameter is named as given; buildState finds it, whatever its case. */
struct ControllerMapping
{
    int source = 0;
    juce::String parameter;
};

/** A point in a song: seconds from its start, or a bar and a beat of its time-signature
    map (both counted from 1; the beat may have a fraction). */
struct SongPosition
{
    bool isBarAndBeat = false;
    double seconds = 0.0;
    int bar = 1;
    double beat = 1.0;
    juce::String text;  // as given, for messages
};

/** Everything the command line asks for, checked for form (not yet for meaning: preset
    names, parameter IDs and tracks are checked against the processor and the files). */
struct RenderOptions
{
    enum class Action
    {
        render,
        help,
        version,
        listPresets,
        listParameters,
        listTracks
    };

    Action action = Action::render;

    // Paths are kept as the bytes given (see FileNames.h), made absolute but never
    // shortened by text: "link/.." is where the file system takes it.
    std::vector<std::filesystem::path> midiPaths;         // MIDI files and directories; none: the demo phrase
    std::vector<std::filesystem::path> givenMidiPaths;    // the same as typed, for --shard's order and --report
    std::optional<std::filesystem::path> outputFile;      // -o; "-" for standard output
    bool outputToStandardOutput = false;                  // -o -: a WAV stream on standard output
    std::optional<std::filesystem::path> outputDirectory; // --output-dir
    int jobs = 0;                                // 0: one per core

    juce::File pluginBundle;                     // none: the processor in-process
    std::filesystem::path stateFile;             // empty: no saved state
    juce::String preset;                         // number, name, BANK/NAME or FILE.gloam2preset; empty: none
    juce::String savePreset;                     // --save-preset NAME, BANK/NAME or FILE.gloam2preset; empty: none
    std::vector<ParameterAssignment> assignments;
    std::vector<ControllerMapping> mappings;     // --map, in the order given
    std::optional<OscillatorKind> oscillators;   // none: as the preset, state or defaults leave it
    double sampleRate = 44100.0;
    int blockSize = 512;
    std::optional<double> tailSeconds;           // none: the plug-in's own tail length
    SampleFormat format = SampleFormat::int24;
    std::optional<FileFormat> formatAsked;       // --format
    FileFormat fileFormat = FileFormat::wav;     // what is written: --format, else -o's extension
    std::optional<double> gainDecibels;          // --gain
    std::optional<double> normalizePeakDecibels; // --normalize: the peak to reach, in dBFS
    std::optional<juce::int64> seed;
    bool quiet = false;

    std::vector<juce::String> tracks;            // --track values as given (numbers or names), trimmed
    std::vector<juce::String> excludedTracks;    // --exclude-track, likewise
    std::vector<int> channels;                   // --channel values, 1-16
    std::vector<std::pair<int, int>> channelItems; // the channels and ranges (first, last) of --channel, as given
    std::vector<int> excludedChannels;           // --exclude-channel values, and 10 for --no-drums
    int transposeSemitones = 0;
    std::optional<SongPosition> start, end;
    bool stems = false;
    double maxDurationSeconds = 3600.0;

    /** --shard K/N: this command renders the K-th of N shares of the inputs (see MidiPaths.h). */
    struct Share
    {
        int index = 1;   // K, from 1
        int count = 1;   // N
    };

    std::optional<Share> shard;
    bool skipExisting = false;                   // inputs whose outputs exist complete are not rendered again
    std::optional<std::filesystem::path> reportFile;  // --report: a JSON line per input (see CollectionReport.h)

    /** The options given that shape the files written (not where they go, how many
        processes write them, what is said, or which inputs): "--name" and value words in
        the order of --help, each with the value it takes, for --report. */
    std::vector<std::string> shapingOptions;

    /** The arguments the program was given, for the processes it starts. */
    std::vector<std::string> arguments;

    /** Set in the processes a batch starts, one per file: the file to render. They
        report to the batch on standard output (see BatchRunner.h). */
    std::optional<std::filesystem::path> batchItem;

    /** With batchItem: the batch's process ID. The process ends when the batch does,
        however it ends (see Interruption::tieToParent). */
    pid_t batchParent = 0;

    /** With batchItem: the batch has read the file (it could be read only once) and
        gives its bytes on standard input; batchItem names it. */
    bool batchItemOnStandardInput = false;

    /** With batchItem and --stems: the process renders only the stem of this track (from
        1); 0: every stem. A render's stems run in processes of their own (BatchRunner.h). */
    int batchStem = 0;

    /** True when the notes are chosen by track or channel (no notice about drums then). */
    bool choosesNotes() const { return ! tracks.empty() || ! channels.empty(); }

    /** True when the notes of channel may play: chosen (or none chosen) and not left out. */
    bool playsChannel (int channel) const;
};

/** Parses the arguments (without the program name), as the bytes the program was given;
    throws RenderFailure (exitBadInput) with a message naming the problem. */
RenderOptions parseRenderOptions (const std::vector<std::string>& arguments);

/** The text printed by --help, made from the same declarations of the options that
    the parser reads. */
juce::String renderUsage();

/** The peak below which a render counts as silent: -120 dBFS. */
constexpr double silentPeak = 1.0e-6;

/** A whole decimal number, or nothing ("0x10", "+5", "1.5" and "" are not). */
std::optional<juce::int64> parseWholeNumber (const juce::String& text);
