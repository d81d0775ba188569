/*
 * Hands JUCE's plugin wrapper a new processor per call, owned by the caller.
 */
#include "processor/GloamAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GloamAudioProcessor();
}
