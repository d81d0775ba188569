/*
 * Turns notes into sound by keeping a table of detuned oscillators, copying it into the lanes a
 * kernel reads, and rendering the block in chunks. Parameter reports only store atomics and raise
 * flags; applyPendingChanges takes them over at the start of a render call, a note or a wheel
 * message. The table and the lanes must agree: updateOscillators rewrites the lanes from the
 * table, and renderNextBlock writes the lanes' advanced phases back. The correction weight links
 * both, since it decides how far the phases lead and which kind of oscillator the kernel plays.
 */
#include "voice/SuperSawVoice.h"

#include "processor/Parameters.h"
#include "voice/VoiceFilterStage.h"

#include <cmath>

namespace
{
    constexpr float twoPi = 6.2831855f;

    // Does not ask whether the processor can run the set, so the caller must have checked, as
    // useInstructionSet does. The portable case, and a build without x86 kernels, end at the last
    // return.
    SuperSawKernel::RenderFunction kernelFor (SuperSawVoice::InstructionSet set) noexcept
    {
       #if GLOAM_X86_KERNELS
        using Set = SuperSawVoice::InstructionSet;

        switch (set)
        {
            case Set::avx512:   return SuperSawKernel::renderAvx512;
            case Set::avx2:     return SuperSawKernel::renderAvx2;
            case Set::sse2:     return SuperSawKernel::renderSse2;
            case Set::portable: break;
        }
       #else
        juce::ignoreUnused (set);
       #endif

        return SuperSawKernel::renderPortable;
    }
}

bool SuperSawVoice::isAvailable (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::avx512:   return SuperSawKernel::cpuHasAvx512();
        case InstructionSet::avx2:     return SuperSawKernel::cpuHasAvx2Fma();
        // Needs just the build check, since SSE2 is part of x86-64 itself.
        case InstructionSet::sse2:     return SuperSawKernel::hasX86Kernels();
        case InstructionSet::portable: return true;
    }

    return false;
}

SuperSawVoice::InstructionSet SuperSawVoice::fastestAvailable() noexcept
{
    // The first available set wins, so the order of this list is the order of preference.
    for (auto set : { InstructionSet::avx512, InstructionSet::avx2, InstructionSet::sse2 })
        if (isAvailable (set))
            return set;

    return InstructionSet::portable;
}

// The table gets its full size here, so a later change of the unison count does not allocate on
// the audio thread.
SuperSawVoice::SuperSawVoice (juce::AudioProcessorValueTreeState& store, const OscillatorChoice& choice)
    : oscillators ((size_t) maxUnisonVoices),
      valueTreeState (store),
      oscillatorChoice (choice)
{
    for (const auto& spec : oscillatorParameters())
        valueTreeState.addParameterListener (spec.id, this);

    ampEnvelope.listenTo (valueTreeState);
    filterEnvelope.listenTo (valueTreeState);

    useInstructionSet (fastestAvailable());
    // A provisional rate that gives the filter valid state; startNote prepares it again with the
    // real one.
    prepareFilter (44100.0);
}

bool SuperSawVoice::canPlaySound (juce::SynthesiserSound*) { return true; }

void SuperSawVoice::useInstructionSet (InstructionSet set) noexcept
{
    // kernelFor does not check the processor, so an unavailable set is replaced here, before its
    // kernel could run into an illegal instruction.
    const auto chosen = isAvailable (set) ? set : fastestAvailable();
    kernel.store (kernelFor (chosen));
    instructionSet.store (chosen);
}

SuperSawVoice::InstructionSet SuperSawVoice::getInstructionSet() const noexcept
{
    return instructionSet.load();
}

void SuperSawVoice::stopListening() noexcept
{
    for (const auto& spec : oscillatorParameters())
        valueTreeState.removeParameterListener (spec.id, this);

    // Each envelope was registered as a listener in its own right, so it is removed under its own
    // pointer, and that pointer also picks its parameter group.
    for (auto* envelope : { &ampEnvelope, &filterEnvelope })
        for (const auto& spec : envelopeParameters (envelope == &ampEnvelope ? ParameterIDs::amplitude
                                                                            : ParameterIDs::filter))
            valueTreeState.removeParameterListener (spec.id, envelope);
}

void SuperSawVoice::prepareFilter (double sampleRate)
{
    // Clears what the previous note left in the filter, which would otherwise sound at the start
    // of the next one.
    filterMemory = {};
    filterSampleRate = sampleRate;
    cutoffLimitHz = VoiceFilterStage::cutoffLimitHz (sampleRate);
}

void SuperSawVoice::parameterChanged (const juce::String& parameterID, float newValue)
{
    namespace ID = ParameterIDs;

    // A host can set a NaN through the framework's range clamp; the voice keeps what it
    // had rather than turn it into a count or a frequency.
    if (! std::isfinite (newValue))
        return;

    if (parameterID == ID::spread)
    {
        reportedSpread.store (newValue);
        // The flag is raised after the value is stored, so whoever takes the flag also reads this
        // value or a newer one. Using fetch_or keeps a respace that is still waiting.
        pendingTableUpdate.fetch_or (rescale);
    }
    else if (parameterID == ID::unison)
    {
        // The fraction is dropped (7.9 gives 7). The lower limit of 4 also keeps updateOscillators
        // from dividing by n - 1 = 0, and the upper one keeps indices inside the table.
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

void SuperSawVoice::startRamps (int numSamples, bool jump) noexcept
{
    // Relaxed loads are enough: each value stands alone and no other data is published through it.
    cutoffRamp.startBlock (cutoff.load (std::memory_order_relaxed), numSamples, jump);
    resonanceRamp.startBlock (resonance.load (std::memory_order_relaxed), numSamples, jump);
    dirtRamp.startBlock (dirt.load (std::memory_order_relaxed), numSamples, jump);
}

void SuperSawVoice::fillMovingValues (SuperSawKernel::ChunkSettings& settings, int position) noexcept
{
    // Each moving value for every sample of the chunk (the kernel reads whole registers of
    // them), in the arithmetic of the still values: R2 as the framework filter makes it
    // from the resonance, the drive from "Dirt".
    using SuperSawKernel::chunkSize;
    // The settings are reused from chunk to chunk, so the pointers start from null each time and
    // are set just for the values that move.
    settings.cutoffs = settings.r2s = settings.drives = nullptr;

    if (cutoffRamp.isMoving())
    {
        cutoffRamp.fill (movingCutoffs, position, chunkSize);
        settings.cutoffs = movingCutoffs;
    }

    if (resonanceRamp.isMoving())
    {
        resonanceRamp.fill (movingR2s, position, chunkSize);

        // The array holds resonances until this loop inverts them in place: 2 becomes 0.5. The
        // division is done in double and then rounded, exactly as for the still value, so both
        // paths agree.
        for (auto& r2 : movingR2s)
            r2 = (float) (1.0 / r2);

        settings.r2s = movingR2s;
    }

    if (dirtRamp.isMoving())
    {
        dirtRamp.fill (movingDrives, position, chunkSize);

        for (auto& drive : movingDrives)
            drive = VoiceFilterStage::drive (drive);

        settings.drives = movingDrives;
    }
}

void SuperSawVoice::seedDetuneRandom (juce::int64 seed) noexcept
{
    requestedSeed.store (seed);
    // The release store pairs with the acquire exchange in applyPendingChanges: a thread that sees
    // the flag also sees the seed stored before it.
    seedRequested.store (true, std::memory_order_release);
}

void SuperSawVoice::applyPendingChanges()
{
    // Comes before the table update, so that a respace pending at the same time already draws from
    // the new seed.
    if (seedRequested.exchange (false, std::memory_order_acquire))
    {
        seededRandom.setSeed (requestedSeed.load());
        useSeededRandom = true;
    }

    // The exchange takes all waiting flags at once, and a report that arrives afterwards raises
    // its flag again for the next call. With both flags set the value is 3, and the respace bit
    // decides: phases and detunes are renewed.
    if (const auto update = pendingTableUpdate.exchange (0); update != 0)
    {
        unisonVoices = reportedUnisonVoices.load();
        spread = reportedSpread.load();
        updateOscillators (noteFrequency, spread, (update & respace) != 0);
    }

    ampEnvelope.applyPendingWhileIdle();
    filterEnvelope.applyPendingWhileIdle();
}

float SuperSawVoice::noteToFrequency (int midiNoteNumber, int pitchWheelPosition) const
{
    // The factor is 1/8192, so a wheel at 8192 gives 0, at 0 gives -1, and at 16383 just under 1.
    // With a range of 2 semitones, note 69 and the wheel at 0 give 440 * 2^(-2/12), about 392 Hz.
    const auto bend = (float) (pitchWheelPosition * 0.0001220703125 - 1.0);
    const auto semitones = bend * (float) pitchBendRange.load();
    const auto factor = std::pow (2.0, (double) semitones / 12.0);
    return (float) (juce::MidiMessage::getMidiNoteInHertz (midiNoteNumber, 440.0) * factor);
}

void SuperSawVoice::updateOscillators (float frequency, float spreadAmount, bool resetPhases)
{
    noteFrequency = frequency;

    juce::Random freshRandom;
    // The seeded generator is a member and carries on its sequence from note to note; the fresh
    // one is new on each call. Draws are taken only when the phases are reset.
    auto& random = useSeededRandom ? seededRandom : freshRandom;

    const auto n = unisonVoices;
    const auto sampleRate = getSampleRate();

    for (int i = 0; i < n; ++i)
    {
        auto& osc = oscillators[(size_t) i];
        const auto fi = (float) i;

        if (resetPhases)
        {
            // Spreads the starting phases evenly over one period: four oscillators start at 0, a
            // quarter, a half and three quarters of twoPi.
            osc.phase = (fi / (float) n) * twoPi;
            osc.detune = random.nextFloat();
        }

        // A freshly spaced phase has no lead yet, so counting from 0 gives it the whole lead; a
        // sounding oscillator gets just the difference.
        const auto previousIncrement = resetPhases ? 0.0f : osc.increment;
        // The detune lies in [0, 1), so the factor runs from 1 - spread/2 to just under 1 +
        // spread/2: a spread of 0.03 at 440 Hz covers about 433.4 to 446.6 Hz. Regrouping the
        // terms could change the rounding, and with it the phases over time.
        osc.frequency = ((spreadAmount * osc.detune + 1.0f) - spreadAmount * 0.5f) * frequency;
        // Runs evenly from -1 to 1 across the bank; four oscillators sit at -1, -1/3, 1/3 and 1.
        osc.pan = (fi / (float) (n - 1)) * 2.0f - 1.0f;
        osc.increment = (float) (osc.frequency / sampleRate) * twoPi;

        // Smooth oscillators lead by OversampledClipper::leadSamples increments: a new
        // increment moves the phase by the change of lead.
        if (correctionWeight != 0.0f)
            osc.phase = OversampledClipper::movePhase (osc.phase, OversampledClipper::leadSamples * correctionWeight
                                                                      * (osc.increment - previousIncrement));
    }

    copyTableToLanes();
}

void SuperSawVoice::copyTableToLanes() noexcept
{
    // The table's phases are current: every render call writes the lanes' phases back.
    const auto n = unisonVoices;

    // Goes through the whole lane array, not just the first n, so lanes freed by a smaller unison
    // count stand still at phase 0.
    for (int i = 0; i < maxUnisonVoices; ++i)
    {
        const auto inUse = i < n;
        lanes.phase[i] = inUse ? oscillators[(size_t) i].phase : 0.0f;
        lanes.increment[i] = inUse ? oscillators[(size_t) i].increment : 0.0f;
    }

    // The smooth rates are derived from the increments, so they must be refreshed after each
    // change to those. The gains are merely marked stale and computed when a sounding voice
    // renders, which saves work when several updates come in between.
    SuperSawKernel::updateSmoothRates (lanes);
    laneGainsStale = true;
}

void SuperSawVoice::updateLaneGains() noexcept
{
    const auto n = unisonVoices;
    // The gain falls as the bank grows: 32 oscillators give 3 / 6 = 0.5.
    const auto unisonGain = 3.0f / std::sqrt ((float) n + 4.0f);

    for (int i = 0; i < maxUnisonVoices; ++i)
    {
        // Maps the pan from -1..1 to a weight of 0..1, and the two sides share the gain linearly:
        // a pan of -1 goes wholly left and 0 splits it in half. Lanes beyond n may hold an old
        // pan, but their gain is 0.
        const auto w = (oscillators[(size_t) i].pan + 1.0f) * 0.5f;
        lanes.gainLeft[i] = i < n ? unisonGain * (1.0f - w) : 0.0f;
        lanes.gainRight[i] = i < n ? unisonGain * w : 0.0f;
    }

    laneGainsStale = false;
}

// Steps the member first and then writes it, so from 0 towards 1 the first sample gets 1/64 and
// the 64th gets 1. The member keeps its place, so a crossing cut off by the end of a block
// continues in the next.
void SuperSawVoice::fillCorrectionWeights (float target, int numSamples) noexcept
{
    // Steps of 1/64 are exact in binary, so the weight lands on its target exactly.
    const auto stepPerSample = (target > correctionWeight ? 1.0f : -1.0f) / (float) oscillatorCrossfadeSamples;

    for (int k = 0; k < numSamples; ++k)
    {
        if (correctionWeight != target)
            correctionWeight = juce::jlimit (0.0f, 1.0f, correctionWeight + stepPerSample);

        correctionWeights[k] = correctionWeight;
    }
}

void SuperSawVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition)
{
    const auto sampleRate = getSampleRate();

    ampEnvelope.reset();
    filterEnvelope.reset();
    ampEnvelope.setSampleRate (sampleRate);
    filterEnvelope.setSampleRate (sampleRate);

    // The note starts from the latest values: a pending table update is superseded.
    applyPendingChanges();
    unisonVoices = reportedUnisonVoices.load();
    spread = reportedSpread.load();

    // A note starts from silence: it takes the oscillator choice at once (and smooth
    // oscillators their lead).
    correctionWeight = oscillatorChoice.get() == OscillatorKind::smooth ? 1.0f : 0.0f;

    noteNumber = midiNoteNumber;
    // Must follow the lines that set the unison count, the spread and the correction weight, since
    // updateOscillators reads all three members or arguments from them. Passing true gives new
    // phases and new detunes.
    updateOscillators (noteToFrequency (midiNoteNumber, currentPitchWheelPosition), spread, true);
    prepareFilter (sampleRate);
    // Maps a velocity of 0 to 1 onto a gain of 0.02 to 0.06, so the softest note still sounds.
    velocityGain = velocity * 0.04f + 0.02f;

    ampEnvelope.noteOn();
    filterEnvelope.noteOn();
}

void SuperSawVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        // The note is not cleared here: renderNextBlock goes on playing the release and frees the
        // voice once the amplitude envelope is idle.
        ampEnvelope.noteOff();
        filterEnvelope.noteOff();
        return;
    }

    velocityGain = 0.0f;
    ampEnvelope.reset();
    filterEnvelope.reset();
    clearCurrentNote();
}

void SuperSawVoice::pitchWheelMoved (int newPitchWheelValue)
{
    applyPendingChanges();
    // Keeps phases and detunes, so the bend makes no jump. It runs after the pending changes so
    // that a new spread or bank size is already in place when the frequencies are computed.
    updateOscillators (noteToFrequency (noteNumber, newPitchWheelValue), spread, false);
}

void SuperSawVoice::advanceWhileFree (int numSamples) noexcept
{
    // The amplitude envelope is idle and stays idle; only a filter envelope still in
    // its release moves on.
    for (int done = 0; done < numSamples && filterEnvelope.isActive(); done += SuperSawKernel::chunkSize)
        filterEnvelope.getNextLevels (filterLevels, std::min (SuperSawKernel::chunkSize, numSamples - done));
}

void SuperSawVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    using namespace SuperSawKernel;

    // Stands before the early returns, so pending changes are taken over even by a call that
    // renders nothing.
    applyPendingChanges();

    if (! ampEnvelope.isActive())
        clearCurrentNote();

    // Read once per call: a change of choice takes effect at the next block.
    const auto correctionTarget = oscillatorChoice.get() == OscillatorKind::smooth ? 1.0f : 0.0f;

    // Returns before the envelopes move, so a call without two channels leaves a sounding note
    // where it was.
    if (outputBuffer.getNumChannels() < 2 || numSamples <= 0)
        return;

    if (! ampEnvelope.isActive())
    {
        // Nothing is audible now, so the weight can jump without a crossing.
        correctionWeight = correctionTarget;
        advanceWhileFree (numSamples);
        return;
    }

    if (laneGainsStale)
        updateLaneGains();

    // Without the processor's blocks, the newest values at once.
    if (! cutoffRamp.covers (startSample))
        cutoffRamp.jumpTo (cutoff.load (std::memory_order_relaxed));

    if (! resonanceRamp.covers (startSample))
        resonanceRamp.jumpTo (resonance.load (std::memory_order_relaxed));

    if (! dirtRamp.covers (startSample))
        dirtRamp.jumpTo (dirt.load (std::memory_order_relaxed));

    ChunkSettings settings;
    settings.numOscillators = unisonVoices;
    settings.shape = shape.load (std::memory_order_relaxed);
    // The amount scales to octaves: 0.5 gives a sweep of 2 octaves, and a negative amount sweeps
    // downwards.
    settings.sweepOctaves = filterEnvAmount.load (std::memory_order_relaxed) * 4.0f;
    settings.cutoffIsSwept = settings.sweepOctaves != 0.0f;
    settings.cutoffLimitHz = cutoffLimitHz;
    settings.sampleRate = filterSampleRate;
    settings.velocityGain = velocityGain;
    settings.cutoffHz = cutoffRamp.getTarget();
    settings.r2 = (float) (1.0 / resonanceRamp.getTarget());
    settings.drive = VoiceFilterStage::drive (dirtRamp.getTarget());

    // With no sweep, 2^0 is exactly 1 and the cutoff is the same on every sample: its
    // coefficients are the framework filter's own.
    if (! settings.cutoffIsSwept)
        fixedCoefficients (std::min (settings.cutoffHz, cutoffLimitHz), filterSampleRate, settings.r2,
                           settings.g, settings.h);

    const auto moving = cutoffRamp.isMoving() || resonanceRamp.isMoving() || dirtRamp.isMoving();
    const auto render = kernel.load (std::memory_order_relaxed);
    auto* left = outputBuffer.getWritePointer (0, startSample);
    auto* right = outputBuffer.getWritePointer (1, startSample);

    for (int done = 0; done < numSamples;)
    {
        auto count = std::min (chunkSize, numSamples - done);
        const auto crossing = correctionWeight != correctionTarget;

        // A crossing's call ends where the weight arrives, and its phases step by the
        // increments times OversampledClipper::crossingStep, so that smooth oscillators
        // take on or give up their lead as the weight moves.
        if (crossing)
            count = std::min (count, (int) std::lround (std::abs (correctionTarget - correctionWeight)
                                                        * (float) oscillatorCrossfadeSamples));

        // The count must be final before this, because both envelopes move on by exactly the
        // number of samples rendered.
        ampEnvelope.getNextLevels (ampLevels, count);
        filterEnvelope.getNextLevels (filterLevels, count);

        alignas (64) float increments[maxOscillators];

        if (! crossing)
        {
            settings.smooth = correctionTarget == 1.0f;
            // The settings outlive the chunk, so the pointer set by an earlier crossing has to be
            // cleared when the voice is steady again.
            settings.correctionWeight = nullptr;
        }
        else
        {
            // Reads the direction before fillCorrectionWeights moves correctionWeight, which may
            // already equal the target afterwards.
            const auto scale = OversampledClipper::crossingStep (correctionTarget > correctionWeight);
            std::copy (lanes.increment, lanes.increment + maxOscillators, increments);

            for (int i = 0; i < maxOscillators; ++i)
                lanes.increment[i] = increments[i] * scale;

            updateSmoothRates (lanes);
            fillCorrectionWeights (correctionTarget, count);
            settings.correctionWeight = correctionWeights;
        }

        // The ramps count from the start of the host's buffer, while left and right already begin
        // at startSample, hence the different offsets.
        if (moving)
            fillMovingValues (settings, startSample + done);

        render (lanes, filterMemory, settings, ampLevels, filterLevels, left + done, right + done, count);
        done += count;

        if (crossing)
        {
            // The saved increments are copied back rather than divided by the scale, which could
            // leave rounding errors in the pitch.
            std::copy (increments, increments + maxOscillators, lanes.increment);
            updateSmoothRates (lanes);
        }
    }

    // Later table updates start from these phases; without the copy, a wheel move or a spread
    // change would throw the oscillators back to where they stood before this call.
    for (int i = 0; i < unisonVoices; ++i)
        oscillators[(size_t) i].phase = lanes.phase[i];

    // Frees the voice in the same call in which its release ended, so it can take a new note
    // without waiting for another block.
    if (! ampEnvelope.isActive())
        clearCurrentNote();
}
