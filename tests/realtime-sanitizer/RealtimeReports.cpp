/*
 * Turns RealtimeSanitizer's log text into reports and looks them up in a written list of accepted
 * calls. parseLog cuts the log at its error headers, and parseAccepted reads the list, in which
 * entries of one group share a reason. findAccepting then matches a report to an entry by call and
 * leading stack frames, and describe puts a report into words. The pointer that findAccepting
 * returns leads into the caller's vector, so the list must be complete before the lookups and stay
 * unchanged while the pointer is in use.
 */
#include "RealtimeReports.h"

#include <regex>
#include <sstream>

namespace RealtimeReports
{
    namespace
    {
        std::vector<std::string> linesOf (const std::string& text)
        {
            // A last line without a line break still counts, and a final line break adds no empty
            // line.
            std::vector<std::string> lines;
            std::istringstream in (text);

            for (std::string line; std::getline (in, line);)
                lines.push_back (line);

            return lines;
        }

        std::string trimmed (const std::string& text)
        {
            // Carriage returns are stripped as well, so text with Windows line ends reads the
            // same. A blank text gives an empty string.
            const auto first = text.find_first_not_of (" \t\r");

            if (first == std::string::npos)
                return {};

            return text.substr (first, text.find_last_not_of (" \t\r") - first + 1);
        }
    }

    std::vector<Report> parseLog (const std::string& log)
    {
        // The patterns are static so that they are compiled once. A header such as "==12==ERROR:
        // RealtimeSanitizer: unsafe-library-call" yields the kind "unsafe-library-call".
        static const std::regex header (R"(^==\d+==ERROR: RealtimeSanitizer: (\S+))");
        static const std::regex intercepted (R"(^Intercepted call to real-time unsafe function `([^`]+)`)");
        static const std::regex blocking (R"(^Call to blocking function `([^`]+)`)");
        static const std::regex frame (R"(^\s*#(\d+) (.*)$)");

        std::vector<Report> reports;
        std::smatch match;

        for (const auto& line : linesOf (log))
        {
            if (std::regex_search (line, match, header))
            {
                reports.push_back ({ match[1], {}, {} });
                continue;
            }

            // Whatever the program printed before the first header belongs to no report.
            if (reports.empty())
                continue;

            auto& report = reports.back();

            // Frame #0 is left out, so frames[0] holds what the log numbers #1, and accepted
            // entries must start there too.
            if (std::regex_search (line, match, intercepted) || std::regex_search (line, match, blocking))
                report.call = match[1];
            else if (std::regex_match (line, match, frame) && match[1] != "0")
                report.frames.push_back (trimmed (match[2]));
        }

        return reports;
    }

    bool parseAccepted (const std::string& text, std::vector<Accepted>& entries, std::string& error)
    {
        // On failure the entries read so far stay in the vector, so callers should use it only
        // after a true result.
        entries.clear();
        std::string why;         // of the group being read; a blank line ends a group
        bool inEntry = false;    // an entry of that group has begun
        int lineNumber = 0;

        const auto fail = [&] (const std::string& what)
        {
            error = "line " + std::to_string (lineNumber) + ": " + what;
            return false;
        };

        for (const auto& raw : linesOf (text))
        {
            ++lineNumber;
            const auto line = trimmed (raw);

            // A comment line, unlike a blank one, doesn't end the group.
            if (! line.empty() && line[0] == '#')
                continue;

            if (line.empty())
            {
                why.clear();
                inEntry = false;
                continue;
            }

            // The split is at the first colon, so "at: juce::String::trim" keeps its later colons
            // in the value. A line without a colon gets an empty value and is refused.
            const auto colon = line.find (':');
            const auto key = line.substr (0, colon);
            const auto value = colon == std::string::npos ? std::string() : trimmed (line.substr (colon + 1));

            if (value.empty())
                return fail ("\"" + line + "\" needs a key and a value");

            if (key == "why")
            {
                if (! why.empty())
                    return fail ("a group has one \"why:\" line");

                why = value;
            }
            else if (key == "call")
            {
                if (why.empty())
                    return fail ("a group starts with its \"why:\" line");

                // An entry's frames follow it, so a missing one shows up at the next "call:" line
                // or, for the last entry, after the loop.
                if (! entries.empty() && entries.back().frames.empty())
                    return fail ("each \"call:\" needs at least one \"at:\" line");

                entries.push_back ({ why, value, {}, 0 });
                inEntry = true;
            }
            else if (key == "at")
            {
                // A blank line clears inEntry, which keeps a stray "at:" from being added to the
                // previous group's entry.
                if (! inEntry)
                    return fail ("an \"at:\" line follows a \"call:\" line");

                entries.back().frames.push_back (value);
            }
            else
            {
                return fail ("unknown line \"" + line + "\"");
            }
        }

        if (! entries.empty() && entries.back().frames.empty())
            return fail ("each \"call:\" needs at least one \"at:\" line");

        return true;
    }

    Accepted* findAccepting (std::vector<Accepted>& entries, const Report& report)
    {
        for (auto& entry : entries)
        {
            // The size test must come first: std::equal takes its length from the entry and would
            // read past a shorter report. An entry with two frames accepts a longer report whose
            // first two are the same; the first such entry wins.
            if (entry.call != report.call || entry.frames.size() > report.frames.size())
                continue;

            if (std::equal (entry.frames.begin(), entry.frames.end(), report.frames.begin()))
                return &entry;
        }

        return nullptr;
    }

    std::string describe (const Report& report, size_t maximumFrames)
    {
        std::string text = report.kind + ": " + report.call + "\n";

        // The limit shortens long stacks; with 0 the kind and call remain.
        for (size_t i = 0; i < report.frames.size() && i < maximumFrames; ++i)
            text += "    at " + report.frames[i] + "\n";

        return text;
    }
}
