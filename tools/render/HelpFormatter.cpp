/*
 * Lays out the help text by overriding the pieces that CLI11's formatter assembles. Descriptions
 * and the footer all pass through wrapped, which fills lines word by word, while make_option
 * decides whether a description starts beside its names or below them. Returning an empty
 * make_description keeps the app's description from appearing twice, as make_usage has already
 * printed it.
 */
#include "HelpFormatter.h"

#include <algorithm>
#include <sstream>

HelpFormatter::HelpFormatter (std::string synopsisToUse) : synopsis (std::move (synopsisToUse))
{
    // make_option reads this back through get_column_width, so the width it tests and the indent
    // it wraps to agree.
    column_width (descriptionColumn);
}

std::string HelpFormatter::make_usage (const CLI::App* app, std::string name) const
{
    return get_label ("Usage") + ": " + name + " " + synopsis + "\n\n" + wrapped (app->get_description(), 0, 0) + "\n\n";
}

std::string HelpFormatter::make_description (const CLI::App*) const
{
    return {};   // after the usage line (make_usage), where help2man looks for it
}

std::string HelpFormatter::make_group (std::string group, bool isPositional, std::vector<const CLI::Option*> options) const
{
    auto text = group + ":\n";

    for (const auto* option : options)
        text += make_option (option, isPositional);

    return text;
}

std::string HelpFormatter::make_option (const CLI::Option* option, bool isPositional) const
{
    const auto names = "  " + make_option_name (option, isPositional) + make_option_opts (option);
    // Its first line already begins with 24 blanks. When the names fit, make_option cuts off as
    // many of them as the names take: names of 10 characters leave 14 blanks, and the text still
    // starts in column 24. Names of 22 are the longest that fit.
    const auto description = wrapped (make_option_desc (option), descriptionColumn, descriptionColumn);

    // Two blanks at least between the names and the description beside them.
    if (names.size() + 2 <= get_column_width())
        return names + description.substr (names.size()) + "\n";

    return names + "\n" + description + "\n";
}

std::string HelpFormatter::make_option_name (const CLI::Option* option, bool) const
{
    std::string names;

    for (const auto& name : option->get_snames())
        names += (names.empty() ? "-" : ", -") + name;

    for (const auto& name : option->get_lnames())
        names += (names.empty() ? "--" : ", --") + name;

    return names;
}

std::string HelpFormatter::make_footer (const CLI::App* app) const
{
    return wrapped (app->get_footer(), 0, 0) + "\n";
}

// Paragraphs are taken one at a time, and lineIsEmpty tells an indent alone from a line that
// already has words.
std::string HelpFormatter::wrapped (const std::string& text, size_t firstIndent, size_t indent)
{
    // Columns are characters: UTF-8 continuation bytes take none.
    const auto width = [] (const std::string& piece)
    { return (size_t) std::count_if (piece.begin(), piece.end(), [] (char c) { return ((unsigned char) c & 0xc0) != 0x80; }); };

    std::string result;
    size_t paragraphStart = 0;

    for (auto first = true;; first = false)
    {
        const auto paragraphEnd = text.find ("\n\n", paragraphStart);

        if (! first)
            result += "\n\n";

        // For the last paragraph paragraphEnd is npos, and substr then stops at the end of the
        // text.
        std::istringstream words (text.substr (paragraphStart, paragraphEnd - paragraphStart));
        std::string line (first ? firstIndent : indent, ' ');
        auto lineIsEmpty = true;

        // Splits at blanks only: a single newline inside a paragraph stays within its word and is
        // copied as it is.
        for (std::string word; std::getline (words, word, ' ');)
        {
            if (word.empty())
                continue;

            // A line of 74 columns still takes a word of 5, as 74 + 1 + 5 = 80, but not one of 6.
            // A word too long for any line gets one to itself and is never split.
            if (! lineIsEmpty && width (line) + 1 + width (word) > lineWidth)
            {
                result += line + "\n";
                line.assign (indent, ' ');
                lineIsEmpty = true;
            }

            line += (lineIsEmpty ? "" : " ") + word;
            lineIsEmpty = false;
        }

        result += line;

        if (paragraphEnd == std::string::npos)
            return result;

        paragraphStart = paragraphEnd + 2;
    }
}
