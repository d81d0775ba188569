// The remembered zoom: what a settings file must hold for its zoom to be used, every
// step written and read back, and files that are not Gloam2's or are not files at all
// (read at 100 %, promptly, whatever they hold). The test main points XDG_CONFIG_HOME
// at a scratch directory.

#include "editor/WindowZoom.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    class WindowZoomFile : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            file = WindowZoom::settingsFile();
            file.deleteRecursively();
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
        }

        void TearDown() override { file.deleteRecursively(); }

        void write (const std::string& bytes) { ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size())); }

        juce::File file;
    };

    TEST_F (WindowZoomFile, EveryStepIsRememberedAndReadBack)
    {
        EXPECT_EQ (WindowZoom::loadRemembered(), 100) << "no file";
        EXPECT_EQ (file.getParentDirectory(), juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {})).getChildFile ("Gloam2"));

        for (const auto percent : WindowZoom::percentSteps)
        {
            EXPECT_TRUE (WindowZoom::remember (percent));
            EXPECT_EQ (WindowZoom::loadRemembered(), percent);
        }

        // Only steps are written.
        for (const auto percent : { 0, 10000, 110, -75 })
        {
            EXPECT_FALSE (WindowZoom::remember (percent)) << percent;
            EXPECT_EQ (WindowZoom::loadRemembered(), 200) << percent;
        }

        // What else the file holds stays; blanks around the number are allowed.
        write ("<window zoom=\" 125 \" future=\"kept\"><more/></window>");
        EXPECT_EQ (WindowZoom::loadRemembered(), 125);
        EXPECT_TRUE (WindowZoom::remember (75));
        const auto again = juce::parseXML (file);
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getStringAttribute ("zoom"), "75");
        EXPECT_EQ (again->getStringAttribute ("future"), "kept");
        EXPECT_NE (again->getChildByName ("more"), nullptr);

        // A bad file is replaced by a good one.
        write ("<window zoom=");
        EXPECT_TRUE (WindowZoom::remember (150));
        EXPECT_EQ (WindowZoom::loadRemembered(), 150);
    }

    struct BadFile
    {
        const char* what;
        std::string bytes;
    };

    TEST_F (WindowZoomFile, BadFilesReadAsOneHundredPercent)
    {
        const BadFile cases[] {
            { "empty", "" },
            { "not XML", "zoom = 150\n" },
            { "cut short", "<window zoom=\"150\"" },
            { "another root", "<settings zoom=\"150\"/>" },
            { "no zoom", "<window/>" },
            { "10,000 %", "<window zoom=\"10000\"/>" },
            { "0 %", "<window zoom=\"0\"/>" },
            { "negative", "<window zoom=\"-150\"/>" },
            { "not a step", "<window zoom=\"110\"/>" },
            { "text after the number", "<window zoom=\"150abc\"/>" },
            { "percent sign", "<window zoom=\"150%\"/>" },
            { "a fraction", "<window zoom=\"150.0\"/>" },
            { "exponent", "<window zoom=\"1.5e2\"/>" },
            { "a leading zero", "<window zoom=\"0150\"/>" },
            { "digits of another script", "<window zoom=\"\xd9\xa1\xd9\xa5\xd9\xa0\"/>" },
            { "an entity", "<!DOCTYPE window [<!ENTITY z \"150\">]><window zoom=\"&z;\"/>" },
            { "invalid UTF-8", "<window zoom=\"150\" name=\"\xff\xfe\"/>" },
            { "a zero byte first", std::string ("\0<window zoom=\"150\"/>", 21) },
            { "too deep", "<window zoom=\"150\"><a><b><c><d/></c></b></a></window>" },
            { "over 4096 bytes", "<window zoom=\"150\"/>" + std::string (5000, ' ') },
            { "a processing instruction", "<window zoom=\"150\"><?x y?></window>" },
        };

        for (const auto& c : cases)
        {
            write (c.bytes);
            EXPECT_EQ (WindowZoom::loadRemembered(), 100) << c.what;
            EXPECT_EQ (WindowZoom::percentIn (c.bytes.data(), c.bytes.size()), 100) << c.what;
        }

        // The same document, well made, is read: the cases above fail for their fault.
        write ("<window zoom=\"150\"/>");
        EXPECT_EQ (WindowZoom::loadRemembered(), 150);
    }

    // Something that is not a regular file in the file's place is not read: not a
    // directory, not a pipe that no one writes (reading it would wait for ever), not an
    // endless device.
    TEST_F (WindowZoomFile, NonFilesAreNotReadAndNeverWaitedOn)
    {
        // A read that blocked would not come back at all (the test would time out).
        const auto promptly = [] (const char* what) { EXPECT_EQ (WindowZoom::loadRemembered(), 100) << what; };

        ASSERT_TRUE (file.createDirectory());
        promptly ("a directory");
        EXPECT_FALSE (WindowZoom::remember (150)) << "a directory is not replaced";
        ASSERT_TRUE (file.deleteRecursively());

        ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        promptly ("a FIFO");
        ASSERT_TRUE (file.deleteFile());

        ASSERT_EQ (symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
        promptly ("a link to /dev/zero");
        ASSERT_TRUE (file.deleteFile());

        // A link to a good file is read through.
        const auto target = file.getSiblingFile ("elsewhere.xml");
        ASSERT_TRUE (target.replaceWithText ("<window zoom=\"200\"/>"));
        ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
        EXPECT_EQ (WindowZoom::loadRemembered(), 200);
        ASSERT_TRUE (target.deleteFile());
    }
}
