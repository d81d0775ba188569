/*
 * Checks the texts of command-line options and turns them into values. Each validator returns an
 * empty string to accept a text, or the words that refuse it, and some, such as decimal and path,
 * also rewrite the text in place. Shares, song positions, channel lists and assignments each have
 * one reader, which both the validator and the matching function ending in Of run, so that the two
 * agree on what is allowed. Those functions expect a text that their validator has accepted.
 */
#include "OptionValidators.h"

#include "processor/MidiControllerBindings.h"
#include "processor/SavedState.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>

namespace
{
    std::string inQuotes (const std::string& text) { return "\"" + text + "\""; }

    /** value as strtold reads it back exactly in any locale: a hexadecimal integer and a
        binary exponent, with no decimal point for the locale to read its own way. */
    std::string exactText (double value)
    {
        // frexp splits the value into a fraction and a power of two. Scaling the fraction by the
        // 53 bits of a double makes it whole, so the cast loses nothing, and taking 53 off the
        // exponent undoes the scaling: 0.5 becomes 0x10000000000000p-53. The value must be finite.
        int exponent = 0;
        const auto fraction = std::frexp (std::abs (value), &exponent);   // 0, or from 0.5 to 1
        const auto mantissa = (std::uint64_t) std::ldexp (fraction, std::numeric_limits<double>::digits);
        // 53 bits need at most 14 hexadecimal digits, so to_chars has room enough.
        char digits[24];
        const auto end = std::to_chars (digits, digits + sizeof (digits), mantissa, 16).ptr;
        // signbit, unlike a comparison with 0, also keeps the sign of -0.0.
        return (std::signbit (value) ? "-0x" : "0x") + std::string (digits, end) + "p"
             + std::to_string (exponent - std::numeric_limits<double>::digits);
    }

    /** "Cutoff=800" as an ID and its value's text; nothing without an ID before the '='. */
    std::optional<std::pair<juce::String, juce::String>> splitAssignment (const std::string& text)
    {
        const auto whole = OptionValidators::fromStd (text);
        const auto equals = whole.indexOfChar ('=');

        // Covers both no '=' (-1) and one at the very start (0). The split is at the first '=', so
        // any later one stays in the value.
        if (equals <= 0)
            return {};

        return std::pair { whole.substring (0, equals).trim(), whole.substring (equals + 1) };
    }

    /** The share K/N names, or what is wrong with it. */
    std::pair<RenderOptions::Share, std::string> readShare (const std::string& text)
    {
        // A million shares is far more machines than anyone has; the bound keeps the numbers in an int.
        constexpr juce::int64 mostShares = 1000000;
        const auto whole = OptionValidators::fromStd (text).trim();
        const auto index = parseWholeNumber (whole.upToFirstOccurrenceOf ("/", false, false));
        const auto count = parseWholeNumber (whole.fromFirstOccurrenceOf ("/", false, false));

        // An empty second member means that the text was accepted, here as in readSongPosition;
        // the validators return it unchanged.
        if (! whole.containsChar ('/') || ! index.has_value() || ! count.has_value())
            return { {}, "needs K/N, share K of N shares (e.g. 2/8), not " + inQuotes (text) };

        if (*count < 1 || *count > mostShares)
            return { {}, "needs from 1 to " + std::to_string (mostShares) + " shares, not " + inQuotes (text) };

        // Comes after the check of the count, which is the upper bound here and is named in the
        // message. 2/8 passes, 9/8 does not.
        if (*index < 1 || *index > *count)
            return { {}, "needs K from 1 to " + std::to_string (*count) + " (shares count from 1), not " + inQuotes (text) };

        return { { (int) *index, (int) *count }, {} };
    }

    /** The source a --map names: a whole number from 0 to 127, or "pressure" in any case. */
    std::optional<int> sourceNamed (const juce::String& text)
    {
        if (text.equalsIgnoreCase (MidiControllerBindings::sourceText (MidiControllerBindings::channelPressure)))
            return MidiControllerBindings::channelPressure;

        const auto number = parseWholeNumber (text);

        // The range is tested on the wide number, before the cast to int could cut it down.
        if (! number.has_value() || *number < 0 || *number > 127)
            return {};

        return (int) *number;
    }

    /** Seconds written with units: "90s", "1m30s", "1m30.5s", "2h", "1h5m"; whole hours
        and minutes, decimal seconds. Nothing for any other text. */
    std::optional<double> secondsWithUnits (const juce::String& text)
    {
        // rest loses each part from the left as it is read: 1h5m adds 3600, leaves 5m and adds
        // 300, giving 3900. Hours are looked for before minutes, so 5m1h is refused: the text
        // before its h is 5m1, not a number.
        auto rest = text;
        double seconds = 0.0;
        auto anyPart = false;

        for (const auto [unit, unitSeconds] : { std::pair { 'h', 3600.0 }, std::pair { 'm', 60.0 } })
        {
            const auto at = rest.indexOfChar (unit);

            if (at < 0)
                continue;

            const auto digits = rest.substring (0, at);

            // The cap on digits comes before the conversion, so the count fits a 64-bit integer
            // and, times 3600, is still exact in a double.
            if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
                return {};

            seconds += (double) digits.getLargeIntValue() * unitSeconds;
            rest = rest.substring (at + 1);
            anyPart = true;
        }

        if (rest.isNotEmpty())
        {
            const auto digits = rest.dropLastCharacters (1);

            // What is left must be seconds with their unit: 1m30.5s gives 60 + 30.5 = 90.5, but
            // 1m30 is refused. Allowing only digits and points also shuts out signs and exponents,
            // such as -5s or 1e3s.
            if (! rest.endsWithChar ('s') || digits.isEmpty() || ! digits.containsOnly ("0123456789."))
                return {};

            const auto part = SavedState::parseNumber (digits);

            if (! part.has_value())
                return {};

            seconds += *part;
            anyPart = true;
        }

        // anyPart tells a text without a single part from a real zero such as 0s.
        return anyPart ? std::optional<double> (seconds) : std::nullopt;
    }

    /** The position a TIME names, or what is wrong with it. */
    std::pair<SongPosition, std::string> readSongPosition (const std::string& text)
    {
        const auto problem = "needs seconds (e.g. 12.5, 90s or 1m30.5s) or bar:beat (e.g. 17:1), not " + inQuotes (text);
        SongPosition position;
        position.text = OptionValidators::fromStd (text).trim();

        // A colon alone decides between bar:beat and seconds; the letters h, m and s then choose
        // between written units and a plain number.
        if (! position.text.containsChar (':'))
        {
            const auto seconds = position.text.containsAnyOf ("hms") ? secondsWithUnits (position.text)
                                                                     : SavedState::parseNumber (position.text);

            if (! seconds.has_value() || *seconds < 0.0)
                return { position, problem };

            if (*seconds > 1.0e10)
                return { position, "must lie between 0 and 1e+10 seconds, not " + position.text.toStdString() };

            position.seconds = *seconds;
            return { position, {} };
        }

        const auto bar = parseWholeNumber (position.text.upToFirstOccurrenceOf (":", false, false));
        const auto beat = SavedState::parseNumber (position.text.fromFirstOccurrenceOf (":", false, false));

        if (! bar.has_value() || ! beat.has_value())
            return { position, problem };

        // The bound on the bar keeps the cast to int exact. The beat may have a fraction, as in
        // 17:2.5, and is not compared with any time signature here.
        if (*bar < 1 || *bar > 10000000 || *beat < 1.0 || *beat > 1000.0)
            return { position, "counts bars and beats from 1 (bar:beat, e.g. 17:1), not " + inQuotes (text) };

        position.isBarAndBeat = true;
        position.bar = (int) *bar;
        position.beat = *beat;
        return { position, {} };
    }

    /** The items of "10", "1,2" or "1-9,11" (blanks around each ignored) as their first
        and last channels, or nothing when an item is not a channel from 1 to 16 or a
        range of them. */
    std::optional<std::vector<std::pair<int, int>>> readChannelList (const std::string& text)
    {
        std::vector<std::pair<int, int>> items;
        // Gives 0 for whatever is not a channel, a value no channel has. The test for digits
        // refuses a sign, as in +5.
        const auto channelOf = [] (const juce::String& item)
        {
            const auto number = parseWholeNumber (item);
            return number.has_value() && *number >= 1 && *number <= 16 && item.trim().containsOnly ("0123456789")
                     ? (int) *number : 0;
        };

        for (const auto& item : juce::StringArray::fromTokens (OptionValidators::fromStd (text), ",", ""))
        {
            const auto dash = item.indexOfChar ('-');
            const auto first = channelOf (dash < 0 ? item : item.substring (0, dash));
            const auto last = dash < 0 ? first : channelOf (item.substring (dash + 1));

            // A last channel that cannot be read is 0 and so below first, which refuses 5-x and
            // 1-3-5 as well as the backward 9-1. One bad item refuses the whole list. 1-9,11 gives
            // the pairs 1 to 9 and 11 to 11.
            if (first == 0 || last < first)
                return {};

            items.push_back ({ first, last });
        }

        return items.empty() ? std::nullopt : std::optional (items);
    }
}

namespace OptionValidators
{
    // juce::String's constructor from a char pointer expects ASCII; fromUTF8 keeps accented and
    // other non-ASCII names whole.
    juce::String fromStd (const std::string& text) { return juce::String::fromUTF8 (text.c_str()); }

    std::string trimmed (const std::string& text) { return fromStd (text).trim().toStdString(); }

    CLI::Validator decimal (double minimum, double maximum)
    {
        const CLI::Range range (minimum, maximum);
        const auto outside = "must lie between " + juce::String (minimum).toStdString() + " and "
                           + juce::String (maximum).toStdString() + ", not ";

        // The empty description at the end adds nothing to the option's line in the help; the
        // other validators do the same.
        return CLI::Validator (
            [range, outside] (std::string& text)
            {
                const auto value = SavedState::parseNumber (fromStd (text));

                if (! value.has_value())
                    return "needs a number, not " + inQuotes (text);

                const auto exact = exactText (*value);

                // The range is tested on the exact text, which reads the same in any locale, while
                // the refusal quotes what was typed. That is why text is replaced only after this
                // check.
                if (! range (exact).empty())
                    return outside + text;

                text = exact;
                return std::string();
            },
            "");
    }

    CLI::Validator wholeNumber (juce::int64 minimum, juce::int64 maximum, const std::string& need)
    {
        const CLI::Range range (minimum, maximum);

        return CLI::Validator (
            [range, need] (std::string& text)
            {
                const auto value = parseWholeNumber (fromStd (text));
                const auto digits = value.has_value() ? std::to_string (*value) : std::string();

                // digits is empty when nothing was read, so the first test must come before the
                // range looks at it.
                if (! value.has_value() || ! range (digits).empty())
                    return "needs " + need + ", not " + inQuotes (text);

                // The option goes on with the plain decimal form of the number checked here, not
                // with the typed spelling.
                text = digits;
                return std::string();
            },
            "");
    }

    CLI::Validator nonBlank (const std::string& need)
    {
        return CLI::Validator (
            [need] (std::string& text)
            {
                // The trimmed text replaces the typed one, so the option's value has no blanks
                // around it.
                text = trimmed (text);
                return text.empty() ? "needs " + need : std::string();
            },
            "");
    }

    CLI::Validator nonEmpty (const std::string& refusal)
    {
        // Unlike nonBlank, this accepts a text of blanks and leaves the text as it is.
        return CLI::Validator ([refusal] (std::string& text) { return text.empty() ? refusal : std::string(); }, "");
    }

    CLI::Validator path (const std::string& refusal)
    {
        return CLI::Validator (
            [refusal] (std::string& text)
            {
                if (text.empty())
                    return refusal;

                std::error_code error;
                // absolute() works from the current directory and does not need the path to exist,
                // so a later change of directory does not alter what the text names. If it fails,
                // the text stays as typed.
                const auto absolute = std::filesystem::absolute (text, error);

                if (! error)
                    text = absolute.native();

                return std::string();
            },
            "");
    }

    std::string alternatives (const std::vector<std::string>& names)
    {
        std::string result;

        // Three names give "a, b or c", two give "a or b", and one stands alone.
        for (size_t i = 0; i < names.size(); ++i)
            result += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];

        return result;
    }

    std::string placeholder (const std::vector<std::string>& names)
    {
        std::string result;

        // Three names give "a|b|c".
        for (const auto& name : names)
            result += (result.empty() ? "" : "|") + name;

        return result;
    }

    // Checks the form only: whether a parameter has this ID is not looked up here. The text is
    // left as typed, for assignmentOf to split again.
    CLI::Validator parameterAssignment()
    {
        return CLI::Validator (
            [] (std::string& text)
            {
                const auto parts = splitAssignment (text);

                if (! parts.has_value())
                    return "needs ID=VALUE (for example --set Cutoff=800), not " + inQuotes (text);

                if (! SavedState::parseNumber (parts->second).has_value())
                    return parts->first.toStdString() + " needs a number after '=' (decimal, e.g. 800 or 0.25), not "
                         + inQuotes (parts->second.toStdString());

                return std::string();
            },
            "");
    }

    CLI::Validator controllerMapping()
    {
        return CLI::Validator (
            [] (std::string& text)
            {
                const auto parts = splitAssignment (text);

                if (! parts.has_value() || parts->second.trim().isEmpty())
                    return "needs CC=PARAMETER (for example --map 74=Cutoff or --map pressure=Dirt), not " + inQuotes (text);

                const auto source = sourceNamed (parts->first);

                if (! source.has_value())
                    return "needs a controller number from 0 to 127, or pressure, before '=', not "
                         + inQuotes (parts->first.toStdString());

                // A source can be well named and still not be free to map, so this check has a
                // refusal of its own that gives the reason.
                if (! MidiControllerBindings::isBindable (*source))
                    return "cannot take controller " + parts->first.toStdString() + ": it is "
                         + MidiControllerBindings::whyNotBindable (*source).toStdString() + ", which keeps its meaning";

                return std::string();
            },
            "");
    }

    // Both optionals are read without a test, so the text must have passed controllerMapping().
    ControllerMapping mappingOf (const std::string& text)
    {
        const auto parts = splitAssignment (text);
        return { *sourceNamed (parts->first), parts->second.trim() };
    }

    CLI::Validator songPosition()
    {
        return CLI::Validator ([] (std::string& text) { return readSongPosition (text).second; }, "");
    }

    CLI::Validator share()
    {
        return CLI::Validator ([] (std::string& text) { return readShare (text).second; }, "");
    }

    // A refused text gives a default Share here, since the words of the refusal are dropped.
    RenderOptions::Share shareOf (const std::string& text)
    {
        return readShare (text).first;
    }

    CLI::Validator channelList (const std::string& need)
    {
        return CLI::Validator (
            [need] (std::string& text)
            { return readChannelList (text).has_value() ? std::string() : "needs " + need + ", not " + inQuotes (text); },
            "");
    }

    // Ranges stay as pairs and overlaps are kept: 1-3,2 gives 1 to 3 and 2 to 2. A text that
    // cannot be read gives an empty list.
    std::vector<std::pair<int, int>> channelItemsOf (const std::string& text)
    {
        return readChannelList (text).value_or (std::vector<std::pair<int, int>>());
    }

    CLI::Validator outputPath (const std::string& refusal)
    {
        const auto toPath = path (refusal);
        // A lone "-" must be let through before path() sees it, which would make it a file of that
        // name in the current directory. toPath gets text by reference, so its rewriting reaches
        // the option.
        return CLI::Validator ([toPath] (std::string& text) { return text == "-" ? std::string() : toPath (text); }, "");
    }

    // As with mappingOf, the text must have passed its validator, here parameterAssignment(),
    // because neither optional is tested.
    ParameterAssignment assignmentOf (const std::string& text)
    {
        const auto parts = splitAssignment (text);
        return { parts->first, *SavedState::parseNumber (parts->second) };
    }

    // Drops the refusal, so a text that songPosition() has not accepted gives a position with its
    // trimmed text but without the time it names.
    SongPosition songPositionOf (const std::string& text)
    {
        return readSongPosition (text).first;
    }
}
