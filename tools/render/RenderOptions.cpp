/*
 * Turns the renderer's command line into a checked RenderOptions, or throws a RenderFailure that
 * carries the bad-input exit code. Options are declared in one constructor with their validators
 * and help, so parsing and the help text work from the same declarations. Parsing fills the
 * caller's options through references and callbacks, and beside them keeps a map of the values as
 * typed, from which the MIDI paths and the options that shape the output are read back. What one
 * option cannot decide alone follows in a fixed order: the action, the reset of the batch fields,
 * the output kind, and last the checks across options, which rely on that output kind.
 */
#include "RenderOptions.h"

#include "FileNames.h"
#include "HelpFormatter.h"
#include "OptionValidators.h"

#include "processor/SavedState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <string>

namespace
{
    using namespace OptionValidators;

    // Does not return, so callers need no return or else after it: the code that follows a failed
    // check may assume that the check passed.
    [[noreturn]] void badUsage (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message + "\n(see gloam2-render --help)");
    }

    /** gloam2-render's command line: every option declared once, typed, with the
        validator of its values, its placeholder and its help, into the field of the
        options it sets. --help is made from the same declarations (HelpFormatter).

        An option given more than once takes its last value, and only that value is
        checked: a script may repeat an option to override one given earlier. */
    class CommandLine
    {
    public:
        // CLI11 keeps references to the fields of options and writes them during parse(), so
        // options must outlive this object. The order of the statements matters: defaults first,
        // then the declarations, each under the group heading last assigned, and
        // recordGivenValues() at the end.
        explicit CommandLine (RenderOptions& options) : filled (options)
        {
            // Without a name this removes CLI11's built-in help flag, which would end the parse
            // with an exception of its own. --help is then a plain flag, declared further down,
            // that action() reads.
            app.set_help_flag();
            app.allow_extras (true);   // reported by parse() as "unknown option"
            // MIDI paths may stand between options as well as after them.
            app.positionals_at_end (false);
            // CLI11 copies these defaults into an option when it is added, so this must precede
            // the declarations. Repeatable options replace the policy in asList().
            app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast);
            app.formatter (std::make_shared<HelpFormatter> ("[options] [MIDI_FILE|DIRECTORY ...]"));
            app.description (description);
            app.footer (footer);

            // Not for users: a batch starts one process per file with these. First, so
            // that --help leaves them out without a trace (see HelpFormatter).
            group = "";
            // The empty group does two jobs: it hides an option from the help, and it makes
            // shapingOptions() pass over it.
            option ("--batch-item", options.batchItem, "", path ("needs a file name"), "");
            // The upper bound comes from pid_t itself, so a number too large for a process ID on
            // this platform is refused.
            option ("--batch-parent", options.batchParent, "",
                    wholeNumber (0, std::numeric_limits<pid_t>::max(), "a process ID"), "");
            flag ("--batch-item-from-stdin", options.batchItemOnStandardInput, "");
            option ("--batch-stem", options.batchStem, "", wholeNumber (1, 65535, "a track number"), "");
            // The pointer is kept because givenMidiPaths() uses it as the key to the typed paths.
            // The validator has no application index here, so it runs on each path and not just on
            // one.
            midiPaths = app.add_option ("midiPaths", options.midiPaths)->group ("")->transform (path ("an empty MIDI file name was given"));

            group = "Output";
            option ("-o,--output", options.outputFile, "FILE", outputPath ("needs a file name"),
                    "File to write: WAV, or FLAC when its name ends in .flac (default: the MIDI file's name with .wav "
                    "or .flac, in the current directory or --output-dir; gloam2-demo.wav for the demo). One MIDI file "
                    "only. Written under a temporary name and renamed when complete, so a failed render leaves no file; "
                    "a symbolic link is followed to its file, and a named pipe or a device is written straight through. "
                    "\"-o -\" streams WAV to standard output for another program to read (not with --stems or a "
                    "batch); every message then goes to standard error.");
            option ("--output-dir", options.outputDirectory, "DIR", path ("needs a directory"),
                    "Directory for the files of a batch or of --stems (made when missing; default: the current "
                    "directory).");
            choice ("--bits", options.format,
                    { { "16", SampleFormat::int16 }, { "24", SampleFormat::int24 }, { "32f", SampleFormat::float32 } },
                    "Sample format: 16 or 24-bit integer, or 32-bit float (default 24; FLAC takes 16 or 24).");
            // formatAsked stays empty when the option is absent. resolveOutputKind() depends on
            // that to tell an explicit wav from no choice at all.
            choice ("--format", options.formatAsked, { { "wav", FileFormat::wav }, { "flac", FileFormat::flac } },
                    "The kind of file: WAV or FLAC (lossless, 16 or 24-bit). Default: FLAC for an -o name ending in "
                    ".flac, else WAV. A batch or --stems writes NAME.wav or NAME.flac.");
            option ("--gain", options.gainDecibels, "DB", decimal (-100.0, 100.0),
                    "Multiplies the render by this gain in dB (-100 to 100), before it is written.");
            // The option itself needs a value. withNormalizeValues() supplies -1 before CLI11 sees
            // the arguments, which is how the value can be left out on the command line.
            option ("--normalize", options.normalizePeakDecibels, "[DBFS]", decimal (-100.0, 0.0),
                    "Sets the gain so that the render's peak reaches DBFS (-100 to 0; default -1), once it is "
                    "rendered; each stem on its own. A silent render keeps 0 dB. Needs room for the render in 32-bit "
                    "float beside the output until it is written.");
            option ("--max-duration", options.maxDurationSeconds, "SECONDS", decimal (1.0, 1.0e12),
                    "Longest render accepted (default 3600). A longer one, often the mark of a corrupt delta time, is "
                    "refused with the file's length and where it comes from. A render that would not fit in the "
                    "free space of the output's file system is refused too.");

            group = "Choosing what plays";
            // The listing flags go into asked rather than into the options: several may be given
            // together, and action() reduces them to one.
            flag ("--list-tracks", asked.listTracks,
                  "Prints each track's number, name, channels, note count and the times of its first and last notes, then the "
                  "file's type, resolution, tempo changes, time signatures and length, and exits.");
            repeatable ("--track", options.tracks, "N|NAME", nonBlank ("a track number or name (see --list-tracks)"),
                        "Plays the notes of this track, by number (see --list-tracks) or by name (case and padding "
                        "blanks do not matter). Repeatable.");
            repeatable ("--exclude-track", options.excludedTracks, "N|NAME",
                        nonBlank ("a track number or name (see --list-tracks)"),
                        "Leaves the notes of this track out, by number or by name, as --track names them. Repeatable.");
            repeatable ("--channel",
                        [&options] (const std::string& text)
                        {
                            // Keeps the channels in two forms: channelItems holds the ranges and
                            // channels the single numbers that playsChannel() searches. For 1-9,11
                            // the pairs (1,9) and (11,11) become ten channels.
                            const auto items = channelItemsOf (text);
                            options.channelItems.insert (options.channelItems.end(), items.begin(), items.end());
                            append (options.channels, items);
                        },
                        "CHANNELS", channelList (channelsNeed),
                        "Plays the notes on these MIDI channels, 1 to 16: one (10), a list (1,2) or ranges in it "
                        "(1-9,11). Repeatable; with --track, the notes of those tracks on these channels. Controller, "
                        "pitch-wheel and pedal messages follow the channels of the notes that play.");
            repeatable ("--exclude-channel",
                        [&options] (const std::string& text) { append (options.excludedChannels, channelItemsOf (text)); },
                        "CHANNELS", channelList (channelsNeed),
                        "Leaves the notes on these MIDI channels out, written as for --channel. Repeatable.");
            // Sets a flag of this class and not a field of the options. parse() turns it into an
            // entry for channel 10 in excludedChannels, so playsChannel() needs no case for drums.
            flag ("--no-drums", noDrums,
                  "Leaves channel 10 out, where General MIDI puts the drums (the same as --exclude-channel 10).");
            option ("--transpose", options.transposeSemitones, "SEMITONES",
                    wholeNumber (-127, 127, "a whole number of semitones from -127 to 127"),
                    "Moves every note by this many semitones (-127 to 127); notes that leave 0-127 are dropped, with "
                    "a count.");
            // The validator looks at the text first, so the callback converts a value that has
            // already been accepted. The other options with a callback work in the same way.
            option ("--start", [&options] (const std::string& text) { options.start = songPositionOf (text); }, "TIME",
                    songPosition(),
                    "Renders from this point of the song on: notes already sounding there start with it.");
            option ("--end", [&options] (const std::string& text) { options.end = songPositionOf (text); }, "TIME",
                    songPosition(), "Renders up to this point; notes still sounding are released there.");
            flag ("--stems", options.stems,
                  "Writes one file per track that plays (NAME-TRACKNUMBER-TRACKNAME.wav in --output-dir), each "
                  "through its own processor, all of the same length so that they line up in a DAW; --jobs of them "
                  "render at once.");

            group = "Sound";
            option ("--preset", options.preset, "N|NAME|FILE",
                    nonBlank ("a number, a name or a preset file (see --list-presets)"),
                    "A factory preset by number (1-8) or name; one of your presets by name or BANK/NAME (names match "
                    "whatever their case; see --list-presets); or a preset file, FILE.gloam2preset. Your presets "
                    "also set the oscillators they were saved with.");
            option ("--save-preset", options.savePreset, "NAME|FILE",
                    nonBlank ("a preset name, BANK/NAME or FILE.gloam2preset"),
                    "Saves the sound that --preset, --state, --set and --oscillators describe as a preset: NAME or "
                    "BANK/NAME in your presets folder ($XDG_DATA_HOME/Gloam2/Presets, by default "
                    "~/.local/share/Gloam2/Presets), or the file FILE.gloam2preset. Never replaces a preset. Renders "
                    "nothing unless a MIDI file is given.");
            option ("--state", options.stateFile, "FILE", path ("needs a file name"),
                    "A saved Gloam2 state (the bytes a host stores), checked as the plug-in checks a host's. Applied "
                    "after --preset.");
            repeatable ("--set", [&options] (const std::string& text) { options.assignments.push_back (assignmentOf (text)); },
                        "ID=VALUE", parameterAssignment(),
                        "Sets a parameter in its own units, e.g. --set Cutoff=800 or --set Amplitude.Release=2. "
                        "Repeatable; applied last; the ID's case does not matter. Values outside the parameter's range are "
                        "clamped, with a warning.");
            repeatable ("--map", [&options] (const std::string& text) { options.mappings.push_back (mappingOf (text)); },
                        "CC=PARAMETER", controllerMapping(),
                        "Binds a MIDI controller of the song (0 to 127, or pressure for channel pressure) to a "
                        "parameter for this render, as MIDI learn binds it in the plug-in: the controller's 0 to 127 "
                        "moves the parameter over its whole range, e.g. --map 74=Cutoff or --map pressure=Dirt; a "
                        "controller below 32 sent with its fine half (the controller 32 above it) moves it in 14-bit "
                        "steps. The parameter's ID may be given in any case. Repeatable (a later --map of the same "
                        "controller or parameter replaces the earlier one); applied after --state, whose bindings "
                        "apply too. The sustain and sostenuto pedals (64, 66) and the channel-mode messages "
                        "(120-127) keep their meaning and cannot be mapped.");
            // The accepted words come from OscillatorChoice::nameOf, so a renamed kind changes the
            // command line and its placeholder along with it.
            choice ("--oscillators", options.oscillators,
                    { { OscillatorChoice::nameOf (OscillatorKind::plain).toStdString(), OscillatorKind::plain },
                      { OscillatorChoice::nameOf (OscillatorKind::smooth).toStdString(), OscillatorKind::smooth } },
                    "The unison oscillators: plain saws, the instrument's own sound, or smooth ones (alias-suppressed): "
                    "the same saws with their corners band-limited, without the metallic haze that high notes fold back "
                    "below 20 kHz. Saved with the state, as the plug-in saves it; applied after --preset and --state "
                    "(default: what --state says, else plain).");
            // A WAV header holds a whole number of hertz.
            option ("--sample-rate", options.sampleRate, "HZ",
                    wholeNumber (8000, 384000, "a whole number of Hz from 8000 to 384000"),
                    "8000 to 384000 (default 44100).");
            option ("--block-size", options.blockSize, "N", wholeNumber (1, 8192, "a whole number of samples from 1 to 8192"),
                    "Samples per processing block, 1 to 8192 (default 512).");
            option ("--tail", options.tailSeconds, "SECONDS", decimal (0.0, 600.0),
                    "How long to render on after the last note-off, 0 to 600 (default: the plug-in's tail length, "
                    "5 s).");
            // The whole 64-bit range is allowed, negative numbers included.
            option ("--seed", options.seed, "N",
                    wholeNumber (std::numeric_limits<juce::int64>::min(), std::numeric_limits<juce::int64>::max(),
                                 "a whole number"),
                    "Seeds the unison detune so that the same command writes the same bytes, whatever --jobs is. "
                    "In-process only. Without it the detune is random for every note, as in a host.");
            option ("--plugin", [&options] (const std::string& text) { options.pluginBundle = bundleArgument (text); },
                    "PATH", nonEmpty ("needs the path of a Gloam2.vst3 bundle"),
                    "Renders through this Gloam2.vst3 bundle; in a batch each file loads its own instance.");

            group = "Batches";
            option ("-j,--jobs", options.jobs, "N", wholeNumber (1, 256, "a whole number from 1 to 256"),
                    "How many files of a batch, or stems of --stems, render at once, 1 to 256 (default: one per core). "
                    "Each runs in a process of its own; one that fails does not stop the others. A batch with --stems "
                    "counts every stem of every file against it.");
            option ("--shard", [&options] (const std::string& text) { options.shard = shareOf (text); }, "K/N", share(),
                    "Renders only share K of N of the inputs (K from 1 to N), so that N commands, on as many machines, "
                    "render a collection between them: the MIDI files, directories expanded, sorted by their paths as "
                    "given (byte order); file i of that order (from 0) belongs to share i mod N + 1, whichever machine "
                    "works it out. Each share checks the outputs of the whole collection for collisions.");
            flag ("--skip-existing", options.skipExisting,
                  "Leaves out a MIDI file whose outputs all exist complete (a WAV file whose header accounts for its "
                  "whole size, a FLAC file that its encoder finished and whose last sample decodes), so that a render "
                  "cut short resumes where it stopped. A partial or truncated file is rendered again; the partial "
                  "files that killed renders left of its outputs are removed.");
            option ("--report", options.reportFile, "FILE", path ("needs a file name"),
                    "Writes a JSON object a line to FILE (e.g. report.jsonl) for each MIDI file, as it finishes: input, "
                    "status, error, outputs with their SHA-256, duration, peak and RMS, seed, preset, options and time. "
                    "The reports of the shares of --shard put together are the report of the whole.");

            group = "Information";
            flag ("-q,--quiet", options.quiet, "No progress, summary, notes or warnings: only errors.");
            flag ("--list-presets", asked.listPresets,
                  "Prints the factory presets, then your presets with their banks and files (a file that cannot be "
                  "loaded is named on standard error), and exits.");
            flag ("--list-parameters", asked.listParameters, "Prints every parameter's ID, name, range and default.");
            flag ("-h,--help", asked.help, "Prints this text.");
            flag ("--version", asked.version, "Prints the program's name and version.");

            // Must stay last: an option declared after this call would have no recorded values,
            // and so would be absent from shapingOptions().
            recordGivenValues();
        }

        // Fills the options, or throws through badUsage(). It runs in four steps: give --normalize
        // its value, let CLI11 parse, refuse unknown options, and apply --no-drums. The accessors
        // for typed values and the action mean something only after it has returned.
        void parse (const std::vector<std::string>& arguments)
        {
            const auto given = withNormalizeValues (arguments);
            // CLI11's parse() for a vector takes the arguments from the back, so they are handed
            // over in reverse order.
            std::vector<std::string> reversed (given.rbegin(), given.rend());

            try
            {
                app.parse (reversed);
            }
            catch (const CLI::ParseError& error)
            {
                // CLI11's exceptions end here, so a caller has just RenderFailure to handle for a
                // mistyped command line.
                badUsage (explain (error));
            }

            // CLI11 leaves the "--" that ends the options among the extras.
            for (const auto& extra : app.remaining())
                if (! extra.empty() && extra[0] == '-' && extra != "--")
                    badUsage ("unknown option " + fromStd (extra));

            // Has to wait until the parse has set noDrums. The channel is appended, so channels
            // given with --exclude-channel stay excluded; a second 10 in the list changes nothing,
            // since the list is only searched.
            if (noDrums)
                filled.excludedChannels.push_back (10);
        }

        /** The MIDI paths as they were typed. */
        std::vector<std::filesystem::path> givenMidiPaths() const
        {
            // Looks up by the option's address. There is no entry when no path was given, and the
            // result is then empty.
            const auto found = given.find (midiPaths);
            return found == given.end() ? std::vector<std::filesystem::path>()
                                        : std::vector<std::filesystem::path> (found->second.begin(), found->second.end());
        }

        /** See RenderOptions::shapingOptions: every option given but those that do not
            change the bytes written, with its value as typed. */
        std::vector<std::string> shapingOptions() const
        {
            // A newly declared option counts as shaping until one of its names is added here.
            // check_name() compares with the names of the declaration, so a renamed option has to
            // be renamed in this list too.
            static constexpr const char* notShaping[] { "--output", "--output-dir", "--max-duration", "--jobs", "--quiet",
                                                        "--shard", "--skip-existing", "--report", "--list-tracks",
                                                        "--list-presets", "--list-parameters", "--help", "--version" };
            std::vector<std::string> words;

            // CLI11 lists the options in the order of their declaration, so the order in which
            // they were typed does not matter: --tail 2 --gain 3 gives --gain 3 --tail 2. Values
            // of one repeatable option do keep their typed order.
            for (const auto* declared : app.get_options())
            {
                const auto isNotShaping = std::any_of (std::begin (notShaping), std::end (notShaping),
                                                       [declared] (const char* name) { return declared->check_name (name); });
                const auto found = given.find (declared);

                // The test for an empty list also protects the loop below, where end() - 1 needs
                // at least one value.
                if (declared->get_group().empty() || isNotShaping || found == given.end() || found->second.empty())
                    continue;

                // CLI11 stores names without their dashes, so these are put back. The long name is
                // preferred, which makes -j and --jobs, or -o and --output, the same option here.
                const auto name = declared->get_lnames().empty() ? "-" + declared->get_snames().front()
                                                                 : "--" + declared->get_lnames().front();

                // An expected maximum of 0 marks a flag. CLI11 records a text for it too, but only
                // the name belongs on a command line.
                if (declared->get_expected_max() == 0)
                {
                    words.push_back (name);
                    continue;
                }

                // An option of one value takes its last.
                const auto takesAll = declared->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;

                // given holds overridden values as well, so the policy decides where to begin.
                // --gain 3 --gain 6 yields --gain 6 alone, while --track 1 --track 2 yields all
                // four words.
                for (auto value = takesAll ? found->second.begin() : found->second.end() - 1; value != found->second.end(); ++value)
                {
                    words.push_back (name);
                    words.push_back (*value);
                }
            }

            return words;
        }

        /** The first action asked for, in the order of --help. */
        RenderOptions::Action action() const
        {
            using Action = RenderOptions::Action;

            // The order of these tests is the precedence: --help wins over everything, and
            // --version wins over the listings. Rendering is what remains when none was asked for.
            return asked.help             ? Action::help
                 : asked.version          ? Action::version
                 : asked.listPresets      ? Action::listPresets
                 : asked.listParameters   ? Action::listParameters
                 : asked.listTracks       ? Action::listTracks
                                          : Action::render;
        }

        // Works without parse(), since the text is made from the declarations alone; renderUsage()
        // relies on this.
        std::string help() const { return app.help(); }

    private:
        static constexpr const char* description =
            "Plays standard MIDI files (type 0 or 1, with their tempo maps) through Gloam2 and writes stereo WAV "
            "or FLAC files. Without a MIDI file it plays a short built-in demo phrase (chords and a line). Several files, "
            "or a directory of them, make a batch: each file is rendered by its own processor, several at once, "
            "into --output-dir as NAME.wav, with the same options for all.\n\n"
            "By default the plug-in's processor runs inside this program. With --plugin it runs the built VST3 "
            "bundle instead, loaded the way a host loads it; presets, --set values and --oscillators then reach it "
            "through a saved state, as when a host opens a project.";

        static constexpr const char* footer =
            "TIME is seconds (12.5, or with units: 90s, 1m30.5s, 1h2m) or bar:beat (17:1, 5:2.5) by the file's tempo "
            "and time-signature map; bars and beats count from 1, a beat is the time signature's note value.\n\n"
            "Exit codes: 0 success, 1 bad usage or input (including an unwritable output, or a render refused as "
            "too long or too large for the disk), 2 the plug-in failed (could not be loaded, or produced "
            "non-finite samples). A batch exits with the highest code of its files.";

        static constexpr const char* channelsNeed = "a MIDI channel from 1 to 16, or a list of them with ranges (1,2 or 1-9,11)";

        // The caller's object, kept for the one change made after CLI11 has finished: the channel
        // added for --no-drums.
        RenderOptions& filled;
        CLI::App app { "", "gloam2-render" };
        // The help heading for the options declared next. flag() and declared() read it at the
        // moment of declaration, so moving a declaration in the constructor can move it to another
        // heading, or hide it.
        std::string group;
        // Owned by app, like the other option pointers in this class; do not delete it.
        CLI::Option* midiPaths = nullptr;

        /** Each option's values as typed, before any validator rewrote them (see recordGivenValues). */
        std::map<const CLI::Option*, std::vector<std::string>> given;

        /** Keeps the text of every value given, for --report and --shard: CLI11 runs a
            transform added last before the others. */
        void recordGivenValues()
        {
            // Capturing this ties the validators to this object's address, so a CommandLine must
            // stay where it was built. Without an application index the validator runs on
            // overridden values too, which is why given can hold more than the value that counts.
            for (auto* declared : app.get_options())
                declared->transform (CLI::Validator ([this, declared] (std::string& text)
                                                     {
                                                         // An empty return means success to CLI11, and text
                                                         // is left as it is, so the option's own validator
                                                         // still sees what was typed.
                                                         given[declared].push_back (text);
                                                         return std::string();
                                                     },
                                                     ""));
        }

        bool noDrums = false;

        // One flag for each action other than rendering, so that the order on the command line
        // plays no part in which one is chosen.
        struct
        {
            bool help = false, version = false, listPresets = false, listParameters = false, listTracks = false;
        } asked;

        // The validator of an option of one value applies at index 0: CLI11 numbers the
        // value it keeps (the last) 0 and those given before it below 0.

        /** An option of one value, into field (CLI11 converts what check hands on). */
        template <typename Field>
        CLI::Option* option (const char* names, Field& field, const char* placeholder, CLI::Validator check,
                             const char* help)
        {
            // Index 0 limits the check to the value that counts. With --bits 8 --bits 24 the 8 has
            // index -1 and is not checked, the 24 has index 0, and the command is accepted.
            return declared (app.add_option (names, field, help), placeholder)->transform (check.application_index (0));
        }

        /** An option of one value that use takes, as check hands it on. */
        CLI::Option* option (const char* names, std::function<void (const std::string&)> use, const char* placeholder,
                             CLI::Validator check, const char* help)
        {
            // The callback receives a std::string, so CLI11 makes no conversion of its own; use
            // turns the text into the field's type.
            return declared (app.add_option_function<std::string> (names, std::move (use), help), placeholder)
                ->transform (check.application_index (0));
        }

        /** An option given once for each value, every value into the list field. */
        template <typename List>
        CLI::Option* repeatable (const char* names, List& field, const char* placeholder, CLI::Validator check,
                                 const char* help)
        {
            // No application index here: every value is kept, so every value must pass the check.
            return asList (declared (app.add_option (names, field, help), placeholder))->transform (check);
        }

        /** An option given once for each value, each value taken by use in turn. */
        CLI::Option* repeatable (const char* names, std::function<void (const std::string&)> use,
                                 const char* placeholder, CLI::Validator check, const char* help)
        {
            // CLI11 delivers the values of all occurrences together in one vector. Taking them in
            // order preserves the typed order in the list fields, and options such as --map, where
            // a later value replaces an earlier one, depend on that order.
            const auto useEach = [use] (const std::vector<std::string>& texts)
            {
                for (const auto& text : texts)
                    use (text);
            };

            return asList (declared (app.add_option_function<std::vector<std::string>> (names, useEach, help), placeholder))
                ->transform (check);
        }

        /** What a choice's field holds (when it is given). */
        template <typename Field> struct ChoiceOf { using type = Field; };
        // Unwraps an optional field such as formatAsked, so that its table of names lists plain
        // enum values like that of a field that is not optional.
        template <typename Field> struct ChoiceOf<std::optional<Field>> { using type = Field; };

        /** An option of one of the named values; the names make its placeholder. */
        template <typename Field>
        CLI::Option* choice (const char* names, Field& field,
                             const std::vector<std::pair<std::string, typename ChoiceOf<Field>::type>>& values,
                             const char* help)
        {
            // The placeholder is built from the same table as the validator, so the words shown in
            // the help are the words that are accepted.
            std::vector<std::string> words;

            for (const auto& value : values)
                words.push_back (value.first);

            // The string behind c_str() is a temporary. It lives until this call is over, and by
            // then option_text() has taken a copy, so no pointer to it is left behind.
            return option (names, field, placeholder (words).c_str(), oneOf (values), help);
        }

        // With the override disabled, --stems=false is an error instead of a way to switch the
        // flag off; explain() words it as "--stems takes no value".
        CLI::Option* flag (const char* names, bool& field, const char* help)
        {
            return app.add_flag (names, field, help)->group (group)->disable_flag_override();
        }

        // Gives an option that takes a value its placeholder and current heading. It returns the
        // same pointer, so that calls can be chained.
        CLI::Option* declared (CLI::Option* option, const char* placeholder)
        {
            return option->option_text (placeholder)->group (group);
        }

        // Without allow_extra_args (false) an option backed by a list would go on taking
        // arguments: in --track 1 song.mid the file name would become a second track. TakeAll
        // replaces the default set in the constructor, which would keep the last value alone.
        static CLI::Option* asList (CLI::Option* option)
        {
            return option->allow_extra_args (false)->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);
        }

        /** Adds the channels of items (first and last of each) to list. */
        static void append (std::vector<int>& list, const std::vector<std::pair<int, int>>& items)
        {
            // Both ends are included: (1,3) adds 1, 2 and 3, and a single channel has first equal
            // to last. Overlapping ranges leave duplicates, which a search of the list does not
            // mind.
            for (const auto& [first, last] : items)
                for (auto channel = first; channel <= last; ++channel)
                    list.push_back (channel);
        }

        /** The arguments with each --normalize given its value as --normalize=DBFS, so that
            the option's value may be left out: the next argument is its value when it is a
            level (a number of at most 0, "-3"), and otherwise (a MIDI file, another option)
            it takes the default, -1 dBFS. */
        static std::vector<std::string> withNormalizeValues (const std::vector<std::string>& arguments)
        {
            // Examples: --normalize -3 song.mid becomes --normalize=-3 song.mid, and --normalize
            // song.mid becomes --normalize=-1 song.mid. In --normalize 5 the 5 is above 0, so it
            // stays a separate argument and is read as a MIDI path.
            std::vector<std::string> result;

            for (size_t i = 0; i < arguments.size(); ++i)
            {
                // After "--" the arguments are file names, so the rest is copied untouched, the
                // "--" included: CLI11 still needs it.
                if (arguments[i] == "--")
                {
                    result.insert (result.end(), arguments.begin() + (std::ptrdiff_t) i, arguments.end());
                    break;
                }

                // Compares the whole argument, so a value already joined on, as in --normalize=-6,
                // passes through unchanged.
                if (arguments[i] != "--normalize")
                {
                    result.push_back (arguments[i]);
                    continue;
                }

                // The bounds test comes first because --normalize may be the last argument; no
                // level is found then, and the default applies.
                const auto level = i + 1 < arguments.size() ? SavedState::parseNumber (fromStd (arguments[i + 1]))
                                                            : std::optional<double>();

                // The increment consumes the next argument, so the loop does not copy it a second
                // time. A level below the accepted range is joined on as well, and is left for the
                // option's validator to refuse.
                if (level.has_value() && *level <= 0.0)
                    result.push_back ("--normalize=" + arguments[++i]);
                else
                    result.push_back ("--normalize=-1");
            }

            return result;
        }

        /** The framework's File shortens ".." by text, so a bundle goes to it as the file
            system resolves it. */
        static juce::File bundleArgument (const std::string& text)
        {
            // If link points to /a/b, the file system takes link/../Gloam2.vst3 to be
            // /a/Gloam2.vst3, whereas shortening the text would give Gloam2.vst3 beside the link.
            std::error_code error;
            const auto resolved = std::filesystem::canonical (text, error);
            // canonical() fails for a path that does not exist. The text is then taken relative to
            // the current directory, because juce::File needs an absolute path; on success the
            // resolved path is already absolute.
            return error ? juce::File::getCurrentWorkingDirectory().getChildFile (fromStd (text))
                         : juce::File (fromStd (resolved.native()));
        }

        /** CLI11's messages name the option by its long name and in its own terms; these
            say what to type. */
        juce::String explain (const CLI::ParseError& error) const
        {
            // Tells the kinds of error apart by exception type and partly by the wording of
            // CLI11's messages, so a CLI11 update that changes a text can change what is printed
            // here. A message that matches no case is passed on as it is.
            const auto message = fromStd (error.what());
            // The name before the first colon, such as --tail. A message without a colon comes
            // back whole, which is why the later test also asks for a leading dash.
            const auto option = message.upToFirstOccurrenceOf (":", false, false).trim();

            // "--tail: needs a number, ..." from the validators (OptionValidators.h), with
            // the option named as its help and the other messages name it ("-o").
            if (dynamic_cast<const CLI::ValidationError*> (&error) != nullptr)
            {
                const auto need = message.fromFirstOccurrenceOf (": ", false, false);
                // The lookup must not throw, as an error is already being reported. A name that is
                // not found gives a null pointer, and the name from the message is then used.
                const auto* declared = option.isEmpty() ? nullptr : app.get_option_no_throw (option.toStdString());
                // Prefers the short name: "--output: needs a file name" is printed as "-o needs a
                // file name", while --tail, which has no short name, keeps its long one.
                const auto name = declared != nullptr && ! declared->get_snames().empty()
                                    ? "-" + fromStd (declared->get_snames().front())
                                    : option;
                return name.isEmpty() ? need : name + " " + need;
            }

            // In this message CLI11 gives the flag's name without dashes and without a colon, so
            // the name is the text before the first space.
            if (message.endsWith ("was given a disallowed flag override"))
                return "--" + message.upToFirstOccurrenceOf (" ", false, false) + " takes no value";

            // CLI11 ends the message with "missing" when an option has too few values, as in
            // --tail at the end of the line. The other mismatches that reach this point are
            // reported as a value too many.
            if (dynamic_cast<const CLI::ArgumentMismatch*> (&error) != nullptr && option.startsWith ("-"))
                return option + (message.contains ("missing") ? " needs a value" : " takes no value");

            return message;
        }
    };

    /** Why a FLAC file cannot hold a render at sampleRate in format, or nothing. The
        framework's writer takes 16 and 24-bit samples; the rates are libFLAC's, whose
        encoder keeps to the format's streamable subset that players expect (up to
        655350 Hz, and above 65535 Hz only multiples of 10 Hz): the writer is asked
        itself, on a stream that is thrown away. */
    juce::String flacRefusal (double sampleRate, SampleFormat format)
    {
        // Comes before the probe, so that the choice of bit depth below has just the two integer
        // formats left to tell apart.
        if (format == SampleFormat::float32)
            return "FLAC holds 16 or 24-bit samples, not --bits 32f: choose --bits 16 or 24, or write WAV";

        juce::FlacAudioFormat flac;
        auto* stream = new juce::MemoryOutputStream();
        // Two channels, as the renders are stereo. A writer that was created owns the stream and
        // deletes it; on failure createWriterFor() returns null and leaves the stream with the
        // caller. That is why stream is a raw pointer here.
        const std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (stream, sampleRate, 2, format == SampleFormat::int16 ? 16 : 24, {}, 0));

        // An empty string means that FLAC can hold the render. Leaving the function destroys the
        // writer, and the stream with it.
        if (writer != nullptr)
            return {};

        // There is no writer to own the stream on this path, so it is deleted here.
        delete stream;
        return "FLAC cannot hold " + juce::String (sampleRate) + " Hz: above 65535 Hz it takes only multiples of 10 Hz "
               "(up to 655350 Hz); choose another --sample-rate, or write WAV";
    }

    /** What -o and --format write: -o - is standard output; --format decides, else an
        -o name ending in .flac (in any case), else WAV. */
    void resolveOutputKind (RenderOptions& options)
    {
        // Recognised by the text being exactly "-". The optional is tested first because there may
        // be no -o at all.
        options.outputToStandardOutput = options.outputFile.has_value() && options.outputFile->native() == "-";
        const auto namesFlac = options.outputFile.has_value() && hasExtension (*options.outputFile, "flac");
        // An explicit --format outranks the name: --format wav -o song.flac writes WAV data into
        // song.flac.
        options.fileFormat = options.formatAsked.value_or (namesFlac ? FileFormat::flac : FileFormat::wav);
    }

    /** The checks that concern several options at once, after each has been read. */
    void checkCombinations (const RenderOptions& options)
    {
        // Compares only when both points are in seconds. A bar:beat position needs the tempo map
        // of a file, which has not been read at this stage, so --start 17:1 --end 10 passes here.
        // Equal times are refused too, as they leave nothing to render.
        if (options.start.has_value() && options.end.has_value() && ! options.start->isBarAndBeat
            && ! options.end->isBarAndBeat && options.end->seconds <= options.start->seconds)
            badUsage ("--end (" + options.end->text + ") must come after --start (" + options.start->text + ")");

        // A default juce::File stands for no --plugin given.
        if (options.seed.has_value() && options.pluginBundle != juce::File())
            badUsage ("--seed works only in-process: a plug-in loaded with --plugin cannot be seeded, as in any host");

        if (options.outputFile.has_value())
        {
            // The error code keeps a path that does not exist from throwing: it simply counts as
            // no directory, and a missing input is not reported here.
            const auto isDirectory = [] (const std::filesystem::path& path)
            {
                std::error_code error;
                return std::filesystem::is_directory (path, error);
            };

            const auto& paths = options.midiPaths;
            // A single directory is a batch however many files it holds. No path at all is not
            // one, so -o works with the demo phrase.
            const auto isBatch = paths.size() > 1 || std::any_of (paths.begin(), paths.end(), isDirectory);

            // These cases come before the general ones for -o, so that -o - gets a message about
            // streaming. Those that follow still apply to it, --output-dir for instance.
            if (options.outputToStandardOutput)
            {
                if (options.stems)
                    badUsage ("-o - streams one render to standard output; --stems writes a file per track into --output-dir");

                if (isBatch)
                    badUsage ("-o - streams one render to standard output; a batch is written into --output-dir");

                // Reached only through --format flac, since the name "-" has no extension to ask
                // for FLAC.
                if (options.fileFormat == FileFormat::flac)
                    badUsage ("-o - streams WAV: FLAC writes its header last, which needs a file it can seek in");
            }

            if (options.outputDirectory.has_value())
                badUsage ("-o names the output file and --output-dir the directory of several: give one of them");

            if (options.stems)
                badUsage ("--stems writes one file per track into --output-dir; -o names a single file");

            // Two files are reported as "got 2 inputs", and a lone directory as "got 1 directory".
            if (isBatch)
                badUsage ("-o takes only one MIDI file (got " + juce::String ((int) paths.size())
                          + (paths.size() > 1 ? " inputs" : " directory")
                          + "); a batch is written into --output-dir as NAME.wav");
        }

        // The validator of --sample-rate admits any whole number in its range, so rates that FLAC
        // refuses get this far: 88200 Hz passes, 88201 Hz does not. For WAV no encoder is tried.
        if (options.fileFormat == FileFormat::flac)
            if (const auto refusal = flacRefusal (options.sampleRate, options.format); refusal.isNotEmpty())
                badUsage (refusal);

        if (options.gainDecibels.has_value() && options.normalizePeakDecibels.has_value())
            badUsage ("--gain sets the gain and --normalize works it out from the render: give one of them");

        // Needed besides the batch check above: a single MIDI file with -o is no batch and would
        // otherwise get through with --shard.
        if (options.shard.has_value() && options.outputFile.has_value())
            badUsage ("--shard renders its share of a batch into --output-dir as NAME.wav; -o names a single file");

        // Without inputs the demo phrase would play, and that cannot be divided into shares.
        if (options.shard.has_value() && options.midiPaths.empty())
            badUsage ("--shard needs the MIDI files or directories to share out");

        if (options.action == RenderOptions::Action::listTracks && options.midiPaths.empty())
            badUsage ("--list-tracks needs a MIDI file");
    }
}

// Accepts text only if all of it, blanks at the ends aside, is one decimal number: " -3 " gives
// -3, while "1.5", "12abc" and the empty text give nothing. A leading plus is refused as well,
// because from_chars does not take one.
std::optional<juce::int64> parseWholeNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return {};

    long long value = 0;
    const auto* end = utf8.data() + utf8.size();
    const auto [stop, error] = std::from_chars (utf8.data(), end, value, 10);

    // from_chars stops quietly at the first character it cannot use, so stop must have reached the
    // end. A number too large for 64 bits arrives here as an error, not as a wrapped value.
    if (error != std::errc() || stop != end)
        return {};

    return (juce::int64) value;
}

// An empty channels list admits all channels, and an exclusion wins over an inclusion. With
// --channel 1-9 --exclude-channel 3, channel 4 plays, while 3 (excluded) and 10 (not listed) do
// not. Channels count from 1, as in both lists.
bool RenderOptions::playsChannel (int channel) const
{
    const auto listed = [channel] (const std::vector<int>& list)
    { return std::find (list.begin(), list.end(), channel) != list.end(); };

    return (channels.empty() || listed (channels)) && ! listed (excludedChannels);
}

// The one entry point from arguments to options. It returns a complete set or throws
// RenderFailure; a half-filled RenderOptions does not reach the caller.
RenderOptions parseRenderOptions (const std::vector<std::string>& arguments)
{
    RenderOptions options;
    // Declared after options, and so destroyed before it, because it holds references into it.
    CommandLine line (options);
    line.parse (arguments);
    options.action = line.action();

    // Taken before line goes out of scope, since the typed values live in it and not in the
    // options.
    options.givenMidiPaths = line.givenMidiPaths();
    options.shapingOptions = line.shapingOptions();
    // The arguments as the caller passed them, before --normalize was given its value.
    options.arguments = arguments;

    // Set by a batch together with --batch-item, and meaningless without it.
    if (! options.batchItem.has_value())
    {
        options.batchParent = 0;
        options.batchItemOnStandardInput = false;
        // 0 lies outside the 1 to 65535 that --batch-stem accepts, so it cannot be mistaken for a
        // track that was asked for.
        options.batchStem = 0;
    }

    // Must precede checkCombinations(), which reads the file format and the standard-output flag
    // set here.
    resolveOutputKind (options);
    // Runs whatever the action is, so a command line that contradicts itself is refused even when
    // it asks only for a listing.
    checkCombinations (options);
    return options;
}

// Builds a complete CommandLine on throwaway options, just for its declarations. Nothing is
// parsed, so the text does not depend on the arguments the program was given.
juce::String renderUsage()
{
    RenderOptions unused;
    return fromStd (CommandLine (unused).help());
}
