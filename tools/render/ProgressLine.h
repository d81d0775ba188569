#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** A progress report on standard error: rewritten in place at most twice a second on a
    terminal, a line a second in a log, and only once the work has taken longer than a
    second, so that short renders print nothing. */
class ProgressLine
{
public:
    explicit ProgressLine (bool enabled);
    ~ProgressLine();

    /** Shows the text that makeText gives, when it is time to (makeText is called only then). */
    void update (const std::function<juce::String()>& makeText);

    /** Ends a line rewritten in place, so that what follows starts on a line of its own. */
    void finish();

private:
    const bool active;
    const bool onTerminal;
    const double startMs;
    double lastMs;
    bool printedOnLine = false;
};
