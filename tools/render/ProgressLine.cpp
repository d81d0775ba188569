/*
 * Writes progress to standard error, with update() measuring the time since the start and since
 * the last report, and finish() closing a line left open.
 */
#include "ProgressLine.h"

#include <iostream>
#include <unistd.h>

ProgressLine::ProgressLine (bool enabled)
    : active (enabled), onTerminal (isatty (STDERR_FILENO) != 0),
      startMs (juce::Time::getMillisecondCounterHiRes()), lastMs (startMs)
{
}

ProgressLine::~ProgressLine()
{
    finish();
}

void ProgressLine::update (const std::function<juce::String()>& makeText)
{
    if (! active)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (now - startMs < 1000.0 || now - lastMs < (onTerminal ? 500.0 : 1000.0))
        return;

    lastMs = now;
    const auto text = makeText();

    if (onTerminal)
    {
        // The return goes back to the start of the line, and the escape sequence clears what a
        // longer text left there.
        std::cerr << "\r" << text << "\033[K" << std::flush;
        printedOnLine = true;
    }
    else
    {
        std::cerr << text << std::endl;
    }
}

void ProgressLine::finish()
{
    if (printedOnLine)
        std::cerr << std::endl;

    // Keeps the destructor from ending the line a second time.
    printedOnLine = false;
}
