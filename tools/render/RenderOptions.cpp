#include "RenderOptions.h"

#include "processor/SavedState.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <string>

namespace
{
    [[noreturn]] void badUsage (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message + "\n(see gloam2-render --help)");
    }

    juce::String fromStd (const std::string& text) { return juce::String::fromUTF8 (text.c_str()); }

    /** The command line as CLI11 sees it: every value is taken as text and converted
        here, so that numbers are read one way (decimal, finite, locale-independent, as a
        saved state's numbers are) and every message names the option as the user typed
        it. The same table gives the --help text. */
    class CommandLine
    {
    public:
        CommandLine()
        {
            app.set_help_flag();
            app.allow_extras (true);   // reported by the caller as "unknown option"
            app.positionals_at_end (false);
            app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast);

            group = "Output";
            text ("-o,--output", output, "FILE",
                  "WAV file to write (default: the MIDI file's name with .wav, in the current directory or "
                  "--output-dir; gloam2-demo.wav for the demo). One MIDI file only. Written under a temporary "
                  "name and renamed when complete, so a failed render leaves no file; a symbolic link is followed "
                  "to its file, and a named pipe or a device is written straight through.");
            text ("--output-dir", outputDirectory, "DIR",
                  "Directory for the WAV files of a batch or of --stems (made when missing; default: the current "
                  "directory).");
            text ("--bits", bits, "16|24|32f", "Sample format: 16 or 24-bit integer, or 32-bit float (default 24).");
            text ("--max-duration", maxDuration, "SECONDS",
                  "Longest render accepted (default 3600). A longer one, often the mark of a corrupt delta time, is "
                  "refused with the file's length and where it comes from. A render that would not fit in the "
                  "free space of the output's file system is refused too.");

            group = "Choosing what plays";
            flag ("--list-tracks", listTracks,
                  "Prints each track's number, name, channels, note count and the time of its last note, then the "
                  "file's type, resolution, tempo changes, time signatures and length, and exits.");
            list ("--track", tracks, "N|NAME",
                  "Plays the notes of this track, by number (see --list-tracks) or by name (case and padding "
                  "blanks do not matter). Repeatable.");
            list ("--channel", channels, "N",
                  "Plays the notes on this MIDI channel, 1 to 16. Repeatable; with --track, the notes of those "
                  "tracks on these channels. Controller, pitch-wheel and pedal messages follow the channels of the "
                  "notes that play.");
            text ("--transpose", transpose, "SEMITONES",
                  "Moves every note by this many semitones (-127 to 127); notes that leave 0-127 are dropped, with "
                  "a count.");
            text ("--start", start, "TIME",
                  "Renders from this point of the song on: notes already sounding there start with it.");
            text ("--end", end, "TIME", "Renders up to this point; notes still sounding are released there.");
            flag ("--stems", stems,
                  "Writes one WAV file per track that plays (NAME-TRACKNUMBER-TRACKNAME.wav in --output-dir), each "
                  "through its own processor, all of the same length so that they line up in a DAW.");

            group = "Sound";
            text ("--preset", preset, "N|NAME", "Factory preset by number (1-8) or by name.");
            text ("--state", state, "FILE",
                  "A saved Gloam2 state (the bytes a host stores), checked as the plug-in checks a host's. Applied "
                  "after --preset.");
            list ("--set", assignments, "ID=VALUE",
                  "Sets a parameter in its own units, e.g. --set Cutoff=800 or --set Amplitude.Release=2. "
                  "Repeatable; applied last. Values outside the parameter's range are clamped, with a warning.");
            text ("--oscillators", oscillators, "plain|smooth",
                  "The unison oscillators: plain saws, the instrument's own sound, or smooth ones (alias-suppressed): "
                  "the same saws with their corners band-limited, without the metallic haze that high notes fold back "
                  "below 20 kHz. Saved with the state, as the plug-in saves it; applied after --preset and --state "
                  "(default: what --state says, else plain).");
            text ("--sample-rate", sampleRate, "HZ", "8000 to 384000 (default 44100).");
            text ("--block-size", blockSize, "N", "Samples per processing block, 1 to 8192 (default 512).");
            text ("--tail", tail, "SECONDS",
                  "How long to render on after the last note-off, 0 to 600 (default: the plug-in's tail length, "
                  "5 s).");
            text ("--seed", seed, "N",
                  "Seeds the unison detune so that the same command writes the same bytes, whatever --jobs is. "
                  "In-process only. Without it the detune is random for every note, as in a host.");
            text ("--plugin", plugin, "PATH",
                  "Renders through this Gloam2.vst3 bundle; in a batch each file loads its own instance.");

            group = "Batches";
            text ("--jobs", jobs, "N",
                  "How many files of a batch render at once, 1 to 256 (default: one per core). Each file runs in a "
                  "process of its own; one that fails does not stop the others.");

            group = "Information";
            flag ("-q,--quiet", quiet, "No progress and no summary.");
            flag ("--list-presets", listPresets, "Prints the factory presets and exits.");
            flag ("--list-parameters", listParameters, "Prints every parameter's ID, name, range and default.");
            flag ("-h,--help", help, "Prints this text.");
            flag ("--version", version, "Prints the program's name and version.");

            // Not for users: a batch starts one process per file with this.
            app.add_option ("--batch-item", batchItem)->group ("");
            app.add_option ("--batch-parent", batchParent)->group ("");
            app.add_flag ("--batch-item-from-stdin", batchItemFromStandardInput)->group ("");
            app.add_option ("inputs", inputs)->group ("");
        }

        void parse (const std::vector<std::string>& arguments)
        {
            std::vector<std::string> reversed (arguments.rbegin(), arguments.rend());

            try
            {
                app.parse (reversed);
            }
            catch (const CLI::ParseError& error)
            {
                badUsage (explain (error));
            }

            // CLI11 leaves the "--" that ends the options among the extras.
            for (const auto& extra : app.remaining())
                if (! extra.empty() && extra[0] == '-' && extra != "--")
                    badUsage ("unknown option " + fromStd (extra));
        }

        bool given (const char* name) const { return app.get_option (name)->count() > 0; }

        juce::String usage() const
        {
            juce::String result ("Usage: gloam2-render [options] [MIDI_FILE|DIRECTORY ...]\n\n");

            for (const auto* paragraph : description)
                result << wrap (paragraph, 0, 0) << "\n\n";

            juce::String currentGroup;

            for (const auto* option : app.get_options())
            {
                if (option->get_group().empty())
                    continue;

                if (currentGroup != fromStd (option->get_group()))
                {
                    result << (currentGroup.isEmpty() ? "" : "\n") << fromStd (option->get_group()) << ":\n";
                    currentGroup = fromStd (option->get_group());
                }

                juce::StringArray names;

                for (const auto& name : option->get_snames())
                    names.add ("-" + fromStd (name));

                for (const auto& name : option->get_lnames())
                    names.add ("--" + fromStd (name));

                auto left = "  " + names.joinIntoString (", ");

                if (option->get_type_size() != 0)
                    left << " " << fromStd (option->get_type_name());

                const auto body = wrap (fromStd (option->get_description()), descriptionColumn, descriptionColumn);

                if (left.length() + 2 <= descriptionColumn)
                    result << left.paddedRight (' ', descriptionColumn) << body.trimStart() << "\n";
                else
                    result << left << "\n" << body << "\n";
            }

            for (const auto* paragraph : footer)
                result << "\n" << wrap (paragraph, 0, 0) << "\n";

            return result;
        }

        std::string output, outputDirectory, bits, maxDuration, transpose, start, end, preset, state, oscillators,
            sampleRate, blockSize, tail, seed, plugin, jobs, batchItem, batchParent;
        std::vector<std::string> tracks, channels, assignments, inputs;
        bool listTracks = false, stems = false, quiet = false, listPresets = false, listParameters = false,
             help = false, version = false, batchItemFromStandardInput = false;

    private:
        static constexpr int descriptionColumn = 24;
        static constexpr int lineWidth = 80;

        static constexpr const char* description[] {
            "Plays standard MIDI files (type 0 or 1, with their tempo maps) through Gloam2 and writes stereo WAV "
            "files. Without a MIDI file it plays a short built-in demo phrase (chords and a line). Several files, "
            "or a directory of them, make a batch: each file is rendered by its own processor, several at once, "
            "into --output-dir as NAME.wav, with the same options for all.",
            "By default the plug-in's processor runs inside this program. With --plugin it runs the built VST3 "
            "bundle instead, loaded the way a host loads it; presets, --set values and --oscillators then reach it "
            "through a saved state, as when a host opens a project.",
        };

        static constexpr const char* footer[] {
            "TIME is seconds (12.5) or bar:beat (17:1, 5:2.5) by the file's tempo and time-signature map; bars and "
            "beats count from 1, a beat is the time signature's note value.",
            "Exit codes: 0 success, 1 bad usage or input (including an unwritable output, or a render refused as "
            "too long or too large for the disk), 2 the plug-in failed (could not be loaded, or produced "
            "non-finite samples). A batch exits with the highest code of its files.",
        };

        void text (const char* names, std::string& target, const char* typeName, const char* help)
        {
            app.add_option (names, target, help)->type_name (typeName)->group (group);
        }

        void list (const char* names, std::vector<std::string>& target, const char* typeName, const char* help)
        {
            app.add_option (names, target, help)
                ->type_name (typeName)
                ->group (group)
                ->allow_extra_args (false)
                ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);
        }

        void flag (const char* names, bool& target, const char* help)
        {
            app.add_flag (names, target, help)->group (group)->disable_flag_override();
        }

        /** CLI11's messages name the option by its long name and its own terms; these
            say what to type. */
        static juce::String explain (const CLI::ParseError& error)
        {
            const auto message = fromStd (error.what());
            const auto option = message.upToFirstOccurrenceOf (":", false, false).trim();

            if (message.endsWith ("was given a disallowed flag override"))
                return "--" + message.upToFirstOccurrenceOf (" ", false, false) + " takes no value";

            if (dynamic_cast<const CLI::ArgumentMismatch*> (&error) != nullptr && option.startsWith ("-"))
                return option + (message.contains ("missing") ? " needs a value" : " takes no value");

            return message;
        }

        static juce::String wrap (const juce::String& paragraph, int firstIndent, int indent)
        {
            juce::String result, line = juce::String().paddedRight (' ', firstIndent);
            auto lineIsEmpty = true;

            for (const auto& word : juce::StringArray::fromTokens (paragraph, " ", ""))
            {
                if (word.isEmpty())
                    continue;

                if (! lineIsEmpty && line.length() + 1 + word.length() > lineWidth)
                {
                    result << line << "\n";
                    line = juce::String().paddedRight (' ', indent);
                    lineIsEmpty = true;
                }

                line << (lineIsEmpty ? "" : " ") << word;
                lineIsEmpty = false;
            }

            return result + line;
        }

        CLI::App app { "", "gloam2-render" };
        std::string group;
    };

    std::optional<double> parseNumber (const juce::String& text) { return SavedState::parseNumber (text); }

    double numberInRange (const juce::String& option, const juce::String& text, double minimum, double maximum)
    {
        const auto value = parseNumber (text);

        if (! value.has_value())
            badUsage (option + " needs a number, not \"" + text + "\"");

        if (*value < minimum || *value > maximum)
            badUsage (option + " must lie between " + juce::String (minimum) + " and " + juce::String (maximum)
                      + ", not " + text);

        return *value;
    }

    juce::int64 wholeNumberInRange (const juce::String& text, juce::int64 minimum, juce::int64 maximum,
                                    const juce::String& problem)
    {
        const auto value = parseWholeNumber (text);

        if (! value.has_value() || *value < minimum || *value > maximum)
            badUsage (problem + ", not \"" + text + "\"");

        return *value;
    }

    /** A path as given, made absolute. Its ".." stay: only the file system knows what
        "link/.." is (the parent of the link's target, not the directory holding the link). */
    std::filesystem::path fileArgument (const std::string& text)
    {
        std::error_code error;
        auto path = std::filesystem::absolute (text, error);
        return error ? std::filesystem::path (text) : path;
    }

    std::filesystem::path requiredFile (const juce::String& option, const std::string& text, const juce::String& what)
    {
        if (text.empty())
            badUsage (option + " needs " + what);

        return fileArgument (text);
    }

    /** The framework's File shortens ".." by text, so a bundle goes to it as the file
        system resolves it. */
    juce::File bundleArgument (const std::string& text)
    {
        if (text.empty())
            badUsage ("--plugin needs the path of a Gloam2.vst3 bundle");

        std::error_code error;
        const auto resolved = std::filesystem::canonical (text, error);
        return error ? juce::File::getCurrentWorkingDirectory().getChildFile (fromStd (text))
                     : juce::File (fromStd (resolved.native()));
    }

    ParameterAssignment parseAssignment (const juce::String& text)
    {
        const auto equals = text.indexOfChar ('=');

        if (equals <= 0)
            badUsage ("--set needs ID=VALUE (for example --set Cutoff=800), not \"" + text + "\"");

        const auto id = text.substring (0, equals).trim();
        const auto valueText = text.substring (equals + 1);
        const auto value = parseNumber (valueText);

        if (! value.has_value())
            badUsage ("--set " + id + " needs a number after '=' (decimal, e.g. 800 or 0.25), not \"" + valueText + "\"");

        return { id, *value };
    }

    SongPosition parsePosition (const juce::String& option, const juce::String& text)
    {
        const auto problem = [&]
        {
            badUsage (option + " needs seconds (e.g. 12.5) or bar:beat (e.g. 17:1), not \"" + text + "\"");
        };

        SongPosition position;
        position.text = text.trim();

        if (! position.text.containsChar (':'))
        {
            const auto seconds = parseNumber (position.text);

            if (! seconds.has_value() || *seconds < 0.0)
                problem();

            if (*seconds > 1.0e10)
                badUsage (option + " must lie between 0 and 1e+10 seconds, not " + position.text);

            position.seconds = *seconds;
            return position;
        }

        const auto bar = parseWholeNumber (position.text.upToFirstOccurrenceOf (":", false, false));
        const auto beat = parseNumber (position.text.fromFirstOccurrenceOf (":", false, false));

        if (! bar.has_value() || ! beat.has_value())
            problem();

        if (*bar < 1 || *bar > 10000000 || *beat < 1.0 || *beat > 1000.0)
            badUsage (option + " counts bars and beats from 1 (bar:beat, e.g. 17:1), not \"" + text + "\"");

        position.isBarAndBeat = true;
        position.bar = (int) *bar;
        position.beat = *beat;
        return position;
    }
}

std::optional<juce::int64> parseWholeNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return {};

    long long value = 0;
    const auto* end = utf8.data() + utf8.size();
    const auto [stop, error] = std::from_chars (utf8.data(), end, value, 10);

    if (error != std::errc() || stop != end)
        return {};

    return (juce::int64) value;
}

RenderOptions parseRenderOptions (const std::vector<std::string>& arguments)
{
    CommandLine line;
    line.parse (arguments);

    RenderOptions options;
    using Action = RenderOptions::Action;

    // The first action asked for wins, as the options are listed in --help.
    if (line.help)
        options.action = Action::help;
    else if (line.version)
        options.action = Action::version;
    else if (line.listPresets)
        options.action = Action::listPresets;
    else if (line.listParameters)
        options.action = Action::listParameters;
    else if (line.listTracks)
        options.action = Action::listTracks;

    for (const auto& input : line.inputs)
    {
        if (input.empty())
            badUsage ("an empty MIDI file name was given");

        options.midiPaths.push_back (fileArgument (input));
    }

    if (line.given ("--output"))
        options.outputFile = requiredFile ("-o", line.output, "a file name");

    if (line.given ("--output-dir"))
        options.outputDirectory = requiredFile ("--output-dir", line.outputDirectory, "a directory");

    if (line.given ("--plugin"))
        options.pluginBundle = bundleArgument (line.plugin);

    if (line.given ("--state"))
        options.stateFile = requiredFile ("--state", line.state, "a file name");

    if (line.given ("--preset"))
    {
        options.preset = fromStd (line.preset).trim();

        if (options.preset.isEmpty())
            badUsage ("--preset needs a number or a name (see --list-presets)");
    }

    for (const auto& assignment : line.assignments)
        options.assignments.push_back (parseAssignment (fromStd (assignment)));

    if (line.given ("--oscillators"))
    {
        const auto text = fromStd (line.oscillators).trim();
        options.oscillators = OscillatorChoice::fromName (text);

        if (! options.oscillators.has_value())
            badUsage ("--oscillators must be plain or smooth, not \"" + text + "\"");
    }

    // A WAV header holds a whole number of hertz.
    if (line.given ("--sample-rate"))
        options.sampleRate = (double) wholeNumberInRange (fromStd (line.sampleRate), 8000, 384000,
                                                          "--sample-rate needs a whole number of Hz from 8000 to 384000");

    if (line.given ("--block-size"))
        options.blockSize = (int) wholeNumberInRange (fromStd (line.blockSize), 1, 8192,
                                                      "--block-size needs a whole number of samples from 1 to 8192");

    if (line.given ("--tail"))
        options.tailSeconds = numberInRange ("--tail", fromStd (line.tail), 0.0, 600.0);

    if (line.given ("--bits"))
    {
        const auto text = fromStd (line.bits).trim();

        if (text == "16")
            options.format = SampleFormat::int16;
        else if (text == "24")
            options.format = SampleFormat::int24;
        else if (text == "32f")
            options.format = SampleFormat::float32;
        else
            badUsage ("--bits must be 16, 24 or 32f, not \"" + text + "\"");
    }

    if (line.given ("--seed"))
    {
        const auto text = fromStd (line.seed);
        const auto value = parseWholeNumber (text);

        if (! value.has_value())
            badUsage ("--seed needs a whole number, not \"" + text + "\"");

        options.seed = *value;
    }

    if (line.given ("--jobs"))
        options.jobs = (int) wholeNumberInRange (fromStd (line.jobs), 1, 256, "--jobs needs a whole number from 1 to 256");

    for (const auto& track : line.tracks)
    {
        const auto text = fromStd (track).trim();

        if (text.isEmpty())
            badUsage ("--track needs a track number or name (see --list-tracks)");

        options.tracks.add (text);
    }

    for (const auto& channel : line.channels)
        options.channels.push_back ((int) wholeNumberInRange (fromStd (channel), 1, 16,
                                                              "--channel needs a MIDI channel from 1 to 16"));

    if (line.given ("--transpose"))
        options.transposeSemitones = (int) wholeNumberInRange (fromStd (line.transpose), -127, 127,
                                                               "--transpose needs a whole number of semitones from -127 to 127");

    if (line.given ("--start"))
        options.start = parsePosition ("--start", fromStd (line.start));

    if (line.given ("--end"))
        options.end = parsePosition ("--end", fromStd (line.end));

    if (options.start.has_value() && options.end.has_value() && ! options.start->isBarAndBeat
        && ! options.end->isBarAndBeat && options.end->seconds <= options.start->seconds)
        badUsage ("--end (" + options.end->text + ") must come after --start (" + options.start->text + ")");

    if (line.given ("--max-duration"))
        options.maxDurationSeconds = numberInRange ("--max-duration", fromStd (line.maxDuration), 1.0, 1.0e12);

    options.stems = line.stems;
    options.quiet = line.quiet;

    if (line.given ("--batch-item"))
    {
        options.batchItem = fileArgument (line.batchItem);
        options.batchParent = (pid_t) parseWholeNumber (fromStd (line.batchParent)).value_or (0);
        options.batchItemOnStandardInput = line.batchItemFromStandardInput;
    }

    if (options.seed.has_value() && options.pluginBundle != juce::File())
        badUsage ("--seed works only in-process: a plug-in loaded with --plugin cannot be seeded, as in any host");

    if (options.outputFile.has_value())
    {
        if (options.outputDirectory.has_value())
            badUsage ("-o names the output file and --output-dir the directory of several: give one of them");

        if (options.stems)
            badUsage ("--stems writes one file per track into --output-dir; -o names a single file");

        const auto isDirectory = [] (const std::filesystem::path& input)
        {
            std::error_code error;
            return std::filesystem::is_directory (input, error);
        };

        if (options.midiPaths.size() > 1 || std::any_of (options.midiPaths.begin(), options.midiPaths.end(), isDirectory))
            badUsage ("-o takes only one MIDI file (got " + juce::String ((int) options.midiPaths.size())
                      + (options.midiPaths.size() > 1 ? " inputs" : " directory")
                      + "); a batch is written into --output-dir as NAME.wav");
    }

    if (options.action == Action::listTracks && options.midiPaths.empty())
        badUsage ("--list-tracks needs a MIDI file");

    return options;
}

juce::String renderUsage()
{
    return CommandLine().usage();
}
