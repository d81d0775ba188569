#pragma once

#include "processor/GloamAudioProcessor.h"

#include <clap-juce-extensions/clap-juce-extensions.h>

/** The processor as the CLAP wrapper (clap-juce-extensions) makes it: the same processor,
    which also answers the wrapper's questions that only a CLAP host asks. It tells the
    host its polyphony (the voice-info extension: eight voices, a second note on a key
    that sounds replaces the first), and so its note input takes CLAP note events
    besides MIDI. The other formats make a plain GloamAudioProcessor. */
class ClapProcessor : public GloamAudioProcessor,
                      public clap_juce_extensions::clap_juce_audio_processor_capabilities
{
public:
    bool supportsVoiceInfo() override;
    bool voiceInfoGet (clap_voice_info* info) override;
    bool supportsNoteDialectClap (bool isInput) override;
    bool prefersNoteDialectClap (bool isInput) override;
};
