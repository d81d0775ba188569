// libFuzzer target over the state restore, the entry point a DAW feeds from a project
// file. Every input must leave all parameters finite and in range, and the state saved
// afterwards must restore to the same bytes. Run by scripts/test for a bounded time
// (-timeout=1 turns any input that takes over a second into a failure).

#include "HostileState.h"
#include "processor/GloamAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace
{
    struct Fixture
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        GloamAudioProcessor processor;
    };

    // Lives for the whole run; libFuzzer never returns from its loop normally.
    Fixture& fixture()
    {
        static auto* instance = new Fixture();
        return *instance;
    }

    juce::MemoryBlock stateOf (GloamAudioProcessor& processor)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }
}

// With GLOAM_FUZZ_SEED_DIR set, writes a valid state, the eight factory presets' states
// and one with controller bindings there, as the corpus the fuzzer starts from, with
// small crafted states: nesting just past the limit through quoted "/>", comments,
// character data and instructions, and declared entities, so that mutations start from
// the shapes a reader gets wrong.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    auto& processor = fixture().processor;

    if (const auto* dir = std::getenv ("GLOAM_FUZZ_SEED_DIR"))
    {
        const juce::File seeds (dir);
        seeds.createDirectory();

        for (int program = 0; program <= 8; ++program)
        {
            processor.setCurrentProgram (program);
            seeds.getChildFile ("state-" + juce::String (program)).replaceWithData (stateOf (processor).getData(),
                                                                                 stateOf (processor).getSize());
        }

        // A state with controller bindings, so that mutations reach their reading too.
        processor.midiBindings.bind (74, processor.midiBindings.parameterIndexOf ("Cutoff"));
        processor.midiBindings.bind (1, processor.midiBindings.parameterIndexOf ("DelayTime"));
        processor.midiBindings.bind (MidiControllerBindings::channelPressure, processor.midiBindings.parameterIndexOf ("Dirt"));
        seeds.getChildFile ("state-bindings").replaceWithData (stateOf (processor).getData(), stateOf (processor).getSize());
        processor.midiBindings.clear();

        using namespace HostileState::Crafted;
        const juce::String crafted[] {
            nestedThroughAttributes (15), nestedThroughAttributes (17), nestedThroughComments (17),
            nestedThroughCData (17),      nestedThroughInstructions (2), entityExpansion (3),
            externalEntity(),             externalDocumentType(),
        };

        for (size_t i = 0; i < std::size (crafted); ++i)
        {
            const auto blob = HostileState::wrap (crafted[i]);
            seeds.getChildFile ("crafted-" + juce::String ((int) i)).replaceWithData (blob.getData(), blob.getSize());
        }
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& processor = fixture().processor;
    processor.setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();

        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            __builtin_trap();
    }

    const auto saved = stateOf (processor);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    if (stateOf (processor) != saved)
        __builtin_trap();

    return 0;
}
