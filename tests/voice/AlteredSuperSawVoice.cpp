#include "AlteredSuperSawVoice.h"

#include <cmath>

void AlteredSuperSawVoice::mistuneOscillator (int index, float cents) noexcept
{
    mistuneRatio = std::pow (2.0f, cents / 1200.0f);
    mistunedIndex = index;
}

void AlteredSuperSawVoice::soloOscillator (int index, float gain) noexcept
{
    soloGain = gain;
    soloIndex = index;
}

void AlteredSuperSawVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                                      int currentPitchWheelPosition)
{
    SuperSawVoice::startNote (midiNoteNumber, velocity, sound, currentPitchWheelPosition);
    alterIncrements();
}

void AlteredSuperSawVoice::pitchWheelMoved (int newPitchWheelValue)
{
    SuperSawVoice::pitchWheelMoved (newPitchWheelValue);
    alterIncrements();
}

void AlteredSuperSawVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    // The voice takes over pending changes first thing in its render call: taken over
    // here, they find nothing left to rebuild there, and the altered lanes stay.
    applyPendingChanges();
    alterIncrements();
    alterGains();
    SuperSawVoice::renderNextBlock (outputBuffer, startSample, numSamples);
}

void AlteredSuperSawVoice::alterIncrements() noexcept
{
    if (mistunedIndex < 0 || mistunedIndex >= getUnisonVoices())
        return;

    // From the table each time, so that a call without a table update in between does
    // not mistune twice; the smooth oscillators' rates follow the increments.
    lanes.increment[mistunedIndex] = getOscillators()[(size_t) mistunedIndex].increment * mistuneRatio;
    SuperSawKernel::updateSmoothRates (lanes);
}

void AlteredSuperSawVoice::alterGains() noexcept
{
    if (soloIndex < 0 || soloIndex >= getUnisonVoices())
        return;

    if (laneGainsStale)
        updateLaneGains();

    for (int i = 0; i < maxUnisonVoices; ++i)
        lanes.gainLeft[i] = lanes.gainRight[i] = i == soloIndex ? soloGain : 0.0f;
}

void AlteredSuperSawVoice::useAlteredVoices (GloamAudioProcessor& processor)
{
    // The voices never unregister themselves (the store normally dies first), so they
    // must leave the store's listener lists before they are deleted.
    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<SuperSawVoice*> (processor.synth.getVoice (i)))
            voice->stopListening();

    const auto count = processor.synth.getNumVoices();
    processor.synth.clearVoices();

    for (int i = 0; i < count; ++i)
        processor.synth.addVoice (new AlteredSuperSawVoice (processor.parameters, processor.oscillatorChoice));
}
