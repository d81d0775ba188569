#include "processor/ClapProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The CLAP wrapper raises this flag around its call; every other format gets the
    // plain processor.
    if (clap_juce_extensions::clap_properties::building_clap)
        return new ClapProcessor();

    return new GloamAudioProcessor();
}
