#pragma once

#include <CLI/CLI.hpp>

#include <string>

/** CLI11's formatter, set up for gloam2-render's --help, which help2man also turns into
    the manual page (debian/rules): the usage line first (help2man's synopsis), then the
    app's description; each group of options under its name, a blank line between
    groups; an option's names joined by ", " with its placeholder (option_text), and its
    description wrapped to 80 columns from column 24, beside the names or, where they
    take the room, below them; the footer last. Description and footer are paragraphs
    separated by blank lines, wrapped here.

    CLI11 separates two groups by a blank line only when a later group follows, so the
    options that --help leaves out (group "") are declared before all others. */
class HelpFormatter : public CLI::Formatter
{
public:
    /** synopsis follows the program's name on the usage line. */
    explicit HelpFormatter (std::string synopsis);

    std::string make_usage (const CLI::App* app, std::string name) const override;
    std::string make_description (const CLI::App* app) const override;
    std::string make_group (std::string group, bool isPositional, std::vector<const CLI::Option*> options) const override;
    std::string make_option (const CLI::Option* option, bool isPositional) const override;
    std::string make_option_name (const CLI::Option* option, bool isPositional) const override;
    std::string make_footer (const CLI::App* app) const override;

private:
    static constexpr size_t descriptionColumn = 24;
    static constexpr size_t lineWidth = 80;

    std::string synopsis;

    /** text's paragraphs (separated by blank lines) wrapped to lineWidth, each line
        starting at indent (the first at firstIndent), without a final newline. */
    static std::string wrapped (const std::string& text, size_t firstIndent, size_t indent);
};
