/*
 * Lets a test play one voice of a complete processor directly, past the synthesiser's note
 * handling, while settings still travel through the parameter store. Envelope values count from
 * the next note, so makeSteady belongs before start; render then continues the note from call to
 * call.
 */
#pragma once

#include "processor/GloamAudioProcessor.h"
#include "voice/SuperSawVoice.h"

#include <gtest/gtest.h>

/** A processor whose parameter store feeds one of its voices, played directly. */
class VoiceFixture : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 44100.0;

    VoiceFixture()
    {
        voice = dynamic_cast<SuperSawVoice*> (processor.synth.getVoice (0));
        voice->setCurrentPlaybackSampleRate (sampleRate);
    }

    void set (const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** A plain, steady tone: no detune, instant envelopes at full level. */
    void makeSteady()
    {
        set ("Spread", 0.0f);
        set ("Amplitude.Attack", 0.0f);
        set ("Amplitude.Decay", 0.0f);
        set ("Amplitude.Sustain", 1.0f);
    }

    void start (int note, float velocity = 1.0f, int pitchWheel = 8192)
    {
        voice->startNote (note, velocity, nullptr, pitchWheel);
    }

    juce::AudioBuffer<float> render (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        /* A voice adds to what the buffer holds, so it must start from silence. */
        buffer.clear();
        voice->renderNextBlock (buffer, 0, numSamples);
        return buffer;
    }

    /* Owns the voice that the pointer below refers to. */
    GloamAudioProcessor processor;
    SuperSawVoice* voice = nullptr;
};
