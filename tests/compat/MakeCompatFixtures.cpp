// Writes the compatibility fixtures that the compatibility tests read:
//
//   gloam2-make-compat-fixtures states DIRECTORY
//       For a release: the saved state of each factory preset and of one state with
//       every parameter moved, as the built VST3 gives them to a DAW; values.txt with
//       the 24 values this build restores from each in-process, and values-vst3.txt with
//       the values its VST3 saves after a DAW reloads each. DIRECTORY must not exist
//       yet: a released version's states are never rewritten.
//
//   gloam2-make-compat-fixtures fingerprints FILE
//       The sound fingerprint of each factory preset and of every released
//       "every-parameter-moved" state, rendered by this build with SSE2. Run it only when
//       the sound changes on purpose, and give the reason in the same commit.

#include "HostedPlugin.h"
#include "ReleasedStates.h"
#include "SoundFingerprint.h"

#include "processor/GloamAudioProcessor.h"

#include <iostream>

namespace
{
    const juce::File fixtureDirectory (GLOAM_COMPAT_FIXTURES);

    int writeStates (const juce::File& directory)
    {
        if (directory.exists())
        {
            std::cerr << directory.getFullPathName() << " exists: a release's saved states are never rewritten\n";
            return 1;
        }

        if (! directory.createDirectory())
        {
            std::cerr << "cannot create " << directory.getFullPathName() << "\n";
            return 1;
        }

        const auto names = ReleasedStates::caseNames ((int) GloamAudioProcessor().presets.size());
        std::vector<ReleasedStates::Values> values, hostedValues;

        for (const auto& name : names)
        {
            GloamAudioProcessor source;
            ReleasedStates::apply (source, name);
            juce::MemoryBlock processorState;
            source.getStateInformation (processorState);

            // What a DAW keeps: the hosted module's component state after the restore.
            auto hosted = HostedPlugin::load();

            if (hosted == nullptr)
                return 1;

            HostedPlugin::setComponentState (*hosted, processorState);
            HostedPlugin::render (*hosted, {}, 512);
            const auto daw = HostedPlugin::componentState (*hosted);

            if (! directory.getChildFile (name + ".vst3state").replaceWithData (daw.getData(), daw.getSize()))
                return 1;

            GloamAudioProcessor restored;
            restored.setStateInformation (daw.getData(), (int) daw.getSize());
            values.push_back (ReleasedStates::valuesOf (restored));

            // A DAW reloading the project: a new instance given the bytes, one block, and
            // the values it then saves.
            auto reloaded = HostedPlugin::load();

            if (reloaded == nullptr)
                return 1;

            HostedPlugin::setComponentState (*reloaded, daw);
            HostedPlugin::render (*reloaded, {}, 512);
            hostedValues.push_back (ReleasedStates::valuesInSavedState (HostedPlugin::componentState (*reloaded)));
        }

        const juce::String version (GLOAM_VERSION_STRING);
        const auto table = "# The 24 values that Gloam2 " + version
                           + " restores in-process from each saved state in this directory.\n"
                           + ReleasedStates::valuesTable (names, values);
        // The VST3 path converts each value to the host's normalised form and back, which
        // may move a value by a unit in the last place; this table holds what it gave.
        const auto hostedTable = "# The 24 values that Gloam2 " + version
                                 + "'s VST3 saves after a DAW reloads each state in this directory.\n"
                                 + ReleasedStates::valuesTable (names, hostedValues);
        return directory.getChildFile ("values.txt").replaceWithText (table)
                       && directory.getChildFile ("values-vst3.txt").replaceWithText (hostedTable)
                   ? 0
                   : 1;
    }

    int writeFingerprints (const juce::File& file)
    {
        juce::String text;
        text << "# Sound fingerprints: the RMS level of each 50 ms of a seeded 1.5 s render at "
             << (int) SoundFingerprint::sampleRate << " Hz, per channel,\n"
             << "# in dBFS to 0.01 dB (\"silent\" below " << (int) SoundFingerprint::silenceFloorDb << " dBFS).\n"
             << "# Written by gloam2-make-compat-fixtures from the build of Gloam2 " << GLOAM_VERSION_STRING << ".\n";

        const auto presetCount = (int) GloamAudioProcessor().presets.size();

        for (int k = 1; k <= presetCount; ++k)
        {
            GloamAudioProcessor processor;
            processor.setCurrentProgram (k);
            text << "# preset " << k << ": " << processor.presets[(size_t) k - 1].name << "\n"
                 << SoundFingerprint::toText ("preset-" + juce::String (k),
                                              SoundFingerprint::measure (processor, SuperSawVoice::InstructionSet::sse2));
        }

        for (const auto& release : ReleasedStates::releaseDirectories (fixtureDirectory))
        {
            juce::MemoryBlock bytes;

            if (! release.getChildFile ("every-parameter-moved.vst3state").loadFileAsData (bytes))
                continue;

            GloamAudioProcessor processor;
            processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
            text << "# the saved state " << release.getFileName() << "/every-parameter-moved\n"
                 << SoundFingerprint::toText (release.getFileName() + "/every-parameter-moved",
                                              SoundFingerprint::measure (processor, SuperSawVoice::InstructionSet::sse2));
        }

        return file.replaceWithText (text) ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::String mode = argc == 3 ? argv[1] : "";
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (argc == 3 ? argv[2] : "");

    if (mode == "states")
        return writeStates (target);

    if (mode == "fingerprints")
        return writeFingerprints (target);

    std::cerr << "usage: gloam2-make-compat-fixtures states DIRECTORY | fingerprints FILE\n";
    return 2;
}
