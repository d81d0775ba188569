/*
 * Runs an external render tool in a scratch directory and supplies the helpers that judge its
 * result. The fixture creates fresh input and output directories for a test, points relative
 * output paths into the latter and deletes both afterwards. For timing checks there are two routes
 * to a list of onsets in seconds: referenceNotes and onsetTimes read them from a MIDI file,
 * heardOnsets finds them in rendered audio, and expectSameTimes compares the two. Pitch can be
 * checked separately through strongestPeriod, which works in samples.
 */
#include "RenderToolTest.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

void RenderToolTest::SetUp()
{
    // The random part of the name keeps tests running at the same time from deleting each other's
    // files in TearDown.
    root = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("gloam2-render-test-" + juce::Uuid().toString());
    outputs = root.getChildFile ("out");
    inputs = root.getChildFile ("in");
    ASSERT_TRUE (outputs.createDirectory());
    ASSERT_TRUE (inputs.createDirectory());
}

void RenderToolTest::TearDown()
{
    root.deleteRecursively();
}

ToolResult RenderToolTest::render (juce::StringArray arguments, int timeoutMs, const ToolLimits& limits)
{
    // Stopping one short of the end leaves a trailing flag without a value untouched. With "-o"
    // "a.wav" the value becomes a.wav inside outputs, while an absolute path passes through
    // unchanged.
    for (int i = 0; i + 1 < arguments.size(); ++i)
        if ((arguments[i] == "-o" || arguments[i] == "--output-dir") && ! juce::File::isAbsolutePath (arguments[i + 1]))
            arguments.set (i + 1, outputs.getChildFile (arguments[i + 1]).getFullPathName());

    arguments.insert (0, GLOAM_RENDER_EXECUTABLE);
    return runTool (arguments, {}, timeoutMs, limits);
}

int RenderToolTest::numberOfOutputs() const
{
    // Not recursive: a directory counts as one entry, whatever it holds.
    return outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

juce::File RenderToolTest::fixture (const juce::String& name)
{
    return juce::File (GLOAM_RENDER_FIXTURES).getChildFile (name);
}

juce::StringArray separateNotesSettings()
{
    // heardOnsets separates two notes only if at least 20 ms of quiet lies between them, so a
    // setting that lets sound ring on would merge their onsets.
    return { "--set", "Spread=0", "--set", "Amplitude.Attack=0", "--set", "Amplitude.Release=0.005", "--set", "PhaserMix=0",
             "--set", "DelayMix=0", "--set", "Space=0", "--bits", "32f", "--seed", "1", "--tail", "0.1" };
}

void writeSongWithTracks (const juce::File& file, const juce::StringArray& trackNames)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);

    for (int t = 0; t < trackNames.size(); ++t)
    {
        juce::MidiMessageSequence track;

        // Meta event type 3 is the track name; an empty string yields a track with no name event
        // at all.
        if (trackNames[t].isNotEmpty())
            track.addEvent (juce::MidiMessage::textMetaEvent (3, trackNames[t]));

        // Each track holds one note, starting where the previous track's ends. Track index 2 plays
        // key 62 from tick 480 to 720, which is 0.5 s to 0.75 s at the MIDI default of 120 beats
        // per minute.
        track.addEvent (juce::MidiMessage::noteOn (1, 60 + t, (juce::uint8) 100).withTimeStamp (t * 240));
        track.addEvent (juce::MidiMessage::noteOff (1, 60 + t).withTimeStamp (t * 240 + 240));
        midi.addTrack (track);
    }

    // FileOutputStream appends to an existing file, so old content has to go first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    midi.writeTo (stream, 1);
}

std::vector<std::string> entriesContaining (const juce::File& directory, const std::string& text)
{
    std::vector<std::string> names;
    std::error_code error;

    // The error_code overloads don't throw, so a missing directory gives an empty list.
    for (std::filesystem::directory_iterator entry (directory.getFullPathName().toStdString(), error), end;
         ! error && entry != end; entry.increment (error))
        if (entry->path().filename().native().find (text) != std::string::npos)
            names.push_back (entry->path().filename().native());

    std::sort (names.begin(), names.end());
    return names;
}

std::vector<ReferenceNote> referenceNotes (const juce::File& midiFile)
{
    std::vector<ReferenceNote> notes;
    juce::FileInputStream stream (midiFile);
    juce::MidiFile file;

    if (stream.failedToOpen() || ! file.readFrom (stream))
        return notes;

    // Must come before the tracks are copied, as the note times are read from those copies.
    file.convertTimestampTicksToSeconds();

    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        // Pairing note-ons with note-offs modifies the sequence, and getTrack only gives const
        // access, hence the copy.
        juce::MidiMessageSequence track (*file.getTrack (t));
        track.updateMatchedPairs();

        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto& message = track.getEventPointer (i)->message;

            if (message.isNoteOn())
                notes.push_back ({ t + 1, message.getChannel(), message.getNoteNumber(), message.getTimeStamp(),
                                   track.getTimeOfMatchingKeyUp (i) });
        }
    }

    return notes;
}

std::vector<double> onsetTimes (const std::vector<ReferenceNote>& notes, const std::function<bool (const ReferenceNote&)>& chosen)
{
    std::vector<double> times;

    for (const auto& note : notes)
        if (chosen (note))
            times.push_back (note.onSeconds);

    std::sort (times.begin(), times.end());
    // unique merges neighbours only, so it relies on the sort above. Notes of a chord collapse
    // into one onset, as they would be heard.
    times.erase (std::unique (times.begin(), times.end(), [] (double a, double b) { return std::abs (a - b) < 1.0e-6; }),
                 times.end());
    return times;
}

std::vector<double> heardOnsets (const juce::AudioBuffer<float>& audio, double sampleRate, float threshold)
{
    std::vector<double> onsets;
    const auto quietNeeded = (int) (0.02 * sampleRate);
    // Starting with the quiet already fulfilled lets a sound at sample 0 count as an onset.
    auto quietFor = quietNeeded;

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        auto level = 0.0f;

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            level = juce::jmax (level, std::abs (audio.getSample (channel, i)));

        if (level <= threshold)
        {
            ++quietFor;
            continue;
        }

        // Brief dips, such as a waveform's zero crossings, don't start a new onset: at 48000 Hz,
        // 960 quiet samples in a row are needed.
        if (quietFor >= quietNeeded)
            onsets.push_back (i / sampleRate);

        quietFor = 0;
    }

    return onsets;
}

void expectSameTimes (const std::vector<double>& heard, const std::vector<double>& expected, double toleranceSeconds)
{
    const auto list = [] (const std::vector<double>& times)
    {
        juce::StringArray texts;

        for (const auto time : times)
            texts.add (juce::String (time, 4));

        return texts.joinIntoString (" ");
    };

    // The fatal check leaves this function on a size mismatch, which keeps the indexing below in
    // range.
    ASSERT_EQ (heard.size(), expected.size()) << "heard:    " << list (heard) << "\nexpected: " << list (expected);

    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_NEAR (heard[i], expected[i], toleranceSeconds) << "onset " << i << "\nheard:    " << list (heard)
                                                              << "\nexpected: " << list (expected);
}

// Autocorrelation over channel 0 in [start, end): returns the lag, in samples, at which the signal
// best matches itself. A period of 100 samples at 44100 Hz means 441 Hz.
int strongestPeriod (const juce::AudioBuffer<float>& audio, int start, int end, int minimumLag, int maximumLag)
{
    const auto* samples = audio.getReadPointer (0);
    auto bestLag = minimumLag;
    auto best = -1.0;

    for (int lag = minimumLag; lag <= maximumLag; ++lag)
    {
        double product = 0.0, energy = 0.0;

        for (int i = start; i + lag < end; ++i)
        {
            product += (double) samples[i] * samples[i + lag];
            energy += (double) samples[i + lag] * samples[i + lag];
        }

        // Dividing by the root of the shifted part's energy stops a lag from winning merely
        // because it reaches louder samples. Silence scores 0 at every lag, so minimumLag is
        // returned.
        const auto score = energy > 0.0 ? product / std::sqrt (energy) : 0.0;

        // The strict comparison keeps the shortest lag on a tie.
        if (score > best)
        {
            best = score;
            bestLag = lag;
        }
    }

    return bestLag;
}
