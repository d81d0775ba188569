// gloam2-automation-steps: how much of each automated parameter's movement is heard as
// steps (tests/support/AutomationSteps.h), beside the goal: renders in blocks of 512
// against the same automation in blocks of 16, relative to the signal, for the host's
// straight lines (rounded by the parameters' intervals) and for lines on the
// parameters' grids. The goal holds for the grid lines of Cutoff, Master and the mixes.
//   gloam2-automation-steps

#include "AutomationSteps.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main()
{
    using namespace AutomationSteps;
    const juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("automation steps: blocks of %d against blocks of %d samples, %.0f Hz, dB re the signal\n",
                 longBlock, shortBlock, sampleRate);
    std::printf ("  %-26s %11s %11s   goal (grid)\n", "sweep", "host line", "grid");

    for (const auto& sweep : sweeps())
    {
        const auto host = stepDb (sweep, Line::host);
        const auto grid = stepDb (sweep, Line::grid);
        const auto judged = sweep.parameterID != "Resonance" && sweep.parameterID != "Dirt";

        std::printf ("  %-26s %8.1f dB %8.1f dB   ", sweep.name, host, grid);

        if (judged)
            std::printf ("<= %.0f dB: %s\n", goalDb, grid <= goalDb ? "met" : "NOT MET");
        else
            std::printf ("(not a goal)\n");
    }

    return 0;
}
