#pragma once

#include "ToolRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

/** A test that runs gloam2-render as a user runs it, in a directory of its own (ctest
    runs tests in parallel processes): inputs/ for what the test writes, outputs/ for
    what the program writes. */
class RenderToolTest : public ::testing::Test
{
public:
    /** A file of tests/render/fixtures. */
    static juce::File fixture (const juce::String& name);

protected:
    void SetUp() override;
    void TearDown() override;

    /** Runs gloam2-render with arguments; "-o NAME" and "--output-dir NAME" are resolved
        inside outputs/ unless NAME is absolute. */
    ToolResult render (juce::StringArray arguments, int timeoutMs = 120000, const ToolLimits& limits = {});

    /** Files and directories now in outputs/. */
    int numberOfOutputs() const;

    juce::File root, outputs, inputs;
};

/** Settings under which every note of the test song stands apart in the audio: no
    unison detune, no attack, a release of 5 ms, every effect off, float samples, a
    seed and a short tail. */
juce::StringArray separateNotesSettings();

/** Writes a type 1 MIDI file of one track per name, each named so (an empty name: no
    name event) and holding a short note of its own. */
void writeSongWithTracks (const juce::File& file, const juce::StringArray& trackNames);

/** Every entry of directory whose name holds text, by its bytes (names need not be UTF-8). */
std::vector<std::string> entriesContaining (const juce::File& directory, const std::string& text);

/** A note of a MIDI file as the framework's own reader sees it: a reference that does
    not share the renderer's reader. Tracks count from 1. */
struct ReferenceNote
{
    int track, channel, key;
    double onSeconds, offSeconds;
};

std::vector<ReferenceNote> referenceNotes (const juce::File& midiFile);

/** The distinct onset times (seconds) of the notes that pass chosen, sorted. */
std::vector<double> onsetTimes (const std::vector<ReferenceNote>& notes, const std::function<bool (const ReferenceNote&)>& chosen);

/** Onsets heard in audio (seconds): where the level rises above threshold after at
    least 20 ms below it. */
std::vector<double> heardOnsets (const juce::AudioBuffer<float>& audio, double sampleRate, float threshold = 1.0e-4f);

/** Fails the test unless heard and expected have the same length and agree to within
    toleranceSeconds, one by one. */
void expectSameTimes (const std::vector<double>& heard, const std::vector<double>& expected, double toleranceSeconds = 0.002);

/** The period (in samples) at which the samples in [start, end) of channel 0 best repeat,
    between minimumLag and maximumLag. */
int strongestPeriod (const juce::AudioBuffer<float>& audio, int start, int end, int minimumLag, int maximumLag);
