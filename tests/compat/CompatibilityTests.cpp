// What released versions promise: saved states keep their values, presets keep their sound.
//
// Saved states: every state that a released version wrote (released-*/NAME.vst3state,
// the bytes a DAW keeps for the VST3) must restore to exactly the 24 values that the
// release itself restored: in-process (released-*/values.txt), and through the built
// VST3 as a DAW reloads a project (released-*/values-vst3.txt, the values the plug-in
// then saves; the host's normalised values may move one by a unit in the last place).
//
// Sound: each factory preset, and each release's "every-parameter-moved" state, renders a
// fixed seeded phrase whose RMS per 50 ms per channel, to 0.01 dB, is kept in
// sound-fingerprints.txt. The voice engine picks SSE2 or AVX2 (with FMA) at run time and
// the two agree only to about 1e-5 relative; an error even 60 dB below a window's level
// moves its RMS by less than 0.01 dB. So a figure may move by one step of its last
// digit (rounding can turn a tiny change into one step) and no more: a change of more
// than 0.01 dB anywhere fails. Both instruction sets are checked against the figures. A real change of sound (an effect dropped, a law changed) moves many
// figures by far more. Windows below -120 dBFS count as silent, so that the digits of
// noise in a tail decide nothing. To change the sound on purpose, rewrite the file with
// gloam2-make-compat-fixtures and give the reason in the same commit.

#include "ReleasedStates.h"
#include "SoundFingerprint.h"

#include "processor/GloamAudioProcessor.h"

#if GLOAM_HOSTED_CHECKS
 #include "HostedPlugin.h"
#endif

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    const juce::File fixtureDirectory (GLOAM_COMPAT_FIXTURES);

    struct SavedStateCase
    {
        juce::File file;
        ReleasedStates::Values inProcess, reloadedInTheVst3;

        friend void PrintTo (const SavedStateCase& c, std::ostream* os) { *os << c.file.getFullPathName(); }
    };

    ReleasedStates::Values columnOf (const juce::File& table, const juce::String& name)
    {
        auto columns = ReleasedStates::parseValuesTable (table.loadFileAsString());
        return columns[name];
    }

    std::vector<SavedStateCase> savedStateCases()
    {
        std::vector<SavedStateCase> cases;

        for (const auto& release : ReleasedStates::releaseDirectories (fixtureDirectory))
            for (const auto& file : release.findChildFiles (juce::File::findFiles, false, "*.vst3state"))
            {
                const auto name = file.getFileNameWithoutExtension();
                cases.push_back ({ file, columnOf (release.getChildFile ("values.txt"), name),
                                   columnOf (release.getChildFile ("values-vst3.txt"), name) });
            }

        std::sort (cases.begin(), cases.end(), [] (const auto& a, const auto& b) { return a.file < b.file; });
        return cases;
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    juce::String testName (const juce::File& file)
    {
        return (file.getParentDirectory().getFileName() + "_" + file.getFileNameWithoutExtension())
            .replaceCharacters (".-/", "___");
    }

    juce::String describe (const juce::StringArray& differences)
    {
        return differences.joinIntoString ("\n  ");
    }

    //==============================================================================
    TEST (ReleasedStates, EveryReleaseKeepsEachPresetAndTheMovedState)
    {
        const auto releases = ReleasedStates::releaseDirectories (fixtureDirectory);
        ASSERT_FALSE (releases.isEmpty()) << "no released-* directory in " << fixtureDirectory.getFullPathName();

        const auto expectedNames = ReleasedStates::caseNames (8);

        for (const auto& release : releases)
        {
            SCOPED_TRACE (release.getFileName());
            for (const auto* tableName : { "values.txt", "values-vst3.txt" })
            {
                const auto table = ReleasedStates::parseValuesTable (release.getChildFile (tableName).loadFileAsString());

                for (const auto& name : expectedNames)
                {
                    EXPECT_TRUE (release.getChildFile (name + ".vst3state").existsAsFile()) << name;
                    ASSERT_EQ (table.count (name), 1u) << name << " has no column in " << tableName;
                    EXPECT_EQ (table.at (name).size(), 24u) << name << " in " << tableName;
                }
            }
        }

        // The moved state really moves every parameter away from its default.
        GloamAudioProcessor fresh;
        const auto defaults = ReleasedStates::valuesOf (fresh);
        auto moved = ReleasedStates::parseValuesTable (
            releases.getFirst().getChildFile ("values.txt").loadFileAsString())["every-parameter-moved"];

        for (const auto& [id, value] : defaults)
            EXPECT_NE (moved[id], value) << id << " is at its default in the moved state";
    }

    class ReleasedState : public ::testing::TestWithParam<SavedStateCase>
    {
    };

    TEST_P (ReleasedState, RestoresInProcessToTheSameValues)
    {
        const auto& file = GetParam().file;
        const auto& expected = GetParam().inProcess;
        ASSERT_EQ (expected.size(), 24u) << "values.txt has no column for " << file.getFileName();

        // Restore over a processor whose values all differ from the state's where they can,
        // so that a restore that leaves a parameter alone shows.
        GloamAudioProcessor processor;
        ReleasedStates::apply (processor, "every-parameter-moved");
        const auto bytes = bytesOf (file);
        processor.setStateInformation (bytes.getData(), (int) bytes.getSize());

        const auto differences = ReleasedStates::differences (expected, ReleasedStates::valuesOf (processor));
        EXPECT_TRUE (differences.isEmpty()) << "  " << describe (differences);
    }

    // The plain sound's states stay the bytes the release wrote: each preset and the
    // moved state, saved in-process, are the processor's part of the release's file
    // (before the framework's trailer), also after the instance has played smooth
    // oscillators and gone back to plain.
    TEST_P (ReleasedState, APlainInstanceSavesTheBytesTheReleaseWrote)
    {
        const auto& file = GetParam().file;
        const auto released = bytesOf (file);

        for (const auto visitedSmooth : { false, true })
        {
            SCOPED_TRACE (visitedSmooth ? "after smooth oscillators" : "never smooth");
            GloamAudioProcessor processor;

            if (visitedSmooth)
                processor.oscillatorChoice.set (OscillatorKind::smooth);

            ReleasedStates::apply (processor, file.getFileNameWithoutExtension());
            processor.oscillatorChoice.set (OscillatorKind::plain);

            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            ASSERT_LE (saved.getSize(), released.getSize());
            EXPECT_EQ (std::memcmp (saved.getData(), released.getData(), saved.getSize()), 0);
        }
    }

   #if GLOAM_HOSTED_CHECKS
    TEST_P (ReleasedState, RestoresThroughTheVst3AsADawReloadsAProject)
    {
        const auto& file = GetParam().file;
        const auto& expected = GetParam().reloadedInTheVst3;
        ASSERT_EQ (expected.size(), 24u) << "values-vst3.txt has no column for " << file.getFileName();

        auto instance = HostedPlugin::load();
        ASSERT_NE (instance, nullptr);
        HostedPlugin::setComponentState (*instance, bytesOf (file));
        HostedPlugin::render (*instance, {}, 512);

        // What the plug-in then gives the DAW to save holds the same values.
        const auto resaved = ReleasedStates::valuesInSavedState (HostedPlugin::componentState (*instance));
        const auto differences = ReleasedStates::differences (expected, resaved);
        EXPECT_TRUE (differences.isEmpty()) << "  " << describe (differences);
    }
   #endif

    INSTANTIATE_TEST_SUITE_P (Compat, ReleasedState, ::testing::ValuesIn (savedStateCases()),
                              [] (const auto& info) { return testName (info.param.file).toStdString(); });

    //==============================================================================
    struct FingerprintCase
    {
        juce::String name;
        SuperSawVoice::InstructionSet instructionSet;

        friend void PrintTo (const FingerprintCase& c, std::ostream* os)
        {
            *os << c.name << (c.instructionSet == SuperSawVoice::InstructionSet::avx2 ? " with AVX2" : " with SSE2");
        }
    };

    std::map<juce::String, SoundFingerprint::Levels> recordedFingerprints()
    {
        return SoundFingerprint::parse (fixtureDirectory.getChildFile ("sound-fingerprints.txt").loadFileAsString());
    }

    std::vector<FingerprintCase> fingerprintCases()
    {
        std::vector<FingerprintCase> cases;

        for (const auto& [name, levels] : recordedFingerprints())
            for (const auto set : { SuperSawVoice::InstructionSet::sse2, SuperSawVoice::InstructionSet::avx2 })
                cases.push_back ({ name, set });

        return cases;
    }

    class SoundFingerprintOf : public ::testing::TestWithParam<FingerprintCase>
    {
    };

    TEST_P (SoundFingerprintOf, StaysWithinOneStepOfTheLastDigit)
    {
        const auto& [name, instructionSet] = GetParam();

        if (instructionSet == SuperSawVoice::InstructionSet::avx2 && ! SuperSawKernel::cpuHasAvx2Fma())
            GTEST_SKIP() << "this processor has no AVX2 with FMA; the SSE2 case covers it";

        GloamAudioProcessor processor;

        if (name.startsWith ("preset-"))
        {
            processor.setCurrentProgram (name.fromFirstOccurrenceOf ("-", false, false).getIntValue());
        }
        else
        {
            const auto bytes = bytesOf (fixtureDirectory.getChildFile (name + ".vst3state"));
            ASSERT_GT (bytes.getSize(), 0u) << name;
            processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
        }

        const auto levels = SoundFingerprint::measure (processor, instructionSet);
        const auto differences = SoundFingerprint::differences (recordedFingerprints()[name], levels);
        EXPECT_TRUE (differences.isEmpty()) << differences.size() << " figures moved:\n  " << describe (differences)
                                            << "\nnow:\n" << SoundFingerprint::toText (name, levels);
    }

    INSTANTIATE_TEST_SUITE_P (Compat, SoundFingerprintOf, ::testing::ValuesIn (fingerprintCases()),
                              [] (const auto& info)
                              {
                                  return (info.param.name.replaceCharacters (".-/", "___")
                                          + (info.param.instructionSet == SuperSawVoice::InstructionSet::avx2 ? "_Avx2"
                                                                                                              : "_Sse2"))
                                      .toStdString();
                              });

    TEST (SoundFingerprints, CoverEveryPresetAndEveryReleasedMovedState)
    {
        const auto recorded = recordedFingerprints();
        juce::StringArray expected;

        for (int k = 1; k <= (int) GloamAudioProcessor().presets.size(); ++k)
            expected.add ("preset-" + juce::String (k));

        for (const auto& release : ReleasedStates::releaseDirectories (fixtureDirectory))
            expected.add (release.getFileName() + "/every-parameter-moved");

        juce::StringArray found;

        for (const auto& [name, levels] : recorded)
        {
            found.add (name);
            ASSERT_EQ (levels.size(), 2u) << name;

            for (const auto& channel : levels)
                EXPECT_EQ ((int) channel.size(), SoundFingerprint::numWindows) << name;
        }

        expected.sort (true);
        found.sort (true);
        EXPECT_EQ (found.joinIntoString (", "), expected.joinIntoString (", "));
    }
}
