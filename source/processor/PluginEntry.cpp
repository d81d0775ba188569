#include "processor/ClapProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The CLAP wrapper raises this flag around its call; every other format gets the
    // plain processor.
    auto* processor = clap_juce_extensions::clap_properties::building_clap ? new ClapProcessor()
                                                                          : new GloamAudioProcessor();

    // A new instance in a host (or the Standalone) starts from the user's default
    // controller bindings; a state the host then restores sets its own. Processors made
    // directly (the renderer, the tests) start with nothing bound.
    processor->midiBindings.restoreUserDefaults();
    return processor;
}
