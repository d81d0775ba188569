#include "RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
    [[noreturn]] void badUsage (const juce::String& message)
    {
        throw RenderFailure (exitBadInput, message + "\n(see gloam2-render --help)");
    }

    /** A complete, finite decimal number, or nothing: "12abc", "", "nan" and "inf" are not numbers. */
    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto utf8 = text.trim().toStdString();

        if (utf8.empty())
            return {};

        char* end = nullptr;
        errno = 0;
        const auto value = std::strtod (utf8.c_str(), &end);

        if (end != utf8.c_str() + utf8.size() || errno == ERANGE || ! std::isfinite (value))
            return {};

        return value;
    }

    std::optional<juce::int64> parseInteger (const juce::String& text)
    {
        const auto utf8 = text.trim().toStdString();

        if (utf8.empty())
            return {};

        char* end = nullptr;
        errno = 0;
        const auto value = std::strtoll (utf8.c_str(), &end, 10);

        if (end != utf8.c_str() + utf8.size() || errno == ERANGE)
            return {};

        return (juce::int64) value;
    }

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

    juce::File fileArgument (const juce::String& text)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (text);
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
            badUsage ("--set " + id + " needs a number after '=', not \"" + valueText + "\"");

        return { id, (float) *value };
    }
}

RenderOptions parseRenderOptions (const juce::StringArray& arguments)
{
    RenderOptions options;
    bool outputGiven = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];
        juce::String inlineValue;
        bool hasInlineValue = false;

        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            inlineValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        const auto takeValue = [&]() -> juce::String
        {
            if (hasInlineValue)
                return inlineValue;

            if (i + 1 >= arguments.size())
                badUsage (argument + " needs a value");

            return arguments[++i];
        };

        const auto noValue = [&]
        {
            if (hasInlineValue)
                badUsage (argument + " takes no value");
        };

        if (argument == "-h" || argument == "--help")
        {
            noValue();
            options.action = RenderOptions::Action::help;
        }
        else if (argument == "--version")
        {
            noValue();
            options.action = RenderOptions::Action::version;
        }
        else if (argument == "--list-presets")
        {
            noValue();
            options.action = RenderOptions::Action::listPresets;
        }
        else if (argument == "--list-parameters")
        {
            noValue();
            options.action = RenderOptions::Action::listParameters;
        }
        else if (argument == "-o" || argument == "--output")
        {
            const auto value = takeValue();

            if (value.isEmpty())
                badUsage (argument + " needs a file name");

            options.outputFile = fileArgument (value);
            outputGiven = true;
        }
        else if (argument == "--plugin")
        {
            const auto value = takeValue();

            if (value.isEmpty())
                badUsage ("--plugin needs the path of a Gloam2.vst3 bundle");

            options.pluginBundle = fileArgument (value);
        }
        else if (argument == "--preset")
        {
            options.preset = takeValue().trim();

            if (options.preset.isEmpty())
                badUsage ("--preset needs a number or a name (see --list-presets)");
        }
        else if (argument == "--state")
        {
            const auto value = takeValue();

            if (value.isEmpty())
                badUsage ("--state needs a file name");

            options.stateFile = fileArgument (value);
        }
        else if (argument == "--set")
        {
            options.assignments.push_back (parseAssignment (takeValue()));
        }
        else if (argument == "--sample-rate")
        {
            const auto text = takeValue();
            const auto value = parseInteger (text);

            // A WAV header holds a whole number of hertz.
            if (! value.has_value() || *value < 8000 || *value > 384000)
                badUsage ("--sample-rate needs a whole number of Hz from 8000 to 384000, not \"" + text + "\"");

            options.sampleRate = (double) *value;
        }
        else if (argument == "--block-size")
        {
            const auto text = takeValue();
            const auto value = parseInteger (text);

            if (! value.has_value() || *value < 1 || *value > 8192)
                badUsage ("--block-size needs a whole number of samples from 1 to 8192, not \"" + text + "\"");

            options.blockSize = (int) *value;
        }
        else if (argument == "--tail")
        {
            options.tailSeconds = numberInRange (argument, takeValue(), 0.0, 600.0);
        }
        else if (argument == "--bits")
        {
            const auto text = takeValue().trim();

            if (text == "16")
                options.format = SampleFormat::int16;
            else if (text == "24")
                options.format = SampleFormat::int24;
            else if (text == "32f")
                options.format = SampleFormat::float32;
            else
                badUsage ("--bits must be 16, 24 or 32f, not \"" + text + "\"");
        }
        else if (argument == "--seed")
        {
            const auto text = takeValue();
            const auto value = parseInteger (text);

            if (! value.has_value())
                badUsage ("--seed needs a whole number, not \"" + text + "\"");

            options.seed = *value;
        }
        else if (argument == "-q" || argument == "--quiet")
        {
            noValue();
            options.quiet = true;
        }
        else if (argument.startsWith ("-"))
        {
            badUsage ("unknown option " + argument);
        }
        else
        {
            if (options.midiFile != juce::File())
                badUsage ("only one MIDI file can be rendered at a time (got " + options.midiFile.getFileName()
                          + " and " + argument + ")");

            options.midiFile = fileArgument (argument);
        }
    }

    if (options.seed.has_value() && options.pluginBundle != juce::File())
        badUsage ("--seed works only in-process: a plug-in loaded with --plugin cannot be seeded, as in any host");

    if (! outputGiven)
    {
        const auto name = options.midiFile == juce::File() ? juce::String ("gloam2-demo")
                                                            : options.midiFile.getFileNameWithoutExtension();
        options.outputFile = fileArgument (name + ".wav");
    }

    return options;
}

juce::String renderUsage()
{
    return R"(Usage: gloam2-render [options] [MIDI_FILE]

Plays a standard MIDI file (type 0 or 1, with its tempo map) through Gloam2 and
writes a stereo WAV file. Without a MIDI file it plays a short built-in demo
phrase (chords and a line).

By default the plug-in's processor runs inside this program. With --plugin it
runs the built VST3 bundle instead, loaded the way a host loads it; presets and
--set values then reach it through a saved state, as when a host opens a project.

Options:
  -o, --output FILE     WAV file to write (default: MIDI_FILE's name with .wav,
                        or gloam2-demo.wav). Written to a temporary file and
                        renamed when complete, so a failed render leaves none.
  --preset N|NAME       Factory preset by number (1-8) or by name.
  --state FILE          A saved Gloam2 state (the bytes a host stores). Applied
                        after --preset.
  --set ID=VALUE        Sets a parameter in its own units, e.g. --set Cutoff=800
                        or --set Amplitude.Release=2. Repeatable; applied last.
                        Values outside the parameter's range are clamped, with a
                        warning.
  --sample-rate HZ      8000 to 384000 (default 44100).
  --block-size N        Samples per processing block, 1 to 8192 (default 512).
  --tail SECONDS        How long to render on after the last note-off
                        (default: the plug-in's tail length, 5 s).
  --bits 16|24|32f      Sample format: 16 or 24-bit integer, or 32-bit float
                        (default 24).
  --seed N              Seeds the unison detune so that the same command writes
                        the same bytes. In-process only. Without it the detune
                        is random for every note, as in a host.
  --plugin PATH         Render through this Gloam2.vst3 bundle.
  -q, --quiet           No progress and no summary.
  --list-presets        Prints the factory presets and exits.
  --list-parameters     Prints every parameter's ID, name, range and default.
  -h, --help            Prints this text.
  --version             Prints the program's name and version.

Exit codes: 0 success, 1 bad usage or input (including an unwritable output),
2 the plug-in failed (could not be loaded, or produced non-finite samples).
)";
}
