#pragma once

#include <string>
#include <vector>

/** RealtimeSanitizer's reports, and the list of reports accepted as the framework's.

    A report names the real-time-unsafe function that was called (malloc,
    pthread_mutex_lock, write, ...) and the stack above it. An accepted report is matched
    precisely: same function, and the frames right above it, innermost first, equal to
    the accepted frames one for one, so that the same call reached any other way (from
    the plug-in's own code, from another framework class) is not accepted. */
namespace RealtimeReports
{
    struct Report
    {
        std::string kind;                // e.g. "unsafe-library-call"
        std::string call;                // the function intercepted
        std::vector<std::string> frames; // the callers, innermost first (frame #1 onwards)
    };

    /** The reports in a RealtimeSanitizer log, printed with the frame format "#%n %f". */
    std::vector<Report> parseLog (const std::string& log);

    struct Accepted
    {
        std::string why;
        std::string call;
        std::vector<std::string> frames;
        int timesSeen = 0;
    };

    /** Reads the accepted list: groups separated by blank lines, each a "why:" line (the
        reason, shared by the group) followed by entries of one "call:" line and one or
        more "at:" lines; "#" starts a comment line. Returns false and describes the first
        fault in error when the list is malformed. */
    bool parseAccepted (const std::string& text, std::vector<Accepted>& entries, std::string& error);

    /** The entry that accepts the report, or null. */
    Accepted* findAccepting (std::vector<Accepted>& entries, const Report& report);

    /** The report, as a few lines for a person to read. */
    std::string describe (const Report& report, size_t maximumFrames = 14);
}
