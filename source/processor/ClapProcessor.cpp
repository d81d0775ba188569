#include "processor/ClapProcessor.h"

bool ClapProcessor::supportsVoiceInfo() { return true; }

bool ClapProcessor::voiceInfoGet (clap_voice_info* info)
{
    // The synthesiser has a fixed set of voices and steals one when all play. It ends a
    // note before starting the same key again on its channel: notes never overlap.
    info->voice_count = (uint32_t) voiceCount;
    info->voice_capacity = (uint32_t) voiceCount;
    info->flags = 0;
    return true;
}

// Note events of both dialects become the framework's MIDI messages in the wrapper.
bool ClapProcessor::supportsNoteDialectClap (bool isInput) { return isInput; }
bool ClapProcessor::prefersNoteDialectClap (bool isInput) { return isInput; }
