#pragma once

#include "RenderOptions.h"

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

/** The checks of gloam2-render's option values, as CLI11 validators.

    Each refuses a value by saying what the option needs, worded to follow the option's
    name ("needs a number, not "0x10""): CLI11 reports "--tail: needs a number, ..." and
    the parser makes it "--tail needs a number, ...".

    Numbers are read one way, as a saved state's numbers are: decimal, finite, blanks
    around them ignored, whatever the locale ("0x10", "1,5", "inf" and "+5" are refused).
    CLI11's own conversions (strtold, and strtoll of base 0) would take hexadecimal,
    octal and the locale's decimal point, so a number validator hands the value on
    rewritten in a form they read back exactly in any locale: the typed option then
    holds what this parser read. */
namespace OptionValidators
{
    /** A decimal number from minimum to maximum: "needs a number, not "TEXT"", or "must
        lie between MINIMUM and MAXIMUM, not TEXT". */
    CLI::Validator decimal (double minimum, double maximum);

    /** A whole decimal number from minimum to maximum; "needs " + need + ", not "TEXT""
        otherwise (need says both what and how much, e.g. "a MIDI channel from 1 to 16"). */
    CLI::Validator wholeNumber (juce::int64 minimum, juce::int64 maximum, const std::string& need);

    /** Text with more than blanks in it, handed on without the blanks around it;
        "needs " + need otherwise. */
    CLI::Validator nonBlank (const std::string& need);

    /** Any text but an empty one; refusal otherwise. */
    CLI::Validator nonEmpty (const std::string& refusal);

    /** A path, handed on made absolute (its bytes and its ".." kept: only the file system
        knows where "link/.." is); refusal when it is empty. */
    CLI::Validator path (const std::string& refusal);

    /** Like path(), but "-" (standard output) is handed on as it is. */
    CLI::Validator outputPath (const std::string& refusal);

    /** MIDI channels: one ("10"), a list ("1,2") or ranges in it ("1-9,11"), each from 1
        to 16; "needs " + need + ", not "TEXT"" otherwise. */
    CLI::Validator channelList (const std::string& need);

    /** The items of a text that channelList() accepts, in the order given: each a
        channel or a range, as its first and last channel. */
    std::vector<std::pair<int, int>> channelItemsOf (const std::string& text);

    /** One of names, blanks around it ignored, handed on as the number of the value it
        names (the form CLI11 reads into an enumeration): CLI11's IsMember checks it and
        its Transformer maps it. "must be A, B or C, not "TEXT"" otherwise. */
    template <typename Value>
    CLI::Validator oneOf (const std::vector<std::pair<std::string, Value>>& names);

    /** "A, B or C", for messages; "A|B|C", for --help. */
    std::string alternatives (const std::vector<std::string>& names);
    std::string placeholder (const std::vector<std::string>& names);

    /** ID=VALUE of --set, VALUE a decimal number. */
    CLI::Validator parameterAssignment();

    /** CC=PARAMETER of --map: CC a controller number from 0 to 127 that may be bound, or
        "pressure" (any case), and a parameter named. */
    CLI::Validator controllerMapping();

    /** The mapping of a text that controllerMapping() accepts. */
    ControllerMapping mappingOf (const std::string& text);

    /** A TIME of --start and --end: seconds (12.5, or with units: 90s, 1m30.5s, 1h2m), or
        bar:beat. */
    CLI::Validator songPosition();

    /** A share of --shard: K/N, two whole numbers, N from 1 and K from 1 to N. */
    CLI::Validator share();

    /** The share of a text that share() accepts. */
    RenderOptions::Share shareOf (const std::string& text);

    /** The assignment of a text that parameterAssignment() accepts. */
    ParameterAssignment assignmentOf (const std::string& text);

    /** The position of a text that songPosition() accepts. */
    SongPosition songPositionOf (const std::string& text);

    /** The text of a value that CLI11 passes through fromStd: the command line's bytes,
        read as UTF-8 as the rest of the renderer reads them. */
    juce::String fromStd (const std::string& text);

    //==============================================================================
    std::string trimmed (const std::string& text);

    template <typename Value>
    CLI::Validator oneOf (const std::vector<std::pair<std::string, Value>>& names)
    {
        std::vector<std::string> words;

        for (const auto& name : names)
            words.push_back (name.first);

        // As plain validators: IsMember's and Transformer's constructors from any type
        // would take a copy of themselves for a set.
        const CLI::Validator isName = CLI::IsMember (words, trimmed);
        const CLI::Validator toValue = CLI::Transformer (names, trimmed);
        const auto need = "must be " + alternatives (words);

        return CLI::Validator (
            [isName, toValue, need] (std::string& text)
            {
                if (auto checked = text; ! isName (checked).empty())
                    return need + ", not \"" + trimmed (text) + "\"";

                return toValue (text);
            },
            "");
    }
}
