// Where Gloam2 keeps what a user chooses for every instance: the XDG base directory
// rules for XDG_CONFIG_HOME, and small files read whole without waiting on what is not
// a regular file.

#include "processor/UserConfigDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
    /** Sets (or, with no value, unsets) an environment variable for a scope. */
    class ScopedEnvironment
    {
    public:
        // No value and an empty value are different cases: the first removes the variable, the
        // second leaves it set to nothing. The name is kept as a pointer, so it must outlive the
        // object, as a literal does.
        ScopedEnvironment (const char* nameToSet, std::optional<std::string> value)
            : name (nameToSet)
        {
            // Copied into a string before the change, because setenv and unsetenv may invalidate
            // what getenv returned.
            if (const auto* old = std::getenv (name))
                previous = old;

            if (value.has_value())
                setenv (name, value->c_str(), 1);
            else
                unsetenv (name);
        }

        // Puts back the earlier value, or removes the variable if there was none. The environment
        // belongs to the whole process, so later tests would otherwise see the change.
        ~ScopedEnvironment()
        {
            if (previous.has_value())
                setenv (name, previous->c_str(), 1);
            else
                unsetenv (name);
        }

    private:
        const char* name;
        std::optional<std::string> previous;
    };

    TEST (UserConfigDirectory, FollowsXdgConfigHomeWhenItIsAbsoluteElseHomesConfig)
    {
        // A fixed home makes the fallback paths the same for whoever runs the test.
        const ScopedEnvironment home ("HOME", "/home/someone");

        struct Case
        {
            std::optional<std::string> configHome;
            const char* expected;
        };

        // Only a path starting with a slash counts as absolute. "~/config" does not, as the tilde
        // is expanded by a shell and not here, so it falls back like any relative path.
        for (const auto& c : { Case { "/tmp/config", "/tmp/config/Gloam2" },
                               Case { "/tmp/with blanks/and 'quotes'", "/tmp/with blanks/and 'quotes'/Gloam2" },
                               Case { std::nullopt, "/home/someone/.config/Gloam2" },
                               Case { "", "/home/someone/.config/Gloam2" },
                               Case { "relative/config", "/home/someone/.config/Gloam2" },
                               Case { "~/config", "/home/someone/.config/Gloam2" } })
        {
            const ScopedEnvironment configHome ("XDG_CONFIG_HOME", c.configHome);
            EXPECT_EQ (userConfigDirectory().getFullPathName(), c.expected) << c.configHome.value_or ("(unset)");
        }
    }

    TEST (UserConfigDirectory, SmallFilesAreReadWholeAndOthersNotAtAll)
    {
        // TemporaryFile only picks an unused name. Nothing exists there yet, which is what the
        // first read relies on.
        const juce::TemporaryFile scratch;
        const auto file = scratch.getFile();
        juce::MemoryBlock contents;

        EXPECT_FALSE (readSmallUserFile (file, 100, contents)) << "missing";

        ASSERT_TRUE (writeUserFile (file, "twelve bytes"));
        // The limit is inclusive: the text is 12 bytes long, so 12 accepts it and 11 refuses it.
        EXPECT_TRUE (readSmallUserFile (file, 12, contents));
        EXPECT_EQ (contents.toString(), "twelve bytes");
        EXPECT_FALSE (readSmallUserFile (file, 11, contents)) << "one byte too long";
        // A refusal also empties the block, so the bytes of the read before do not linger.
        EXPECT_EQ (contents.getSize(), 0u);

        ASSERT_TRUE (writeUserFile (file, ""));
        // An empty file is a success with no bytes. The size is 0 after a refusal as well, so only
        // the return value tells them apart.
        EXPECT_TRUE (readSmallUserFile (file, 12, contents)) << "empty";
        EXPECT_EQ (contents.getSize(), 0u);
        // The name has to be free before a directory can take it.
        ASSERT_TRUE (file.deleteFile());

        // Not regular files: nothing is read, nothing waits.
        ASSERT_TRUE (file.createDirectory());
        EXPECT_FALSE (readSmallUserFile (file, 100, contents)) << "a directory";
        ASSERT_TRUE (file.deleteRecursively());
        // This device never ends, so reading it to the end would never return. The next one ends
        // at once and would pass for an empty file if only its content were looked at.
        EXPECT_FALSE (readSmallUserFile (juce::File ("/dev/zero"), 100, contents)) << "a device";
        EXPECT_FALSE (readSmallUserFile (juce::File ("/dev/null"), 100, contents)) << "a device";

        // Written through a temporary file: the directory is made, no temporary file stays.
        const auto nested = scratch.getFile().getSiblingFile (file.getFileName() + "-dir").getChildFile ("deeper").getChildFile ("file.xml");
        ASSERT_TRUE (writeUserFile (nested, "<x/>"));
        EXPECT_EQ (nested.loadFileAsString(), "<x/>");
        // Counts files and directories together, so 1 means file.xml alone.
        EXPECT_EQ (nested.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        // Removes the "-dir" directory two levels up, which the temporary file's own clean-up does
        // not cover.
        EXPECT_TRUE (nested.getParentDirectory().getParentDirectory().deleteRecursively());
    }
}
