// The cost of reading saved states through CheckedXml (expat first, then the
// framework's reader) beside the framework's reader alone, on the largest state the
// plug-in writes (a factory preset's), on states of growing size that are read (the
// time per byte must stay flat: the check is linear) and on refused states of about
// 1 MB. Also the whole restore (setStateInformation) of each. Run by hand (it
// measures, it does not judge):
//   build/benchmarks/gloam_state_benchmark

#include "reliability/HostileState.h"
#include "processor/CheckedXml.h"
#include "processor/GloamAudioProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
    /** Microseconds per call of work: the best of five rounds of at least 50 ms each. */
    double microsecondsPerCall (const std::function<void()>& work)
    {
        using Clock = std::chrono::steady_clock;
        double best = 1.0e300;

        for (int round = 0; round < 5; ++round)
        {
            int calls = 0;
            const auto start = Clock::now();
            auto elapsed = 0.0;

            do
            {
                work();
                ++calls;
                elapsed = std::chrono::duration<double> (Clock::now() - start).count();
            } while (elapsed < 0.05);

            best = std::min (best, elapsed * 1.0e6 / calls);
        }

        return best;
    }

    struct Measured
    {
        std::string name;
        juce::MemoryBlock blob;
        bool frameworkAlone;  // false where the framework's reader alone would overflow the stack
    };

    juce::MemoryBlock largestPresetState()
    {
        GloamAudioProcessor processor;
        juce::MemoryBlock largest;

        for (int program = 1; program <= (int) processor.presets.size(); ++program)
        {
            processor.setCurrentProgram (program);
            juce::MemoryBlock state;
            processor.getStateInformation (state);

            if (state.getSize() > largest.getSize())
                largest = state;
        }

        return largest;
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    using namespace HostileState::Crafted;

    std::vector<Measured> cases { { "factory preset state (read)", largestPresetState(), true } };

    for (const auto bytes : { 10000, 100000, 1000000 })
        cases.push_back ({ "padded state of " + std::to_string (bytes) + " bytes (read)", padded ((size_t) bytes), true });

    cases.push_back ({ "70,000 levels through quoted \"/>\" (refused)", HostileState::wrap (nestedThroughAttributes (70000)), false });
    cases.push_back ({ "900 kB attribute value (refused)", HostileState::wrap (longAttribute (900000)), true });
    cases.push_back ({ "truncated 1 MB state (refused)", [] { auto b = padded (1000000); b.setSize (b.getSize() - 5); return b; }(), true });

    std::printf ("%-46s %10s %14s %14s %12s %14s\n", "state", "bytes", "framework us", "checked us", "ns per byte",
                 "restore us");
    GloamAudioProcessor processor;

    for (const auto& c : cases)
    {
        const auto* text = static_cast<const char*> (c.blob.getData()) + 8;
        const auto textBytes = c.blob.getSize() - 8;

        const auto framework = c.frameworkAlone
                                   ? microsecondsPerCall ([&] { juce::parseXML (juce::String::fromUTF8 (text, (int) textBytes)); })
                                   : -1.0;
        const auto checked = microsecondsPerCall ([&] { CheckedXml::parse (text, textBytes); });
        const auto restore = microsecondsPerCall ([&] { processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize()); });

        char frameworkText[32] = "(overflows)";

        if (framework >= 0.0)
            std::snprintf (frameworkText, sizeof (frameworkText), "%.2f", framework);

        std::printf ("%-46s %10zu %14s %14.2f %12.2f %14.2f\n", c.name.c_str(), c.blob.getSize(), frameworkText,
                     checked, checked * 1000.0 / (double) c.blob.getSize(), restore);
    }

    return 0;
}
