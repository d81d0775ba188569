// gloam2-render and user presets: --save-preset writes one (into the presets folder,
// by bank, or to a file) and renders nothing without a MIDI file; --list-presets lists
// them with bank and file, naming bad files on standard error; --preset renders one by
// name, BANK/NAME or path to the very bytes of the same settings given as options; and
// what will not do (names, files, the folder, the disk) ends in one line and no file.

#include "RenderToolTest.h"

#include "processor/PresetLibrary.h"

#include <gtest/gtest.h>

namespace
{
    class RenderPresetTest : public RenderToolTest
    {
    protected:
        void SetUp() override
        {
            RenderToolTest::SetUp();
            dataHome = root.getChildFile ("data");
            folder = dataHome.getChildFile ("Gloam2/Presets");
        }

        /** Runs gloam2-render in outputs/ with the test's own presets folder. */
        ToolResult run (juce::StringArray arguments, const ToolLimits& limits = {})
        {
            for (int i = 0; i + 1 < arguments.size(); ++i)
                if (arguments[i] == "-o" && ! juce::File::isAbsolutePath (arguments[i + 1]))
                    arguments.set (i + 1, outputs.getChildFile (arguments[i + 1]).getFullPathName());

            arguments.insert (0, GLOAM_RENDER_EXECUTABLE);
            juce::StringPairArray environment;
            environment.set ("XDG_DATA_HOME", dataHome.getFullPathName());
            return runTool (arguments, environment, 120000, limits);
        }

        juce::String bytesOf (const juce::String& name)
        {
            juce::MemoryBlock block;
            outputs.getChildFile (name).loadFileAsData (block);
            return block.toBase64Encoding();
        }

        juce::File dataHome, folder;
    };

    TEST_F (RenderPresetTest, SavedListedAndRenderedByNameGivesTheBytesOfTheSameOptions)
    {
        const juce::StringArray sound { "--preset", "4", "--set", "Cutoff=300", "--set", "Space=0.4", "--oscillators", "smooth" };
        auto saving = sound;
        saving.addArray ({ "--save-preset", "Bass/Deep one" });
        const auto saved = run (saving);
        ASSERT_EQ (saved.exitCode, 0) << saved.output;
        const auto file = folder.getChildFile ("Bass/Deep one.gloam2preset");
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_TRUE (saved.output.contains (file.getFullPathName())) << saved.output;
        EXPECT_EQ (numberOfOutputs(), 0) << "without a MIDI file nothing is rendered";

        // To a file of its own, and at the folder's top.
        const auto elsewhere = inputs.getChildFile ("shared.gloam2preset");
        auto toFile = sound;
        toFile.addArray ({ "--save-preset", elsewhere.getFullPathName() });
        ASSERT_EQ (run (toFile).exitCode, 0);
        ASSERT_EQ (run ({ "--preset", "2", "--save-preset", "Top" }).exitCode, 0);
        EXPECT_TRUE (PresetLibrary::read (elsewhere).preset.has_value());

        const auto listed = run ({ "--list-presets" });
        ASSERT_EQ (listed.exitCode, 0) << listed.output;
        EXPECT_TRUE (listed.output.contains ("  1  cold winter pad\n")) << listed.output;
        const auto lines = juce::StringArray::fromLines (listed.output);
        const auto lineOf = [&] (const juce::String& name)
        {
            for (const auto& line : lines)
                if (line.contains ("  " + name + "  "))
                    return line;

            return juce::String();
        };

        EXPECT_TRUE (lineOf ("Deep one").trim().startsWith ("Bass ")) << listed.output;
        EXPECT_TRUE (lineOf ("Deep one").endsWith (file.getFullPathName())) << listed.output;
        EXPECT_TRUE (lineOf ("Top").trim().startsWith ("- ")) << listed.output;

        // By BANK/NAME or name (whatever the case) or path: the bytes of the options themselves.
        const juce::StringArray render { GLOAM_RENDER_FIXTURES "/phrase-type1.mid", "--tail", "0.3", "--seed", "5" };
        auto byOptions = render;
        byOptions.addArray (sound);
        byOptions.addArray ({ "-o", "options.wav" });
        ASSERT_EQ (run (byOptions).exitCode, 0);

        for (const auto& [what, preset] : { std::pair { "bank and name", juce::String ("bass/DEEP ONE") },
                                            std::pair { "name alone", juce::String ("deep one") },
                                            std::pair { "file", elsewhere.getFullPathName() } })
        {
            SCOPED_TRACE (what);
            auto byPreset = render;
            byPreset.addArray ({ "--preset", preset, "-o", "preset.wav" });
            const auto result = run (byPreset);
            ASSERT_EQ (result.exitCode, 0) << result.output;
            EXPECT_EQ (bytesOf ("preset.wav"), bytesOf ("options.wav"));
        }

        // With a MIDI file it saves and renders; a preset it would replace it refuses.
        auto saveAndRender = render;
        saveAndRender.addArray ({ "--preset", "Top", "--save-preset", "Second", "-o", "second.wav" });
        ASSERT_EQ (run (saveAndRender).exitCode, 0);
        EXPECT_TRUE (folder.getChildFile ("Second.gloam2preset").existsAsFile());
        EXPECT_TRUE (outputs.getChildFile ("second.wav").existsAsFile());

        const auto before = file.loadFileAsString();
        const auto again = run ({ "--preset", "1", "--save-preset", "Bass/Deep one" });
        EXPECT_EQ (again.exitCode, 1);
        EXPECT_TRUE (again.output.contains ("replaces no preset")) << again.output;
        EXPECT_EQ (file.loadFileAsString(), before);
    }

    // Each mistake: exit 1, one line on standard error that says what, and no file left.
    TEST_F (RenderPresetTest, WhatWillNotDoEndsInOneLineAndNoFile)
    {
        ASSERT_TRUE (folder.createDirectory());
        const auto broken = folder.getChildFile ("Broken.gloam2preset");
        ASSERT_TRUE (broken.replaceWithText ("<gloam2preset version=\"1\"><state>"));
        ASSERT_TRUE (folder.getChildFile ("A/Same.gloam2preset").create());
        ASSERT_EQ (run ({ "--preset", "1", "--save-preset", "A/Twice" }).exitCode, 0);
        ASSERT_EQ (run ({ "--preset", "1", "--save-preset", "B/Twice" }).exitCode, 0);
        const auto notAPreset = inputs.getChildFile ("song.gloam2preset");
        ASSERT_TRUE (notAPreset.replaceWithText ("MThd"));

        struct Case
        {
            const char* what;
            juce::StringArray arguments;
            const char* message;
        };

        const std::vector<Case> cases {
            { "a broken preset", { "--preset", "broken" }, "cannot be loaded: " },
            { "a file of another kind", { "--preset", notAPreset.getFullPathName() }, "cannot be loaded" },
            { "a missing file", { "--preset", inputs.getChildFile ("none.gloam2preset").getFullPathName() }, "No such file" },
            { "a name in two banks", { "--preset", "twice" }, "several banks: A/Twice, B/Twice" },
            { "a name with a slash too many", { "--save-preset", "a/b/c" }, "NAME, BANK/NAME or FILE" },
            { "a name of dots", { "--save-preset", ".." }, "folder" },
            { "a reserved name", { "--save-preset", "Pads/NUL" }, "reserve" },
            { "a name of 300 characters", { "--save-preset", juce::String::repeatedString ("x", 300) }, "at most 120 characters" },
            { "a control character", { "--save-preset", "tab\there" }, "control characters" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto result = run (c.arguments);
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_EQ (juce::StringArray::fromLines (result.output.trim()).size(), 1) << result.output;
            EXPECT_TRUE (result.output.startsWith ("gloam2-render: ")) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << result.output;
            EXPECT_EQ (numberOfOutputs(), 0);
        }

        // An unknown name is told with the names there are (the user's too).
        const auto unknown = run ({ "--preset", "nothing like it" });
        EXPECT_EQ (unknown.exitCode, 1);
        EXPECT_TRUE (unknown.output.startsWith ("gloam2-render: unknown preset \"nothing like it\"; the presets are:\n"))
            << unknown.output;
        EXPECT_TRUE (unknown.output.contains ("\n     A/Twice\n")) << unknown.output;

        // The listing names the bad files on standard error and goes on.
        const auto listed = run ({ "--list-presets" });
        EXPECT_EQ (listed.exitCode, 0);
        EXPECT_TRUE (listed.output.contains ("gloam2-render: skipped " + broken.getFullPathName() + ": ")) << listed.output;
        EXPECT_TRUE (listed.output.contains ("Twice")) << listed.output;

        // The folder a file; the disk full (a file-size limit; a save is about 1.5 kB).
        const auto sound = juce::StringArray { "--preset", "3", "--save-preset", "Lost" };
        ToolLimits full;
        full.fileSizeBytes = 600;
        full.ignoreFileSizeSignal = true;
        const auto diskFull = run (sound, full);
        EXPECT_EQ (diskFull.exitCode, 1) << diskFull.output;
        EXPECT_TRUE (diskFull.output.contains ("File too large")) << diskFull.output;
        EXPECT_FALSE (folder.getChildFile ("Lost.gloam2preset").exists());
        EXPECT_TRUE (entriesContaining (folder, ".partial").empty()) << "a temporary was left";

        ASSERT_TRUE (folder.deleteRecursively());
        ASSERT_TRUE (folder.replaceWithText ("in the way"));
        const auto blocked = run (sound);
        EXPECT_EQ (blocked.exitCode, 1);
        EXPECT_TRUE (blocked.output.contains ("is a file, not a folder")) << blocked.output;
        EXPECT_EQ (folder.loadFileAsString(), "in the way");
    }
}
