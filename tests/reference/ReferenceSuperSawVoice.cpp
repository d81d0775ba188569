/*
 * Renders one note as a stack of detuned, phase-spread saws, sample by sample: the saws are panned
 * and summed to stereo, then filtered, driven, soft-clipped and scaled by velocity and the
 * amplitude envelope. Parameter callbacks write only atomics and pending flags; startNote,
 * pitchWheelMoved and renderNextBlock take these over through applyPendingChanges before they use
 * the oscillator table. startRamps has to run for a host block before renderNextBlock reads its
 * ramps. A crossing weight between 0 and 1 blends the plain oscillators and clipper with the
 * smooth ones.
 */
#include "reference/ReferenceSuperSawVoice.h"

#include "processor/Parameters.h"
#include "reference/ReferenceSmoothOscillator.h"
#include "voice/VoiceFilterStage.h"

#include <cmath>

namespace
{
    constexpr float twoPi = 6.2831855f;
    constexpr int filterMaximumBlockSize = 8192;
}

ReferenceSuperSawVoice::ReferenceSuperSawVoice (juce::AudioProcessorValueTreeState& store, const OscillatorChoice& choice)
    : oscillators ((size_t) maxUnisonVoices),
      valueTreeState (store),
      oscillatorChoice (choice)
{
    for (const auto& spec : oscillatorParameters())
        valueTreeState.addParameterListener (spec.id, this);

    ampEnvelope.listenTo (valueTreeState);
    filterEnvelope.listenTo (valueTreeState);

    // Gives the filter and cutoff limit valid values before any note; startNote prepares them
    // again at the real sample rate.
    prepareFilter (44100.0);
}

bool ReferenceSuperSawVoice::canPlaySound (juce::SynthesiserSound*) { return true; }

void ReferenceSuperSawVoice::prepareFilter (double sampleRate)
{
    // Two channels, because renderNextBlock runs left and right through the same filter as
    // channels 0 and 1.
    filter.prepare ({ sampleRate, (juce::uint32) filterMaximumBlockSize, 2 });
    clipper = {};
    cutoffLimitHz = VoiceFilterStage::cutoffLimitHz (sampleRate);
}

// May run on a different thread from the rendering, so it never touches the oscillator table
// itself. For spread and unison the value is stored before its flag is raised, so whoever takes
// the flag also finds the value; fetch_or lets both kinds of update wait together.
void ReferenceSuperSawVoice::parameterChanged (const juce::String& parameterID, float newValue)
{
    namespace ID = ParameterIDs;

    if (parameterID == ID::spread)
    {
        reportedSpread.store (newValue);
        pendingTableUpdate.fetch_or (rescale);
    }
    else if (parameterID == ID::unison)
    {
        // The lower limit of 4 also keeps the pan formula's division by n - 1 away from zero.
        reportedUnisonVoices.store (juce::jlimit (4, maxUnisonVoices, (int) newValue));
        pendingTableUpdate.fetch_or (respace);
    }
    else if (parameterID == ID::shape)          shape.store (newValue);
    else if (parameterID == ID::dirt)           dirt.store (newValue);
    else if (parameterID == ID::cutoff)         cutoff.store (newValue);
    else if (parameterID == ID::resonance)      resonance.store (newValue);
    else if (parameterID == ID::filterEnv)      filterEnvAmount.store (newValue);
    else if (parameterID == ID::pitchBendRange) pitchBendRange.store ((int) newValue);
}

// Positions count from the start of the host's block, since the synthesiser may split that block
// at MIDI events and call renderNextBlock several times with a growing startSample.
void ReferenceSuperSawVoice::startRamps (int numSamples, bool jump) noexcept
{
    cutoffRamp.startBlock (cutoff.load(), numSamples, jump);
    resonanceRamp.startBlock (resonance.load(), numSamples, jump);
    dirtRamp.startBlock (dirt.load(), numSamples, jump);
}

void ReferenceSuperSawVoice::seedDetuneRandom (juce::int64 seed) noexcept
{
    requestedSeed.store (seed);
    // The release store pairs with the acquire exchange in applyPendingChanges: seeing the flag
    // guarantees seeing the seed.
    seedRequested.store (true, std::memory_order_release);
}

void ReferenceSuperSawVoice::applyPendingChanges()
{
    // The seed comes first, so that a respace pending at the same time already draws its detunes
    // from the seeded generator.
    if (seedRequested.exchange (false, std::memory_order_acquire))
    {
        seededRandom.setSeed (requestedSeed.load());
        useSeededRandom = true;
    }

    if (const auto update = pendingTableUpdate.exchange (0); update != 0)
    {
        unisonVoices = reportedUnisonVoices.load();
        spread = reportedSpread.load();
        // A respace restarts phases and draws new detunes; a rescale alone keeps both and only
        // recomputes frequencies and increments.
        updateOscillators (noteFrequency, spread, (update & respace) != 0);
    }

    ampEnvelope.applyPendingWhileIdle();
    filterEnvelope.applyPendingWhileIdle();
}

float ReferenceSuperSawVoice::noteToFrequency (int midiNoteNumber, int pitchWheelPosition) const
{
    // Maps the 14-bit wheel to -1 up to just under 1: 8192 gives 0, and 0 gives -1, which with a
    // range of 2 lowers the note by two semitones, a factor of about 0.891.
    const auto bend = (float) (pitchWheelPosition * 0.0001220703125 - 1.0);
    const auto semitones = bend * (float) pitchBendRange.load();
    const auto factor = std::pow (2.0, (double) semitones / 12.0);
    return (float) (juce::MidiMessage::getMidiNoteInHertz (midiNoteNumber, 440.0) * factor);
}

void ReferenceSuperSawVoice::updateOscillators (float frequency, float spreadAmount, bool resetPhases)
{
    noteFrequency = frequency;

    juce::Random freshRandom;
    auto& random = useSeededRandom ? seededRandom : freshRandom;

    const auto n = unisonVoices;
    const auto sampleRate = getSampleRate();

    for (int i = 0; i < n; ++i)
    {
        auto& osc = oscillators[(size_t) i];
        const auto fi = (float) i;

        if (resetPhases)
        {
            // Spaces the phases evenly over one cycle: four voices start at 0, a quarter, a half
            // and three quarters. One detune is drawn per oscillator in index order, so equal
            // seeds and equal counts give equal detunes.
            osc.phase = (fi / (float) n) * twoPi;
            osc.detune = random.nextFloat();
        }

        // After a reset the phase carries no lead yet, so counting from 0 adds the whole lead
        // rather than a change of it.
        const auto previousIncrement = resetPhases ? 0.0f : osc.increment;
        // Centres the detune on the note: with a spread of 0.1, draws from 0 to 1 scale the
        // frequency from 0.95 to 1.05.
        osc.frequency = ((spreadAmount * osc.detune + 1.0f) - spreadAmount * 0.5f) * frequency;
        osc.pan = (fi / (float) (n - 1)) * 2.0f - 1.0f;
        osc.increment = (float) (osc.frequency / sampleRate) * twoPi;

        // Smooth oscillators lead by OversampledClipper::leadSamples increments: a new
        // increment moves the phase by the change of lead.
        if (correctionWeight != 0.0f)
            osc.phase = OversampledClipper::movePhase (osc.phase, OversampledClipper::leadSamples * correctionWeight
                                                                      * (osc.increment - previousIncrement));
    }
}

void ReferenceSuperSawVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition)
{
    const auto sampleRate = getSampleRate();

    // Resetting first makes the envelopes idle, the state in which applyPendingChanges lets them
    // take over their pending settings.
    ampEnvelope.reset();
    filterEnvelope.reset();
    ampEnvelope.setSampleRate (sampleRate);
    filterEnvelope.setSampleRate (sampleRate);

    // The note starts from the latest values: a pending table update is superseded.
    applyPendingChanges();
    unisonVoices = reportedUnisonVoices.load();
    spread = reportedSpread.load();

    noteNumber = midiNoteNumber;
    // Must be set before updateOscillators, which uses it to decide whether the fresh phases
    // receive the smooth oscillators' lead.
    correctionWeight = oscillatorChoice.get() == OscillatorKind::smooth ? 1.0f : 0.0f;
    updateOscillators (noteToFrequency (midiNoteNumber, currentPitchWheelPosition), spread, true);
    prepareFilter (sampleRate);
    // Velocity 0 to 1 maps to a gain of 0.02 to 0.06, so even the softest note sounds.
    velocityGain = velocity * 0.04f + 0.02f;

    ampEnvelope.noteOn();
    filterEnvelope.noteOn();
}

void ReferenceSuperSawVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        // The note stays assigned during the release; renderNextBlock clears it once the amplitude
        // envelope has ended.
        ampEnvelope.noteOff();
        filterEnvelope.noteOff();
        return;
    }

    velocityGain = 0.0f;
    ampEnvelope.reset();
    filterEnvelope.reset();
    clearCurrentNote();
}

void ReferenceSuperSawVoice::pitchWheelMoved (int newPitchWheelValue)
{
    applyPendingChanges();
    // Passing false keeps phases and detunes, so a bend glides without restarting the waveforms.
    updateOscillators (noteToFrequency (noteNumber, newPitchWheelValue), spread, false);
}

void ReferenceSuperSawVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    using namespace VoiceFilterStage;

    applyPendingChanges();

    if (! ampEnvelope.isActive())
        clearCurrentNote();

    if (outputBuffer.getNumChannels() < 2)
        return;

    const auto correctionTarget = oscillatorChoice.get() == OscillatorKind::smooth ? 1.0f : 0.0f;

    // A silent voice has nothing to crossfade, so it takes the chosen oscillator kind at once.
    if (! ampEnvelope.isActive())
        correctionWeight = correctionTarget;

    auto* left = outputBuffer.getWritePointer (0);
    auto* right = outputBuffer.getWritePointer (1);

    // Makes up for the louder sum of more saws: 5 voices give a gain of 1, 32 give 0.5.
    const auto unisonGain = 3.0f / std::sqrt ((float) unisonVoices + 4.0f);

    if (! cutoffRamp.covers (startSample))
        cutoffRamp.jumpTo (cutoff.load());

    if (! resonanceRamp.covers (startSample))
        resonanceRamp.jumpTo (resonance.load());

    if (! dirtRamp.covers (startSample))
        dirtRamp.jumpTo (dirt.load());

    filter.setCutoffFrequency (std::min (cutoffRamp.valueAt (startSample), cutoffLimitHz));
    // Needed before the loop, which sets the resonance again only while its ramp is moving.
    filter.setResonance (resonanceRamp.valueAt (startSample));

    // Sample k of the buffer is sample k of the host's block.
    for (int k = startSample; k < startSample + numSamples; ++k)
    {
        const auto position = k;

        if (resonanceRamp.isMoving())
            filter.setResonance (resonanceRamp.valueAt (position));

        const auto a = ampEnvelope.getNextSample();
        const auto e = filterEnvelope.getNextSample();

        const auto shapeAmount = shape.load (std::memory_order_relaxed);
        float sumL = 0.0f, sumR = 0.0f;

        // While the weight moves, the phases step faster or slower, to take on or give up
        // the smooth oscillators' lead.
        auto stepScale = 1.0f;

        if (correctionWeight != correctionTarget)
        {
            stepScale = OversampledClipper::crossingStep (correctionTarget > correctionWeight);
            // A crossing takes 64 samples. Steps of 1/64 are exact in float, so the weight lands
            // exactly on 0 or 1 and the comparisons with the target hold.
            correctionWeight = juce::jlimit (0.0f, 1.0f, correctionWeight + (correctionTarget > correctionWeight ? 1.0f : -1.0f) / 64.0f);
        }

        for (int i = 0; i < unisonVoices; ++i)
        {
            auto& osc = oscillators[(size_t) i];
            const auto s = (osc.phase + osc.phase) / twoPi - 1.0f;
            // Shape pushes the saw away from zero on both sides, then clips: at shape 0.5, s =
            // 0.25 becomes 0.75 and s = -0.6 becomes -1.
            auto v = juce::jlimit (-1.0f, 1.0f, s + std::copysign (shapeAmount, s));

            // The scaled step serves both the correction and the phase advance below, so corners
            // are placed for the speed at which the phase really moves.
            const auto step = stepScale == 1.0f ? osc.increment : osc.increment * stepScale;

            if (correctionWeight != 0.0f)
                v = (float) (v + correctionWeight * (ReferenceSmoothOscillator::smoothAt (osc.phase, step, shapeAmount) - v));

            // Linear panning: pan -1 goes wholly left, 1 wholly right, and 0 puts half in each
            // channel.
            const auto w = (osc.pan + 1.0f) * 0.5f;
            sumL += (1.0f - w) * (unisonGain * v);
            sumR += (unisonGain * v) * w;

            osc.phase += step;
            if (osc.phase > twoPi)
                osc.phase -= twoPi;
        }

        filter.setCutoffFrequency (sweptCutoffHz (cutoffRamp.valueAt (position),
                                                  filterEnvAmount.load (std::memory_order_relaxed),
                                                  e,
                                                  cutoffLimitHz));

        const auto xL = filter.processSample (0, sumL) * drive (dirtRamp.valueAt (position));
        const auto xR = filter.processSample (1, sumR) * drive (dirtRamp.valueAt (position));
        auto yL = softClip (xL), yR = softClip (xR);

        // Smooth oscillators, or crossing to or from them: the clipper four times
        // oversampled, primed when it starts, weighed against the plain one by the
        // crossing's weight; cold again once the voice has crossed back to plain.
        if (correctionWeight != 0.0f || correctionTarget != 0.0f)
        {
            if (! clipper.primed)
            {
                OversampledClipper::prime (clipper.channels[0], xL);
                OversampledClipper::prime (clipper.channels[1], xR);
                clipper.primed = true;
            }

            const auto smoothL = OversampledClipper::process (clipper.channels[0], xL);
            const auto smoothR = OversampledClipper::process (clipper.channels[1], xR);
            yL = (float) (yL + (double) correctionWeight * (smoothL - yL));
            yR = (float) (yR + (double) correctionWeight * (smoothR - yR));

            if (correctionWeight == 0.0f)
                clipper.primed = false;
        }
        else
        {
            clipper.primed = false;
        }

        // Adds to the buffer, which other voices share. Velocity and envelope come after the
        // clipper, so they change the level but not the amount of distortion.
        left[k] += yL * velocityGain * a;
        right[k] += yR * velocityGain * a;
    }

    // Checked again because the envelope may have ended within this block; the voice is then free
    // for a new note straight away.
    if (! ampEnvelope.isActive())
        clearCurrentNote();
}
