// User presets on disk (PresetLibrary): the file a preset is saved as and read back
// from, the folder's listing with its banks and bad files, the names a preset may
// have, and what saving does when the folder, the disk or another instance is in the
// way: a clear reason, never a half-written preset, never another file lost.

#include "processor/GloamAudioProcessor.h"
#include "processor/PresetLibrary.h"
#include "processor/SavedState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    class PresetLibraryTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("gloam2-preset-test-" + juce::Uuid().toString());
            ASSERT_TRUE (root.createDirectory());
            folder = root.getChildFile ("Presets");
        }

        void TearDown() override { root.deleteRecursively(); }

        /** The sound of processor as a preset named name. */
        static PresetData presetOf (GloamAudioProcessor& processor, const juce::String& name)
        {
            PresetData preset;
            preset.name = name;
            preset.state = processor.currentSoundForPreset();
            preset.oscillators = processor.oscillatorChoice.get();
            return preset;
        }

        /** A sound unlike the defaults: every parameter moved, smooth oscillators. */
        static void moveEverything (GloamAudioProcessor& processor, float by = 0.2f)
        {
            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? parameter->getDefaultValue() + by
                                                                                      : parameter->getDefaultValue() - by);

            processor.oscillatorChoice.set (OscillatorKind::smooth);
        }

        static std::vector<float> valuesOf (GloamAudioProcessor& processor)
        {
            std::vector<float> values;

            for (auto* parameter : processor.getParameters())
                values.push_back (parameter->getValue());

            return values;
        }

        /** Files of a directory whose names start with a dot: the temporaries of saves. */
        static int hiddenFilesIn (const juce::File& directory)
        {
            int count = 0;

            for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
                count += entry.getFile().getFileName().startsWithChar ('.') ? 1 : 0;

            return count;
        }

        juce::File root, folder;
    };

    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    TEST_F (PresetLibraryTest, ASavedPresetIsReadableXmlThatLoadsBackToTheSameSound)
    {
        GloamAudioProcessor source;
        moveEverything (source);
        auto preset = presetOf (source, utf8 ("Glass Ünïcode ☃"));
        preset.author = "Someone & <Co>";
        preset.category = "Pad";
        preset.comment = "Two lines,\nand a tab\there.";

        const PresetLibrary library (folder);
        const auto saved = library.save ("Pads", preset, PresetLibrary::IfExists::refuse);
        ASSERT_TRUE (saved.ok()) << saved.problem;
        EXPECT_EQ (saved.file, folder.getChildFile (utf8 ("Pads/Glass Ünïcode ☃.gloam2preset")));

        // A person can read it: a version, the name, the values as a saved state writes them.
        const auto text = saved.file.loadFileAsString();
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
        EXPECT_TRUE (text.contains ("<gloam2preset version=\"1\">")) << text;
        EXPECT_TRUE (text.contains (utf8 ("<name>Glass Ünïcode ☃</name>"))) << text;
        EXPECT_TRUE (text.contains ("<state oscillators=\"smooth\">")) << text;
        int parameterLines = 0;

        for (const auto& line : juce::StringArray::fromLines (text))
            parameterLines += line.trim().startsWith ("<PARAM id=\"") && line.trim().endsWith ("\"/>") ? 1 : 0;

        EXPECT_EQ (parameterLines, 24) << "one parameter a line";

        const auto reading = PresetLibrary::read (saved.file);
        ASSERT_TRUE (reading.preset.has_value()) << reading.problem;
        EXPECT_EQ (reading.preset->name, preset.name);
        EXPECT_EQ (reading.preset->author, preset.author);
        EXPECT_EQ (reading.preset->category, preset.category);
        EXPECT_EQ (reading.preset->comment, preset.comment);
        EXPECT_EQ (reading.preset->oscillators, OscillatorKind::smooth);

        GloamAudioProcessor loaded;
        loaded.loadPreset (*reading.preset->state, reading.preset->oscillators, { PresetIdentity::Origin::user, "Pads", preset.name });
        EXPECT_EQ (valuesOf (loaded), valuesOf (source));
        EXPECT_EQ (loaded.oscillatorChoice.get(), OscillatorKind::smooth);

        // The state element is what a saved state holds: the same checks take it.
        EXPECT_NE (SavedState::check (*reading.preset->state, "state").state, nullptr);
    }

    TEST_F (PresetLibraryTest, ListingHasTheTopThenEachBankInNaturalOrderAndBadFilesWithTheirReasons)
    {
        GloamAudioProcessor processor;
        const PresetLibrary library (folder);

        for (const auto* path : { "b", "a10", "a2", "Zed/x", "alpha/y", "alpha/Y2" })
        {
            const juce::String text (path);
            auto preset = presetOf (processor, text.fromLastOccurrenceOf ("/", false, false));
            ASSERT_TRUE (library.save (text.containsChar ('/') ? text.upToFirstOccurrenceOf ("/", false, false) : "", preset,
                                       PresetLibrary::IfExists::refuse).ok()) << path;
        }

        // Not presets: hidden files (a save's leftover temporary among them), other
        // extensions, folders deeper than a bank.
        ASSERT_TRUE (folder.getChildFile (".hidden.gloam2preset").replaceWithText ("x"));
        ASSERT_TRUE (folder.getChildFile (".gloam2preset-1234.partial").replaceWithText ("<gloam2preset"));
        ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("x"));
        ASSERT_TRUE (folder.getChildFile ("alpha/deeper/z.gloam2preset").create());
        ASSERT_TRUE (folder.getChildFile ("broken.gloam2preset").replaceWithText ("<gloam2preset version=\"1\"><name>"));

        std::vector<juce::String> paths, problems;

        for (const auto& entry : library.list().entries)
        {
            paths.push_back (entry.path());
            problems.push_back (entry.problem);
        }

        const std::vector<juce::String> expected { "a2", "a10", "b", "broken", "alpha/y", "alpha/Y2", "Zed/x" };
        EXPECT_EQ (paths, expected);

        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ (problems[i].isEmpty(), paths[i] != "broken") << paths[i] << ": " << problems[i];

        // A missing folder is an empty one; a file where the folder should be is named.
        EXPECT_TRUE (PresetLibrary (root.getChildFile ("none")).list().entries.empty());
        EXPECT_TRUE (PresetLibrary (root.getChildFile ("none")).list().problem.isEmpty());
        ASSERT_TRUE (root.getChildFile ("file").replaceWithText ("x"));
        EXPECT_TRUE (PresetLibrary (root.getChildFile ("file")).list().problem.contains ("is a file, not a folder"));
    }

    //==============================================================================
    // Files with the preset's extension that are no presets Gloam2 can load: each is
    // refused with its reason, by read() and in the listing alike.
    struct BadFile
    {
        const char* what;
        std::function<juce::MemoryBlock()> bytes;
        const char* reason;  // a part of the problem
    };

    juce::MemoryBlock textBlock (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

    /** The good preset's text with its "Cutoff" changed by change. */
    juce::String withCutoff (const std::function<void (juce::XmlElement&)>& change);

    juce::String goodPresetText()
    {
        GloamAudioProcessor processor;
        PresetData preset;
        preset.name = "good";
        preset.state = processor.currentSoundForPreset();
        preset.oscillators = OscillatorKind::plain;
        return PresetLibrary::toText (preset);
    }

    juce::String withCutoff (const std::function<void (juce::XmlElement&)>& change)
    {
        auto xml = juce::parseXML (goodPresetText());
        change (*xml->getChildByName ("state")->getChildByAttribute ("id", "Cutoff"));
        return xml->toString();
    }

    const std::vector<BadFile>& badFiles()
    {
        static const std::vector<BadFile> files {
            { "empty", [] { return juce::MemoryBlock(); }, "empty" },
            { "truncated", [] { const auto t = goodPresetText(); return textBlock (t.substring (0, t.length() / 2)); }, "XML" },
            { "a picture renamed", [] { const unsigned char png[] { 0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13 };
                                        return juce::MemoryBlock (png, sizeof (png)); }, "XML" },
            { "a saved state renamed", []
              {
                  GloamAudioProcessor processor;
                  juce::MemoryBlock state;
                  processor.getStateInformation (state);
                  return state;
              }, "saved Gloam2 state, not a preset" },
            { "foreign XML", [] { return textBlock ("<?xml version=\"1.0\"?><svg><g/></svg>"); }, "root element is <svg>" },
            { "huge", [] { return textBlock (goodPresetText().replace ("</gloam2preset>", "<comment>" + juce::String::repeatedString ("x", 70000) + "</comment></gloam2preset>")); },
              "a preset is at most 65536" },
            { "a later format", [] { return textBlock (goodPresetText().replace ("version=\"1\"", "version=\"2\"")); }, "later Gloam2" },
            { "no version", [] { return textBlock (goodPresetText().replace (" version=\"1\"", "")); }, "format version" },
            { "no state", [] { return textBlock ("<gloam2preset version=\"1\"><name>x</name></gloam2preset>"); }, "no <state>" },
            { "a parameter missing", [] { return textBlock (withCutoff ([] (auto& p) { p.setAttribute ("id", "Gone"); })); },
              "no value for Cutoff" },
            { "a value that is no number", [] { return textBlock (withCutoff ([] (auto& p) { p.setAttribute ("value", "nan"); })); },
              "no value for Cutoff" },
            { "an entity declared", [] { return textBlock ("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]><gloam2preset version=\"1\"/>"); },
              "document type" },
            { "nested deep", [] { return textBlock (juce::String::repeatedString ("<a>", 50) + juce::String::repeatedString ("</a>", 50)); },
              "deep" },
        };

        return files;
    }

    TEST_F (PresetLibraryTest, BadFilesAreRefusedWithTheirReasonAndListedWithIt)
    {
        ASSERT_TRUE (folder.createDirectory());

        for (const auto& bad : badFiles())
        {
            SCOPED_TRACE (bad.what);
            const auto file = folder.getChildFile (juce::String (bad.what) + ".gloam2preset");
            const auto bytes = bad.bytes();
            ASSERT_TRUE (bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize()));

            const auto reading = PresetLibrary::read (file);
            EXPECT_FALSE (reading.preset.has_value());
            EXPECT_TRUE (reading.problem.contains (bad.reason)) << reading.problem;
        }

        // A named pipe must not hang the listing.
        const auto pipe = folder.getChildFile ("a pipe.gloam2preset");
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
        EXPECT_TRUE (PresetLibrary::read (pipe).problem.contains ("not a regular file"));

        const auto listing = PresetLibrary (folder).list();
        EXPECT_EQ (listing.entries.size(), badFiles().size() + 1);

        for (const auto& entry : listing.entries)
            EXPECT_FALSE (entry.isUsable()) << entry.name;

        // The good text itself reads (the table changes one thing each).
        EXPECT_TRUE (PresetLibrary::parse (goodPresetText().toRawUTF8(), goodPresetText().getNumBytesAsUTF8()).preset.has_value());
    }

    TEST (PresetNames, ThoseThatCannotNameAFileOrTravelAreRefused)
    {
        struct Name
        {
            juce::String name;
            const char* reason;  // empty: a good name
        };

        const std::vector<Name> names {
            { "Warm pad", "" },
            { utf8 ("Ünïcödé ☃ 2"), "" },
            { "a..b", "" },
            { "Bass: deep (v2)", "" },
            { juce::String::repeatedString ("x", 120), "" },
            { "", "needs a name" },
            { "   ", "needs a name" },
            { " padded", "blank" },
            { "a/b", "/ or \\" },
            { "..", "folder" },
            { "../up", "/ or \\" },
            { "a\\b", "/ or \\" },
            { ".", "folder" },
            { ".hidden", "dot" },
            { "trailing.", "dot" },
            { "tab\there", "control" },
            { "line\nbreak", "control" },
            { juce::String::charToString (0x85) + "next", "control" },
            { "CON", "reserve" },
            { "nul.txt", "reserve" },
            { "com1", "reserve" },
            { juce::String::repeatedString ("x", 121), "at most 120 characters" },
            { juce::String::repeatedString ("x", 300), "at most 120 characters" },
            { juce::String::repeatedString (juce::String::charToString (0x2603), 100), "too long for a file name" },
        };

        for (const auto& [name, reason] : names)
        {
            const auto problem = PresetLibrary::problemWithName (name);
            EXPECT_EQ (problem.isEmpty(), juce::String (reason).isEmpty()) << name << ": " << problem;
            EXPECT_TRUE (problem.contains (reason)) << name << ": " << problem;
        }
    }

    //==============================================================================
    TEST_F (PresetLibraryTest, SavingReplacesOnlyWhenAskedAndRenamingNeverReplaces)
    {
        GloamAudioProcessor processor;
        const PresetLibrary library (folder);
        auto first = presetOf (processor, "Lead");
        ASSERT_TRUE (library.save ({}, first, PresetLibrary::IfExists::refuse).ok());
        const auto before = library.fileFor ({}, "Lead").loadFileAsString();

        moveEverything (processor);
        auto second = presetOf (processor, "Lead");
        const auto refused = library.save ({}, second, PresetLibrary::IfExists::refuse);
        EXPECT_TRUE (refused.alreadyExists);
        EXPECT_FALSE (refused.ok());
        EXPECT_EQ (library.fileFor ({}, "Lead").loadFileAsString(), before);

        ASSERT_TRUE (library.save ({}, second, PresetLibrary::IfExists::replace).ok());
        EXPECT_NE (library.fileFor ({}, "Lead").loadFileAsString(), before);

        // Renamed: a new file with the new name inside, the old one gone; never over another.
        auto other = presetOf (processor, "Other");
        ASSERT_TRUE (library.save ({}, other, PresetLibrary::IfExists::refuse).ok());
        EXPECT_TRUE (library.rename ({}, "Lead", "Other").alreadyExists);
        EXPECT_TRUE (library.fileFor ({}, "Lead").existsAsFile());
        EXPECT_TRUE (library.rename ({}, "Lead", "a/b").problem.contains ("/"));

        ASSERT_TRUE (library.rename ({}, "Lead", "Lead 2").ok());
        EXPECT_FALSE (library.fileFor ({}, "Lead").exists());
        EXPECT_EQ (PresetLibrary::read (library.fileFor ({}, "Lead 2")).preset->name, "Lead 2");

        ASSERT_TRUE (library.remove ({}, "Lead 2").ok());
        EXPECT_FALSE (library.fileFor ({}, "Lead 2").exists());
        EXPECT_FALSE (library.remove ({}, "Lead 2").ok());

        // Imported under the name it holds, and checked first.
        const auto outside = root.getChildFile ("shared.gloam2preset");
        auto shared = presetOf (processor, "From a friend");
        ASSERT_TRUE (PresetLibrary::write (outside, shared, PresetLibrary::IfExists::refuse).ok());
        const auto imported = library.import (outside, PresetLibrary::IfExists::refuse);
        ASSERT_TRUE (imported.ok()) << imported.problem;
        EXPECT_EQ (imported.file, library.fileFor ({}, "From a friend"));
        EXPECT_TRUE (library.import (outside, PresetLibrary::IfExists::refuse).alreadyExists);

        ASSERT_TRUE (outside.replaceWithText ("<gloam2preset"));
        EXPECT_TRUE (library.import (outside, PresetLibrary::IfExists::replace).problem.contains ("is not a preset"));
        EXPECT_EQ (hiddenFilesIn (folder), 0);
    }

    // The folder in the way: a file where it should be, a folder that cannot be
    // written, a disk that fills. Each says why; what was saved before stays whole, and
    // no temporary is left.
    TEST_F (PresetLibraryTest, AFolderInTheWayOrAFullDiskLeavesWhatWasThere)
    {
        GloamAudioProcessor processor;
        auto preset = presetOf (processor, "Keep");

        ASSERT_TRUE (root.getChildFile ("blocked").replaceWithText ("a file"));
        EXPECT_TRUE (PresetLibrary (root.getChildFile ("blocked")).save ({}, preset, PresetLibrary::IfExists::refuse).problem
                         .contains ("is a file, not a folder"));
        EXPECT_TRUE (PresetLibrary (root.getChildFile ("blocked/deeper")).save ({}, preset, PresetLibrary::IfExists::refuse).problem
                         .contains ("is a file, not a folder"));

        // Not writable. Root writes anywhere its permissions say no, so as root a folder
        // of a read-only file system stands in (sysfs is mounted read-only wherever tests run).
        auto readOnly = root.getChildFile ("read-only");
        ASSERT_TRUE (readOnly.createDirectory());
        ::chmod (readOnly.getFullPathName().toRawUTF8(), 0555);

        if (::access (readOnly.getFullPathName().toRawUTF8(), W_OK) == 0)
            readOnly = juce::File ("/sys/kernel");

        ASSERT_TRUE (readOnly.isDirectory()) << readOnly.getFullPathName();
        const auto notWritable = PresetLibrary (readOnly).save ({}, preset, PresetLibrary::IfExists::refuse);
        EXPECT_FALSE (notWritable.ok());
        EXPECT_TRUE (notWritable.problem.contains ("ermission") || notWritable.problem.contains ("not permitted"))
            << notWritable.problem;
        ::chmod (root.getChildFile ("read-only").getFullPathName().toRawUTF8(), 0755);

        // The disk full: a file-size limit makes every write past it fail, as a full disk
        // does (the limit's signal ignored, as the write then fails with EFBIG).
        const PresetLibrary library (folder);
        ASSERT_TRUE (library.save ({}, preset, PresetLibrary::IfExists::refuse).ok());
        const auto before = library.fileFor ({}, "Keep").loadFileAsString();
        moveEverything (processor);
        auto replacement = presetOf (processor, "Keep");

        rlimit original {};
        ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &original), 0);
        const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit tiny = original;
        tiny.rlim_cur = 512;
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &tiny), 0);
        const auto full = library.save ({}, replacement, PresetLibrary::IfExists::replace);
        ::setrlimit (RLIMIT_FSIZE, &original);
        std::signal (SIGXFSZ, previousHandler);

        EXPECT_FALSE (full.ok());
        EXPECT_TRUE (full.problem.contains ("File too large")) << full.problem;
        EXPECT_EQ (library.fileFor ({}, "Keep").loadFileAsString(), before);
        EXPECT_EQ (hiddenFilesIn (folder), 0);
    }

    // Two instances save one name at the same moment, again and again, while a third
    // reads it: every read finds one of the two presets whole. Saving a new name at the
    // same moment without replacing, exactly one of them gets it. (Threads stand in for
    // processes: rename and renameat2 are atomic between both alike.)
    using PresetLibraryConcurrency = PresetLibraryTest;

    TEST_F (PresetLibraryConcurrency, TwoInstancesSavingOneNameAtOnceLeaveOneWholePreset)
    {
        GloamAudioProcessor one, two;
        moveEverything (two);
        const auto presetOne = presetOf (one, "Race");
        const auto presetTwo = presetOf (two, "Race");
        const PresetLibrary library (folder);
        ASSERT_TRUE (library.save ({}, presetOne, PresetLibrary::IfExists::refuse).ok());

        const auto textOne = PresetLibrary::toText (presetOne), textTwo = PresetLibrary::toText (presetTwo);
        std::atomic<bool> stop { false };
        std::atomic<int> failures { 0 }, reads { 0 }, badReads { 0 };

        const auto saver = [&] (const PresetData& preset)
        {
            for (int i = 0; i < 150; ++i)
                if (! library.save ({}, preset, PresetLibrary::IfExists::replace).ok())
                    ++failures;
        };

        std::thread reader ([&]
        {
            while (! stop)
            {
                // Read to the end of the file opened (the framework's stream takes its
                // length from the path, which may be another file by then).
                std::ifstream stream (library.fileFor ({}, "Race").getFullPathName().toStdString(), std::ios::binary);
                const std::string bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
                const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
                ++reads;
                badReads += (text == textOne || text == textTwo) ? 0 : 1;
                
            }
        });

        std::thread a (saver, std::cref (presetOne)), b (saver, std::cref (presetTwo));
        a.join();
        b.join();
        stop = true;
        reader.join();

        EXPECT_EQ (failures.load(), 0);
        EXPECT_GT (reads.load(), 0);
        EXPECT_EQ (badReads.load(), 0) << "a read found a half-written or mixed preset";
        EXPECT_TRUE (PresetLibrary::read (library.fileFor ({}, "Race")).preset.has_value());

        for (int round = 0; round < 20; ++round)
        {
            auto fresh = presetOf (one, "New " + juce::String (round));
            std::atomic<int> won { 0 }, refused { 0 };
            std::vector<std::thread> savers;

            for (int t = 0; t < 4; ++t)
                savers.emplace_back ([&]
                {
                    const auto outcome = library.save ({}, fresh, PresetLibrary::IfExists::refuse);

                    if (outcome.ok())
                        ++won;
                    else if (outcome.alreadyExists)
                        ++refused;
                });

            for (auto& t : savers)
                t.join();

            EXPECT_EQ (won.load(), 1) << "round " << round;
            EXPECT_EQ (refused.load(), 3) << "round " << round;
        }

        EXPECT_EQ (hiddenFilesIn (folder), 0);
    }

    TEST (PresetFolder, FollowsXdgDataHomeAndFallsBackToTheHome)
    {
        const auto* original = std::getenv ("XDG_DATA_HOME");
        const juce::String kept (original != nullptr ? original : "");

        setenv ("XDG_DATA_HOME", "/some/where", 1);
        EXPECT_EQ (PresetLibrary::userFolder().getFullPathName(), "/some/where/Gloam2/Presets");

        // Relative or empty: not a base directory, as the XDG rules say.
        for (const auto* ignored : { "", "relative/dir" })
        {
            setenv ("XDG_DATA_HOME", ignored, 1);
            EXPECT_EQ (PresetLibrary::userFolder(), juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                        .getChildFile (".local/share/Gloam2/Presets")) << ignored;
        }

        setenv ("XDG_DATA_HOME", kept.toRawUTF8(), 1);
    }
}
