// The release files as a user gets them: the Debian packages and the tarball that
// scripts/package writes into dist/, unpacked into scratch directories and used from
// there. What they hold (paths and modes), that nothing of the build tree is in them,
// that the debug package holds what stripping took from each binary, that the VST3
// loads through the framework's hosting and plays, that the CLAP loads through the
// tests' CLAP host and plays, that the LV2 bundle validates, that the programs run,
// that Debian's checkers accept the packages, and that the tarball's installer
// installs for one user in any home, never writes through a link, undoes an
// installation cut short, and uninstalls exactly what it placed.

#include "ClapHost.h"
#include "HostedPlugin.h"
#include "Lv2Validation.h"
#include "TestHelpers.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace
{
    const juce::File packageFile (GLOAM_PACKAGE_DEB);
    const juce::File debugPackageFile (GLOAM_PACKAGE_DEBUG_DEB);
    const juce::File tarballFile (GLOAM_PACKAGE_TARBALL);
    const juce::File contentsTable (GLOAM_PACKAGE_CONTENTS_TABLE);
    const juce::String version (GLOAM_VERSION_STRING);
    const juce::StringArray buildTreePaths { GLOAM_SOURCE_DIR, GLOAM_BUILD_DIR };

    /** A directory of its own for one test process, removed at the end. */
    struct ScratchDirectory
    {
        // The random part of the name keeps test processes that run at the same time out of one
        // another's directories.
        explicit ScratchDirectory (const juce::String& purpose)
            : path (juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("gloam2-" + purpose + "-" + juce::Uuid().toString()))
        {
            path.createDirectory();
        }

        // By bytes: the framework's file names are Unicode, and a test may make names that are not.
        ~ScratchDirectory()
        {
            std::error_code ignored;
            std::filesystem::remove_all (path.getFullPathName().toStdString(), ignored);
        }

        juce::File path;
    };

    juce::String missingReleaseFile (const juce::File& file)
    {
        return file.getFullPathName() + " does not exist: scripts/package writes it";
    }

    int modeOf (const juce::File& file)
    {
        // lstat describes a symbolic link itself instead of its target. The mask drops the file
        // type and keeps the permission, setuid, setgid and sticky bits: a regular file's 0100755
        // becomes 0755. A failed call gives -1, which equals no real mode.
        struct stat info {};
        return lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }

    bool isElf (const juce::File& file)
    {
        juce::FileInputStream stream (file);
        char magic[4] {};
        // A file that can't be opened or holds fewer than four bytes counts as not ELF. The first
        // byte, 0x7f, is compared apart from the three letters after it.
        return stream.openedOk() && stream.read (magic, 4) == 4 && juce::String (magic + 1, 3) == "ELF" && magic[0] == 0x7f;
    }

    /** A file's bytes; gzip-compressed files (manual pages, the changelog) as their text. */
    juce::MemoryBlock contentOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);

        // Compressed bytes would hide a build path from a plain search, so such files are expanded
        // first.
        if (file.hasFileExtension ("gz"))
        {
            // Neither stream owns what it reads: this one refers to bytes without copying them,
            // and the decompressor gets a pointer to this one. Both sources must therefore outlive
            // the reading below.
            juce::MemoryInputStream compressed (bytes, false);
            juce::GZIPDecompressorInputStream text (&compressed, false, juce::GZIPDecompressorInputStream::gzipFormat);
            juce::MemoryBlock expanded;
            text.readIntoMemoryBlock (expanded);
            return expanded;
        }

        return bytes;
    }

    juce::Array<juce::File> filesUnder (const juce::File& directory)
    {
        // The search order of a directory isn't fixed; sorting makes failures appear in the same
        // order from run to run.
        auto files = directory.findChildFiles (juce::File::findFiles, true, "*");
        files.sort();
        return files;
    }

    /** A 64-bit FNV-1a hash: enough to tell a changed file. */
    juce::String hashOf (const void* data, size_t size)
    {
        juce::uint64 hash = 14695981039346656037ull;

        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ static_cast<const juce::uint8*> (data)[i]) * 1099511628211ull;

        return juce::String::toHexString ((juce::int64) hash);
    }

    juce::String contentHash (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return hashOf (bytes.getData(), bytes.getSize());
    }

    /** What the tree under a directory holds: relative path -> mode and a hash of the content. */
    std::map<juce::String, juce::String> snapshot (const juce::File& directory)
    {
        std::map<juce::String, juce::String> entries;

        for (const auto& entry : directory.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        {
            // A file's entry reads like "755 cbf29ce484222325", while a directory has its mode
            // alone. Callers that want just the mode take the text before the blank.
            auto description = juce::String::formatted ("%o", modeOf (entry));

            if (entry.existsAsFile())
                description << " " << contentHash (entry);

            // Relative keys let trees with different roots be compared, such as the package's usr
            // directory and the tarball's top directory.
            entries[entry.getRelativePathFrom (directory)] = description;
        }

        return entries;
    }

    template <typename Path>
    std::string describeDifferences (const std::map<Path, juce::String>& before, const std::map<Path, juce::String>& after)
    {
        std::ostringstream text;

        for (const auto& [path, description] : before)
            if (after.count (path) == 0)
                text << "  missing: " << path << "\n";
            else if (after.at (path) != description)
                text << "  changed: " << path << "\n";

        for (const auto& [path, description] : after)
            if (before.count (path) == 0)
                text << "  left behind: " << path << "\n";

        return text.str();
    }

    //==============================================================================
    namespace fs = std::filesystem;

    std::string bytesOf (const fs::path& file)
    {
        std::ifstream stream (file, std::ios::binary);
        return { std::istreambuf_iterator<char> (stream), {} };
    }

    /** What a tree holds as lstat sees it, links not followed: relative path -> the mode
        and content hash of a file, the mode of a directory, the target of a link. Paths
        are bytes, as the file system keeps them. */
    std::map<std::string, juce::String> treeOf (const fs::path& directory)
    {
        std::map<std::string, juce::String> entries;

        for (const auto& entry : fs::recursive_directory_iterator (directory))
        {
            struct stat info {};
            lstat (entry.path().c_str(), &info);
            juce::String description;

            if (S_ISLNK (info.st_mode))
            {
                description = "link to " + juce::String (fs::read_symlink (entry.path()).string());
            }
            else
            {
                description = juce::String::formatted ("%o", (int) (info.st_mode & 07777));

                if (S_ISREG (info.st_mode))
                {
                    const auto content = bytesOf (entry.path());
                    description << " " << hashOf (content.data(), content.size());
                }
            }

            entries[entry.path().lexically_relative (directory).string()] = description;
        }

        return entries;
    }

    /** An Exec value of a desktop entry taken apart as a launcher must: first the escapes
        of every string value (\s \n \t \r \\), then the quoting (a reserved character
        only inside double quotes, where ", `, $ and \ are escaped with a backslash), then
        the field codes (%% is a literal %; this entry has no others). Nothing when the
        value breaks one of these rules, or the program's name holds "=". */
    std::optional<std::vector<std::string>> execArguments (const std::string& value)
    {
        std::string unescaped;

        for (size_t i = 0; i < value.size(); ++i)
        {
            if (value[i] != '\\')
            {
                unescaped += value[i];
                continue;
            }

            if (++i == value.size())
                return {};

            switch (value[i])
            {
                case 's': unescaped += ' '; break;
                case 'n': unescaped += '\n'; break;
                case 't': unescaped += '\t'; break;
                case 'r': unescaped += '\r'; break;
                case '\\': unescaped += '\\'; break;
                default: return {};
            }
        }

        const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
        std::vector<std::string> arguments;
        std::string argument;
        bool inArgument = false, quoted = false;

        for (size_t i = 0; i < unescaped.size(); ++i)
        {
            const char c = unescaped[i];

            if (quoted)
            {
                if (c == '"')
                    quoted = false;
                else if (c == '\\' && i + 1 < unescaped.size() && std::string ("\"`$\\").find (unescaped[i + 1]) != std::string::npos)
                    argument += unescaped[++i];
                else if (c == '\\' || c == '`' || c == '$')
                    return {};
                else
                    argument += c;
            }
            else if (c == ' ')
            {
                if (inArgument)
                    arguments.push_back (std::exchange (argument, {}));

                inArgument = false;
            }
            else if (c == '"')
            {
                quoted = inArgument = true;
            }
            else if (reserved.find (c) != std::string::npos)
            {
                return {};
            }
            else
            {
                argument += c;
                inArgument = true;
            }
        }

        if (quoted)
            return {};

        if (inArgument)
            arguments.push_back (argument);

        for (auto& each : arguments)
        {
            std::string expanded;

            for (size_t i = 0; i < each.size(); ++i)
            {
                if (each[i] != '%')
                    expanded += each[i];
                else if (i + 1 < each.size() && each[i + 1] == '%')
                    expanded += each[++i];
                else
                    return {};
            }

            each = expanded;
        }

        if (arguments.empty() || arguments[0].find ('=') != std::string::npos)
            return {};

        return arguments;
    }

    /** Runs the tarball's install.sh with HOME set to a path given as bytes, which a
        juce::String cannot carry when they are not UTF-8: sh rebuilds it from octal
        escapes. binOnPath puts HOME/.local/bin first on PATH, before extraPath. */
    ToolResult runInstaller (const juce::File& installer, const fs::path& home, const juce::StringArray& arguments,
                             bool binOnPath, const juce::String& extraPath = {})
    {
        juce::String octal;

        for (const unsigned char byte : home.string())
            octal << juce::String::formatted ("\\%03o", byte);

        juce::StringPairArray environment;
        environment.set ("GLOAM_TEST_HOME", octal);
        environment.set ("GLOAM_TEST_BIN_ON_PATH", binOnPath ? "1" : "0");
        environment.set ("XDG_DATA_HOME", "");
        environment.set ("PATH", (extraPath.isEmpty() ? "" : extraPath + ":") + "/usr/bin:/bin");

        juce::StringArray command { "/bin/sh", "-c",
                                    "export HOME=\"$(printf \"$GLOAM_TEST_HOME\")\"\n"
                                    "[ \"$GLOAM_TEST_BIN_ON_PATH\" = 1 ] && PATH=$HOME/.local/bin:$PATH\n"
                                    "exec \"$0\" \"$@\"",
                                    installer.getFullPathName() };
        command.addArray (arguments);
        return runTool (command, environment);
    }

    /** A directory of stand-in programs, put first on PATH: each name runs the given sh script. */
    juce::String standInPrograms (const juce::File& directory, const std::map<juce::String, juce::String>& scripts)
    {
        directory.createDirectory();

        for (const auto& [name, script] : scripts)
        {
            const auto program = directory.getChildFile (name);
            program.replaceWithText ("#!/bin/sh\n" + script + "\n", false, false, "\n");
            program.setExecutePermission (true);
        }

        return directory.getFullPathName();
    }

    /** The installed package that holds a library. dpkg knows each file by the path its
        package gave it: on Debian 12 /lib is a link to /usr/lib, and some packages still
        install under /lib, so both spellings of the real path are asked for. */
    juce::String owningPackage (const juce::String& libraryPath)
    {
        // canonical follows every link on the way and throws if the path doesn't exist, so it
        // needs a location that is really there.
        const juce::String realPath (std::filesystem::canonical (libraryPath.toStdString()).string());

        // For /usr/lib/x86_64-linux-gnu/libc.so.6 the second candidate is
        // /lib/x86_64-linux-gnu/libc.so.6. A path without /usr/lib/ is simply asked for twice.
        for (const auto& candidate : { realPath, realPath.replaceFirstOccurrenceOf ("/usr/lib/", "/lib/") })
        {
            const auto owner = runTool ({ "dpkg-query", "--search", candidate });

            // An answer such as "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6" is cut at its first
            // colon to "libc6", the form in which Depends names a package.
            if (owner.exitCode == 0)
                return owner.output.upToFirstOccurrenceOf (":", false, false).trim();
        }

        // This text contains a blank, which no name in the parsed Depends set can, so a library
        // without an owner fails the lookup there.
        return "no package";
    }

    /** The build ID that the linker wrote into an ELF file, in hex ("" when it has none). */
    juce::String buildIdOf (const juce::File& file)
    {
        const auto notes = runTool ({ "readelf", "--notes", file.getFullPathName() });
        return notes.output.fromFirstOccurrenceOf ("Build ID: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    }

    //==============================================================================
    /** The package unpacked once per test process with dpkg-deb -x, as a user may
        inspect it, into a scratch directory. */
    class UnpackedPackage : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            scratch = std::make_unique<ScratchDirectory> ("unpacked-package");
            root = scratch->path.getChildFile ("root");
            debugRoot = scratch->path.getChildFile ("debug-root");

            if (packageFile.existsAsFile())
                unpackResult = runTool ({ "dpkg-deb", "-x", packageFile.getFullPathName(), root.getFullPathName() });

            if (debugPackageFile.existsAsFile())
                debugUnpackResult = runTool ({ "dpkg-deb", "-x", debugPackageFile.getFullPathName(), debugRoot.getFullPathName() });
        }

        // Resetting the pointer deletes the unpacked tree. UnpackedTarball inherits this function,
        // so its tree goes the same way.
        static void TearDownTestSuite() { scratch.reset(); }

        void SetUp() override
        {
            // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests
            // can rely on an unpacked tree.
            ASSERT_TRUE (packageFile.existsAsFile()) << missingReleaseFile (packageFile);
            ASSERT_EQ (unpackResult.exitCode, 0) << unpackResult.output;
        }

        static juce::File file (const juce::String& path) { return root.getChildFile (path); }

        static inline std::unique_ptr<ScratchDirectory> scratch;
        static inline juce::File root, debugRoot;
        static inline ToolResult unpackResult, debugUnpackResult;
    };

    TEST_F (UnpackedPackage, HoldsExactlyTheTableOfPathsAndModes)
    {
        // dpkg-deb -c: "MODE OWNER/GROUP SIZE DATE TIME PATH"; sizes and times change with
        // the code, the table keeps what must not change unnoticed.
        const auto listing = runTool ({ "dpkg-deb", "-c", packageFile.getFullPathName() });
        ASSERT_EQ (listing.exitCode, 0) << listing.output;

        juce::StringArray actual, expected;

        for (const auto& line : juce::StringArray::fromLines (listing.output))
        {
            // Columns are padded with blanks, which leave empty tokens behind. With those removed,
            // fields 0, 1 and 5 are the mode, the owner and the path. Shorter lines, such as the
            // empty one at the end, are skipped.
            auto fields = juce::StringArray::fromTokens (line, " ", "");
            fields.removeEmptyStrings();

            if (fields.size() >= 6)
                actual.add (fields[0] + " " + fields[1] + " " + fields[5]);
        }

        // Table lines are compared as they stand, in the order dpkg-deb lists the files, so an
        // entry needs single blanks between its three fields and its proper place.
        for (const auto& line : juce::StringArray::fromLines (contentsTable.loadFileAsString()))
            if (line.isNotEmpty() && ! line.startsWithChar ('#'))
                expected.add (line);

        // A table that can't be read loads as empty text. Stopping here names the table instead of
        // reporting every path as a difference.
        ASSERT_FALSE (expected.isEmpty()) << contentsTable.getFullPathName();
        EXPECT_EQ (actual.joinIntoString ("\n"), expected.joinIntoString ("\n"))
            << "the package's contents differ from " << contentsTable.getFullPathName();
    }

    TEST_F (UnpackedPackage, HoldsNothingOfTheBuildTreeAndOnlyStrippedBinaries)
    {
        int elfFiles = 0;

        for (const auto& path : filesUnder (root))
        {
            SCOPED_TRACE (path.getRelativePathFrom (root));
            const auto content = contentOf (path);

            for (const auto& buildPath : buildTreePaths)
            {
                const auto text = buildPath.toStdString();
                EXPECT_EQ (std::search (static_cast<const char*> (content.getData()),
                                        static_cast<const char*> (content.getData()) + content.getSize(),
                                        text.begin(), text.end()),
                           static_cast<const char*> (content.getData()) + content.getSize())
                    << "names " << buildPath;
            }

            if (! isElf (path))
                continue;

            ++elfFiles;
            const auto dynamic = runTool ({ "readelf", "--dynamic", path.getFullPathName() });
            ASSERT_EQ (dynamic.exitCode, 0) << dynamic.output;
            EXPECT_FALSE (dynamic.output.contains ("(RPATH)") || dynamic.output.contains ("(RUNPATH)")) << dynamic.output;

            const auto sections = runTool ({ "readelf", "--section-headers", "--wide", path.getFullPathName() });
            ASSERT_EQ (sections.exitCode, 0) << sections.output;
            EXPECT_FALSE (sections.output.contains (" .symtab ")) << "not stripped";
            EXPECT_FALSE (sections.output.contains (" .debug_")) << "carries debugging information";
        }

        // The two programs and the three plug-in modules.
        EXPECT_EQ (elfFiles, 5);
    }

    TEST_F (UnpackedPackage, DependsNamesThePackageOfEveryLibraryTheBinariesLinkOrOpen)
    {
        const auto field = runTool ({ "dpkg-deb", "--field", packageFile.getFullPathName(), "Package", "Version", "Depends" });
        ASSERT_EQ (field.exitCode, 0) << field.output;
        EXPECT_TRUE (field.output.contains ("Package: gloam2\n")) << field.output;
        EXPECT_TRUE (field.output.contains ("Version: " + version + "\n")) << field.output;

        std::set<juce::String> depends;

        for (const auto& item : juce::StringArray::fromTokens (field.output.fromFirstOccurrenceOf ("Depends:", false, false), ",", ""))
            depends.insert (item.trim().upToFirstOccurrenceOf (" ", false, false));

        const auto libraries = runTool ({ "ldconfig", "-p" });
        const auto packageOf = [&] (const juce::String& soname) -> juce::String
        {
            for (const auto& entry : juce::StringArray::fromLines (libraries.output))
                if (entry.trim().startsWith (soname + " ") && entry.contains ("x86-64"))
                    return owningPackage (entry.fromLastOccurrenceOf ("=> ", false, false).trim());

            return {};
        };

        // The framework also opens libraries by name at run time (dlopen), which
        // dpkg-shlibdeps cannot see, so debian/control names them: every such name in the
        // binaries must be there, but for one that is opened only on a call Gloam2 never makes.
        const std::map<juce::String, juce::String> neverOpened {
            { "libXss.so.1", "opened only by Desktop::setScreenSaverEnabled (false)" },
        };
        // Those that Gloam2 does without, which debian/control recommends (any of the
        // alternatives there): the JACK library, without which the Standalone plays
        // through ALSA alone.
        const std::map<juce::String, juce::String> openedIfThere {
            { "libjack.so.0", "the Standalone's JACK audio and MIDI" },
        };
        std::set<juce::String> recommends;
        const auto recommendsField = runTool ({ "dpkg-deb", "--field", packageFile.getFullPathName(), "Recommends" });
        ASSERT_EQ (recommendsField.exitCode, 0) << recommendsField.output;

        for (const auto& item : juce::StringArray::fromTokens (recommendsField.output, ",|", ""))
            recommends.insert (item.trim().upToFirstOccurrenceOf (" ", false, false));
        const juce::String sonameCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_+-");
        std::set<juce::String> opened;

        for (const auto& path : filesUnder (root))
        {
            if (! isElf (path))
                continue;

            SCOPED_TRACE (path.getRelativePathFrom (root));
            const auto dynamic = runTool ({ "readelf", "--dynamic", path.getFullPathName() });
            std::set<juce::String> linked;

            for (const auto& line : juce::StringArray::fromLines (dynamic.output))
            {
                if (! line.contains ("(NEEDED)"))
                    continue;

                const auto soname = line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
                linked.insert (soname);
                const auto package = packageOf (soname);
                ASSERT_TRUE (package.isNotEmpty()) << soname << " is not installed";
                EXPECT_EQ (depends.count (package), 1u) << soname << " comes from " << package << ", which Depends lacks";
            }

            // Names such as "libXext.so.6" among the binary's strings.
            for (const auto& text : juce::StringArray::fromLines (runTool ({ "strings", "-a", path.getFullPathName() }).output))
            {
                const auto name = text.upToLastOccurrenceOf (".so.", false, false);
                const auto major = text.fromLastOccurrenceOf (".so.", false, false);

                if (! text.startsWith ("lib") || ! text.contains (".so.") || ! name.containsOnly (sonameCharacters)
                    || ! major.containsOnly ("0123456789") || major.isEmpty() || linked.count (text) > 0
                    || neverOpened.count (text) > 0)
                    continue;

                opened.insert (text);
                const auto package = packageOf (text);
                ASSERT_TRUE (package.isNotEmpty()) << "the binary opens " << text << ", which is not installed";

                if (openedIfThere.count (text) > 0)
                    EXPECT_EQ (recommends.count (package), 1u) << "the binary opens " << text << " (for "
                                                              << openedIfThere.at (text) << ") from " << package
                                                              << ", which Recommends lacks";
                else
                    EXPECT_EQ (depends.count (package), 1u) << "the binary opens " << text << " from " << package
                                                           << ", which Depends lacks";
            }
        }

        // The framework's windows need these: the scan above must have seen them.
        for (const auto* soname : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1", "libXrandr.so.2",
                                    "libjack.so.0" })
            EXPECT_EQ (opened.count (soname), 1u) << soname;
    }

    TEST_F (UnpackedPackage, DebugPackageHoldsWhatStrippingTookFromEachShippedBinary)
    {
        ASSERT_TRUE (debugPackageFile.existsAsFile()) << missingReleaseFile (debugPackageFile);
        ASSERT_EQ (debugUnpackResult.exitCode, 0) << debugUnpackResult.output;

        const auto fields = runTool ({ "dpkg-deb", "--field", debugPackageFile.getFullPathName(), "Package", "Version", "Depends" });
        EXPECT_EQ (fields.output, "Package: gloam2-dbgsym\nVersion: " + version + "\nDepends: gloam2 (= " + version + ")\n");

        // Debuggers find a binary's file by its build ID; the binary also names it.
        juce::StringArray expected;

        for (const auto& path : filesUnder (root))
        {
            if (! isElf (path))
                continue;

            SCOPED_TRACE (path.getRelativePathFrom (root));
            const auto id = buildIdOf (path);
            ASSERT_EQ (id.length(), 40) << "no build ID";
            const auto name = "usr/lib/debug/.build-id/" + id.substring (0, 2) + "/" + id.substring (2) + ".debug";
            expected.add (name);

            const auto debugFile = debugRoot.getChildFile (name);
            ASSERT_TRUE (debugFile.existsAsFile()) << name;
            EXPECT_EQ (buildIdOf (debugFile), id);

            const auto link = runTool ({ "readelf", "--string-dump=.gnu_debuglink", path.getFullPathName() });
            EXPECT_TRUE (link.output.contains (id.substring (2) + ".debug")) << link.output;

            // The symbol table that the shipped binary no longer has: a backtrace from the
            // audio thread names the processor's block call.
            const auto symbols = runTool ({ "readelf", "--syms", "--wide", debugFile.getFullPathName() });
            EXPECT_TRUE (symbols.output.contains ("Symbol table '.symtab'")) << "no symbol table";
            EXPECT_TRUE (symbols.output.contains ("_ZN19GloamAudioProcessor12processBlockERN4juce11AudioBufferIfEERNS0_10MidiBufferE"));
        }

        ASSERT_EQ (expected.size(), 5);   // the two programs and the three plug-in modules
        expected.sort (false);
        juce::StringArray held;

        for (const auto& file : filesUnder (debugRoot.getChildFile ("usr/lib/debug")))
            held.add (file.getRelativePathFrom (debugRoot));

        held.sort (false);
        EXPECT_EQ (held.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    }

    TEST_F (UnpackedPackage, Vst3LoadsFromThereThroughTheFrameworksHostingAndPlaysANote)
    {
        constexpr double sampleRate = 48000.0;
        // The bundle has to be chosen before scan and load, which take no path of their own.
        HostedPlugin::useBundle (file ("usr/lib/vst3/Gloam2.vst3"));

        const auto found = HostedPlugin::scan();
        ASSERT_EQ (found.size(), 1);
        // This shows that the plug-in found is the unpacked one and not a copy installed on the
        // machine.
        EXPECT_TRUE (juce::File (found[0]->fileOrIdentifier).isAChildOf (root)) << found[0]->fileOrIdentifier;
        EXPECT_EQ (found[0]->name, "Gloam2");
        EXPECT_EQ (found[0]->version, version);
        EXPECT_TRUE (found[0]->isInstrument);

        const auto instance = HostedPlugin::load (sampleRate, 256);
        ASSERT_NE (instance, nullptr);
        const auto output = HostedPlugin::renderPlainA4 (*instance, sampleRate);

        ASSERT_TRUE (TestHelpers::allFiniteAndNormal (output));
        // Both channels must carry sound: finite samples alone would also be true of silence.
        EXPECT_GT (TestHelpers::rms (output, 0), 1e-3);
        EXPECT_GT (TestHelpers::rms (output, 1), 1e-3);
        const auto level = [&] (double hz) { return TestHelpers::toneLevel (output, 0, 16384, 16384, hz, sampleRate); };
        // The second frequency is one semitone up, about 466.16 Hz. Requiring a hundred times its
        // level at 440 Hz tells the right note from a detuned one or from noise.
        EXPECT_GT (level (440.0), 100.0 * level (440.0 * std::pow (2.0, 1.0 / 12.0)));
    }

    TEST_F (UnpackedPackage, ClapLoadsFromThereThroughATestHostAndPlaysANote)
    {
        const ClapHost::Module module (file ("usr/lib/clap/Gloam2.clap").getFullPathName().toStdString());
        ASSERT_TRUE (module.error.empty()) << module.error;
        ASSERT_EQ (module.factory->get_plugin_count (module.factory), 1u);
        EXPECT_EQ (juce::String (module.factory->get_plugin_descriptor (module.factory, 0)->version), version);

        ClapHost::Host host;
        ClapHost::Plugin plugin (module, host);
        ASSERT_NE (plugin.plugin, nullptr);
        ASSERT_TRUE (plugin.activate (48000.0, 1, 256));
        const auto output = ClapHost::render (plugin, { { ClapHost::Scheduled::Kind::noteOn, 0, 69, 0.8 } }, 24000, 256);

        float peak = 0.0f;

        for (const auto sample : output)
        {
            ASSERT_TRUE (std::isfinite (sample));
            peak = std::max (peak, std::abs (sample));
        }

        EXPECT_GT (peak, 0.01f);
        EXPECT_TRUE (host.threadViolations().empty());
    }

    TEST_F (UnpackedPackage, Lv2BundleValidatesWithOnlyTheFrameworksOwnErrors)
    {
        Lv2Checks::expectOnlyFrameworkValidationErrors (file ("usr/lib/lv2/Gloam2.lv2"));
    }

    TEST_F (UnpackedPackage, RendererRunsFromThereInProcessAndThroughThePackagedVst3)
    {
        const auto renderer = file ("usr/bin/gloam2-render");
        const auto versionRun = runTool ({ renderer.getFullPathName(), "--version" });
        EXPECT_EQ (versionRun.exitCode, 0);
        EXPECT_EQ (versionRun.output.trim(), "gloam2-render " + version);

        ScratchDirectory outputs ("package-render");
        // The first way names no plug-in and renders in the program's own process; the second
        // hands it the VST3 from the same unpacked package.
        const juce::StringArray ways[] {
            { "--preset", "2", "--seed", "3" },
            { "--preset", "2", "--plugin", file ("usr/lib/vst3/Gloam2.vst3").getFullPathName() },
        };

        for (const auto& way : ways)
        {
            SCOPED_TRACE (way.joinIntoString (" "));
            const auto wav = outputs.path.getChildFile ("render.wav");
            // Both ways share these options. The short tail keeps the run brief, and 32-bit float
            // samples let the check for non-finite values below mean something.
            juce::StringArray command { renderer.getFullPathName(), "--tail", "0.2", "--bits", "32f", "-q",
                                        "-o", wav.getFullPathName() };
            command.addArray (way);

            const auto run = runTool (command);
            ASSERT_EQ (run.exitCode, 0) << run.output;
            const auto contents = readWav (wav);
            ASSERT_TRUE (contents.valid);
            EXPECT_EQ (nonFiniteCount (contents.audio), 0);
            EXPECT_GT (rmsOf (contents.audio), 1e-3);
            // Both ways write to the same name, so the file is removed to keep the second run from
            // passing on the first one's output.
            wav.deleteFile();
        }
    }

    TEST_F (UnpackedPackage, DesktopEntryIconsAndMetadataAreValidAndPointAtTheApp)
    {
        const auto desktop = file ("usr/share/applications/gloam2.desktop");
        const auto desktopCheck = runTool ({ "desktop-file-validate", desktop.getFullPathName() });
        EXPECT_EQ (desktopCheck.exitCode, 0);
        // The output must be empty as well, because the validator can print remarks and still exit
        // with 0.
        EXPECT_EQ (desktopCheck.output.trim(), "") << "desktop-file-validate reports:\n" << desktopCheck.output;

        const auto entry = juce::StringArray::fromLines (desktop.loadFileAsString());
        // StringArray::contains compares whole lines, so an Exec line with further arguments would
        // fail here.
        EXPECT_TRUE (entry.contains ("Exec=gloam2"));
        EXPECT_TRUE (entry.contains ("Icon=gloam2"));
        EXPECT_EQ (modeOf (file ("usr/bin/gloam2")), 0755);

        for (const auto size : { 48, 128, 256 })
        {
            const auto sizeName = juce::String (size) + "x" + juce::String (size);
            // An image that is missing or can't be decoded comes back invalid with a width and
            // height of 0, which fails both comparisons.
            const auto image = juce::ImageFileFormat::loadFrom (file ("usr/share/icons/hicolor/" + sizeName + "/apps/gloam2.png"));
            EXPECT_EQ (image.getWidth(), size) << sizeName;
            EXPECT_EQ (image.getHeight(), size) << sizeName;
        }

        const auto metainfo = file ("usr/share/metainfo/example.brennow.gloam2.metainfo.xml");
        const auto metadataCheck = runTool ({ "appstreamcli", "validate", "--no-net", metainfo.getFullPathName() });
        EXPECT_EQ (metadataCheck.exitCode, 0) << metadataCheck.output;

        for (const auto& line : juce::StringArray::fromLines (metadataCheck.output))
            EXPECT_FALSE (line.startsWith ("E:") || line.startsWith ("W:")) << line;

        const auto xml = juce::parseXML (metainfo);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getChildByName ("launchable")->getAllSubText(), "gloam2.desktop");
        // getChildByName returns the first match, so the release being tested has to be the first
        // one listed in the metadata.
        EXPECT_EQ (xml->getChildByName ("releases")->getChildByName ("release")->getStringAttribute ("version"), version);
    }

    TEST_F (UnpackedPackage, ManualPagesRenderCleanlyAndTheRenderersFollowsItsHelp)
    {
        juce::StringPairArray environment;
        environment.set ("MANWIDTH", "80");
        environment.set ("LC_ALL", "C"); // plain ASCII hyphens and dashes

        const std::pair<const char*, const char*> pages[] {
            { "usr/share/man/man1/gloam2.1.gz", "gloam2 - polyphonic super-saw synthesizer" },
            { "usr/share/man/man1/gloam2-render.1.gz", "gloam2-render - render MIDI" },
        };

        for (const auto& [path, name] : pages)
        {
            SCOPED_TRACE (path);
            const auto page = runTool ({ "man", "--warnings", "-l", file (path).getFullPathName() }, environment);
            EXPECT_EQ (page.exitCode, 0) << page.output;
            EXPECT_FALSE (page.output.contains ("warning:")) << page.output;
            // Justified text: compare with runs of blanks made one.
            auto words = juce::StringArray::fromTokens (page.output, " \n", "");
            words.removeEmptyStrings();
            const auto text = words.joinIntoString (" ");
            EXPECT_TRUE (text.contains (name)) << page.output;
            EXPECT_TRUE (text.contains (version)) << "the page names another version";
        }

        // Every option the program explains is in its page, which is made from that text.
        const auto help = runTool ({ file ("usr/bin/gloam2-render").getFullPathName(), "--help" });
        const auto page = runTool ({ "man", "-l", file ("usr/share/man/man1/gloam2-render.1.gz").getFullPathName() }, environment);
        int options = 0;

        for (const auto& token : juce::StringArray::fromTokens (help.output, " \n,", ""))
            if (token.startsWith ("--") && token.length() > 2)
            {
                ++options;
                EXPECT_TRUE (page.output.contains (token)) << token;
            }

        EXPECT_GE (options, 5) << help.output;

        // The everyday commands, from resources/linux/gloam2-render.h2m.
        const auto examples = page.output.fromFirstOccurrenceOf ("\nEXAMPLES\n", false, false);
        EXPECT_TRUE (examples.contains ("--no-drums") && examples.contains ("--stems") && examples.contains ("--shard")
                     && examples.contains ("--map"))
            << page.output;
    }

    TEST_F (UnpackedPackage, LintianReportsNoErrorAndNoWarning)
    {
        ASSERT_TRUE (debugPackageFile.existsAsFile()) << missingReleaseFile (debugPackageFile);

        // Warnings that stay are overridden inside the package, each with its reason. The
        // release is built without -g (debian/rules says why), so the debug package holds
        // symbol tables only, which lintian calls a debug file with no debug symbols.
        const auto report = runTool ({ "lintian", "--fail-on", "error,warning", "--display-level", ">=warning",
                                       "--suppress-tags", "debug-file-with-no-debug-symbols",
                                       packageFile.getFullPathName(), debugPackageFile.getFullPathName() },
                                     {}, 600000);
        EXPECT_EQ (report.exitCode, 0) << report.output;

        for (const auto& line : juce::StringArray::fromLines (report.output))
            EXPECT_FALSE (line.startsWith ("E:") || line.startsWith ("W:")) << line;
    }

    //==============================================================================
    /** The tarball unpacked once per test process, as a user unpacks it. */
    class UnpackedTarball : public UnpackedPackage
    {
    protected:
        static void SetUpTestSuite()
        {
            // This function hides the base class's static one, so the call must be explicit. It
            // comes first because it creates the scratch directory into which tar unpacks.
            UnpackedPackage::SetUpTestSuite();

            if (tarballFile.existsAsFile())
                untarResult = runTool ({ "tar", "-xzf", tarballFile.getFullPathName(), "-C", scratch->path.getFullPathName() });

            top = scratch->path.getChildFile ("gloam2-" + version + "-linux-x86_64");
        }

        void SetUp() override
        {
            // A failed assertion in the base returns from that function alone, so the tarball's
            // checks below still run and report. The test body is skipped in either case.
            UnpackedPackage::SetUp();
            ASSERT_TRUE (tarballFile.existsAsFile()) << missingReleaseFile (tarballFile);
            ASSERT_EQ (untarResult.exitCode, 0) << untarResult.output;
            ASSERT_TRUE (top.isDirectory()) << "the tarball has no top directory " << top.getFileName();
        }

        static inline ToolResult untarResult;
        static inline juce::File top;
    };

    TEST_F (UnpackedTarball, HoldsThePackagesFilesAndItsInstaller)
    {
        // Starting at usr makes the keys line up: usr/bin/gloam2 in the package and bin/gloam2 in
        // the tarball both become "bin/gloam2".
        auto packaged = snapshot (file ("usr"));
        juce::StringArray debianOnly;

        // Erasing invalidates the iterator, so the loop continues from the one that erase returns
        // and advances by itself only for entries it keeps.
        for (auto it = packaged.begin(); it != packaged.end();)
            if (it->first.startsWith ("share/lintian"))
            {
                debianOnly.add (it->first);
                it = packaged.erase (it);
            }
            else
            {
                ++it;
            }

        auto unpacked = snapshot (top);
        // This must hold before the lookup below, because operator[] would insert an empty entry
        // for a missing installer.
        ASSERT_EQ (unpacked.count ("install.sh"), 1u);
        EXPECT_EQ (unpacked["install.sh"].upToFirstOccurrenceOf (" ", false, false), "755");
        // The package has no installer, so its entry is taken out before the trees are compared.
        unpacked.erase ("install.sh");

        EXPECT_EQ (describeDifferences (packaged, unpacked), "");
        EXPECT_FALSE (debianOnly.isEmpty()) << "the package should carry its lintian overrides";
    }

    TEST_F (UnpackedTarball, InstallerInstallsForOneUserAndUninstallRemovesExactlyWhatItCopied)
    {
        ScratchDirectory home ("home");
        const auto h = home.path;

        // Someone's own things already in the places the installer writes to.
        h.getChildFile (".vst3/Other.vst3/Contents/x86_64-linux/Other.so").create();
        h.getChildFile (".local/bin/other-tool").replaceWithText ("#!/bin/sh\n");
        h.getChildFile (".local/share/applications/other.desktop").replaceWithText ("[Desktop Entry]\n");
        h.getChildFile (".local/share/man/man1/other.1").create();
        const auto before = snapshot (h);

        juce::StringPairArray environment;
        environment.set ("HOME", h.getFullPathName());
        environment.set ("XDG_DATA_HOME", "");
        environment.set ("PATH", h.getChildFile (".local/bin").getFullPathName() + ":/usr/bin:/bin");
        const auto installer = top.getChildFile ("install.sh").getFullPathName();

        // Twice: a second installation replaces the first.
        for (int round = 0; round < 2; ++round)
        {
            const auto install = runTool ({ installer }, environment);
            ASSERT_EQ (install.exitCode, 0) << install.output;
        }

        const std::pair<const char*, const char*> installed[] {
            { ".vst3/Gloam2.vst3/Contents/x86_64-linux/Gloam2.so", "lib/vst3/Gloam2.vst3/Contents/x86_64-linux/Gloam2.so" },
            { ".lv2/Gloam2.lv2/libGloam2.so", "lib/lv2/Gloam2.lv2/libGloam2.so" },
            { ".lv2/Gloam2.lv2/manifest.ttl", "lib/lv2/Gloam2.lv2/manifest.ttl" },
            { ".lv2/Gloam2.lv2/presets.ttl", "lib/lv2/Gloam2.lv2/presets.ttl" },
            { ".clap/Gloam2.clap", "lib/clap/Gloam2.clap" },
            { ".local/bin/gloam2", "bin/gloam2" },
            { ".local/bin/gloam2-render", "bin/gloam2-render" },
            { ".local/share/man/man1/gloam2-render.1.gz", "share/man/man1/gloam2-render.1.gz" },
            { ".local/share/icons/hicolor/256x256/apps/gloam2.png", "share/icons/hicolor/256x256/apps/gloam2.png" },
        };

        for (const auto& [path, source] : installed)
        {
            EXPECT_TRUE (h.getChildFile (path).hasIdenticalContentTo (top.getChildFile (source))) << path;
            EXPECT_EQ (modeOf (h.getChildFile (path)), modeOf (top.getChildFile (source))) << path;
        }

        // Usable from there: the program runs, hosts find the VST3 in ~/.vst3 and the CLAP
        // in ~/.clap, and the menu entry starts the app by its full path.
        const auto renderVersion = runTool ({ h.getChildFile (".local/bin/gloam2-render").getFullPathName(), "--version" },
                                            environment);
        EXPECT_EQ (renderVersion.output.trim(), "gloam2-render " + version);

        HostedPlugin::useBundle (h.getChildFile (".vst3/Gloam2.vst3"));
        EXPECT_EQ (HostedPlugin::scan().size(), 1);

        {
            const ClapHost::Module clap (h.getChildFile (".clap/Gloam2.clap").getFullPathName().toStdString());
            EXPECT_TRUE (clap.error.empty()) << clap.error;
        }

        const auto desktop = h.getChildFile (".local/share/applications/gloam2.desktop");
        const auto exec = juce::StringArray::fromLines (desktop.loadFileAsString()).joinIntoString ("\n")
                              .fromFirstOccurrenceOf ("\nExec=", false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_EQ (execArguments (exec.toStdString()).value_or (std::vector<std::string> { "(not valid)" }),
                   std::vector<std::string> { h.getChildFile (".local/bin/gloam2").getFullPathName().toStdString() });
        EXPECT_EQ (runTool ({ "desktop-file-validate", desktop.getFullPathName() }).output.trim(), "");

        const auto uninstall = runTool ({ installer, "--uninstall" }, environment);
        ASSERT_EQ (uninstall.exitCode, 0) << uninstall.output;
        EXPECT_EQ (describeDifferences (before, snapshot (h)), "");

        // A second --uninstall finds nothing to do and touches nothing.
        const auto again = runTool ({ installer, "--uninstall" }, environment);
        EXPECT_EQ (again.exitCode, 0) << again.output;
        EXPECT_EQ (describeDifferences (before, snapshot (h)), "");
    }

    /** Where install.sh puts a file of the tarball, relative to HOME. */
    std::string installedPath (const std::string& tarballPath)
    {
        for (const auto& [from, to] : { std::pair { "lib/vst3/", ".vst3/" }, std::pair { "lib/lv2/", ".lv2/" },
                                        std::pair { "lib/clap/", ".clap/" } })
            if (tarballPath.rfind (from, 0) == 0)
                return to + tarballPath.substr (std::strlen (from));

        return ".local/" + tarballPath; // bin/ and share/
    }

    std::vector<std::string> linesOf (const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream stream (text);

        for (std::string line; std::getline (stream, line);)
            lines.push_back (line);

        return lines;
    }

    TEST_F (UnpackedTarball, InstallerWorksInAnyHomeAndItsMenuEntryStartsTheAppByItsPath)
    {
        struct Home
        {
            const char* what;
            std::string name;
            bool binOnPath;
            bool systemPackage; // a stand-in dpkg-query says the gloam2 package is installed
        };

        const Home homes[] {
            { "plain", "home", true, false },
            { "a space", "my home", false, false },
            { "an ampersand", "Tom & Jerry", true, false },
            { "a bar", "a|b", false, false },
            { "quotes", "it's \"quoted\"", true, false },
            { "a backslash", "back\\slash", false, false },
            { "dollars and backticks", "cost $5 `id` $(id)", true, false },
            { "UTF-8 beyond ASCII", "Zo\xc3\xab \xe9\x9f\xb3\xe6\xa5\xbd", false, true },
            { "a percent sign and shell characters", "100% ~me; #1 <*?>", true, false },
            { "an equals sign", "a=b", false, false },
            { "Latin-1 bytes", "caf\xe9", true, false },
        };

        ScratchDirectory scratch ("homes");
        const fs::path base (scratch.path.getFullPathName().toStdString());
        const fs::path tarballTop (top.getFullPathName().toStdString());
        const auto installer = top.getChildFile ("install.sh");
        const auto released = treeOf (tarballTop);
        const auto templateLines = linesOf (bytesOf (tarballTop / "share/applications/gloam2.desktop"));
        const auto systemPackage = standInPrograms (scratch.path.getChildFile ("stand-ins"), { { "dpkg-query", "printf installed" } });

        for (const auto& home : homes)
        {
            SCOPED_TRACE (home.what);
            const auto h = base / home.name;

            // Someone's own things already in the places the installer writes to.
            fs::create_directories (h / ".local/bin");
            fs::create_directories (h / ".local/share/applications");
            fs::create_directories (h / ".vst3/Other.vst3");
            std::ofstream (h / ".local/bin/other-tool") << "#!/bin/sh\n";
            std::ofstream (h / ".local/share/applications/other.desktop") << "[Desktop Entry]\n";
            const auto before = treeOf (h);

            const auto install = runInstaller (installer, h, {}, home.binOnPath, home.systemPackage ? systemPackage : juce::String());

            if (install.exitCode != 0)
            {
                ADD_FAILURE() << "install.sh failed:\n" << install.output;
                continue;
            }

            // Every file of the tarball in its place, as it is there (modes too), never a link.
            const auto installed = treeOf (h);

            for (const auto& [path, description] : released)
                if (path != "install.sh" && path != "share/applications/gloam2.desktop" && description.contains (" "))
                    EXPECT_EQ (installed.count (installedPath (path)) ? installed.at (installedPath (path)) : "missing", description) << path;

            // The menu entry: the package's own, but for Exec, which runs the installed app
            // by its full path as a launcher reads it; sh finds it where no Exec can name it.
            const auto entry = h / ".local/share/applications/gloam2.desktop";
            const auto entryLines = linesOf (bytesOf (entry));
            ASSERT_EQ (entryLines.size(), templateLines.size());
            std::vector<std::string> exec { "(no Exec)" };

            for (size_t i = 0; i < entryLines.size(); ++i)
                if (templateLines[i] != "Exec=gloam2")
                    EXPECT_EQ (entryLines[i], templateLines[i]);
                else if (entryLines[i].rfind ("Exec=", 0) == 0)
                    exec = execArguments (entryLines[i].substr (5)).value_or (std::vector<std::string> { "(not valid)", entryLines[i] });

            const bool nameable = home.name.find ('=') == std::string::npos
                               && juce::CharPointer_UTF8::isValidString (home.name.c_str(), (int) home.name.size());
            const auto expectedExec = nameable ? std::vector<std::string> { (h / ".local/bin/gloam2").string() }
                                               : std::vector<std::string> { "/bin/sh", "-c", "exec \"$HOME/.local/bin/gloam2\"" };
            EXPECT_EQ (exec, expectedExec);

            const auto copy = base / "entry.desktop";
            fs::copy_file (entry, copy, fs::copy_options::overwrite_existing);
            const auto validation = runTool ({ "desktop-file-validate", copy.string() });
            EXPECT_EQ (validation.exitCode, 0);
            EXPECT_EQ (validation.output.trim(), "");

            // How to put ~/.local/bin on PATH, when it is not; two Gloam2s, when the system has one.
            EXPECT_EQ (install.output.contains ("PATH=\"$HOME/.local/bin:$PATH\""), ! home.binOnPath) << install.output;

            if (home.systemPackage)
                EXPECT_TRUE (install.output.contains ("hosts will list two Gloam2s")) << install.output;

            const auto uninstall = runInstaller (installer, h, { "--uninstall" }, home.binOnPath);
            EXPECT_EQ (uninstall.exitCode, 0) << uninstall.output;
            EXPECT_EQ (describeDifferences (before, treeOf (h)), "");
        }
    }

    TEST_F (UnpackedTarball, InstallerNeverWritesThroughALinkAndUninstallPutsBackWhatItReplaced)
    {
        ScratchDirectory scratch ("links");
        const auto h = fs::path (scratch.path.getFullPathName().toStdString()) / "home";
        const auto installer = top.getChildFile ("install.sh");
        const auto released = treeOf (fs::path (top.getFullPathName().toStdString()));

        // The user's own: ~/.local/bin/gloam2-render a link to a script of theirs,
        // ~/.local/bin/gloam2 a script of theirs, ~/.vst3/Gloam2.vst3 a link to a bundle
        // they built, the menu entry a link to nowhere, and the manual pages kept elsewhere
        // through a link to a directory (which is used as that directory).
        fs::create_directories (h / "scripts");
        std::ofstream (h / "scripts/my-render") << "#!/bin/sh\necho mine\n";
        fs::permissions (h / "scripts/my-render", fs::perms::owner_all);
        fs::create_directories (h / ".local/bin");
        fs::create_symlink ("../../scripts/my-render", h / ".local/bin/gloam2-render");
        std::ofstream (h / ".local/bin/gloam2") << "#!/bin/sh\nexec my-gloam2\n";
        fs::create_directories (h / "build/Gloam2.vst3/Contents/x86_64-linux");
        std::ofstream (h / "build/Gloam2.vst3/Contents/x86_64-linux/Gloam2.so") << "a build of their own";
        fs::create_directories (h / ".vst3");
        fs::create_directory_symlink ("../build/Gloam2.vst3", h / ".vst3/Gloam2.vst3");
        fs::create_directories (h / ".local/share/applications");
        fs::create_symlink (h / "nowhere.desktop", h / ".local/share/applications/gloam2.desktop");
        fs::create_directories (h / "elsewhere/man");
        fs::create_directory_symlink ("../../elsewhere/man", h / ".local/share/man");
        const auto before = treeOf (h);
        const auto theirs = [&] { return std::pair { treeOf (h / "scripts"), treeOf (h / "build") }; };
        const auto theirsBefore = theirs();

        // Twice: the second installation replaces the first, and still knows what the first replaced.
        for (int round = 0; round < 2; ++round)
        {
            const auto install = runInstaller (installer, h, {}, true);
            ASSERT_EQ (install.exitCode, 0) << install.output;
            EXPECT_TRUE (install.output.contains (".local/bin/gloam2-render (a symbolic link to ../../scripts/my-render)"))
                << install.output;
            EXPECT_TRUE (theirs() == theirsBefore) << "the targets of the links changed";
            EXPECT_FALSE (fs::exists (fs::symlink_status (h / "nowhere.desktop")));

            const auto installed = treeOf (h);
            const std::pair<const char*, const char*> placed[] {
                { ".local/bin/gloam2-render", "bin/gloam2-render" },
                { ".local/bin/gloam2", "bin/gloam2" },
                { ".vst3/Gloam2.vst3/Contents/x86_64-linux/Gloam2.so", "lib/vst3/Gloam2.vst3/Contents/x86_64-linux/Gloam2.so" },
                { "elsewhere/man/man1/gloam2.1.gz", "share/man/man1/gloam2.1.gz" },
            };

            for (const auto& [path, source] : placed)
                EXPECT_EQ (installed.count (path) ? installed.at (path) : "missing", released.at (source)) << path;
        }

        const auto uninstall = runInstaller (installer, h, { "--uninstall" }, true);
        EXPECT_EQ (uninstall.exitCode, 0) << uninstall.output;
        EXPECT_EQ (describeDifferences (before, treeOf (h)), "");
    }

    TEST_F (UnpackedTarball, InstallationCutShortIsUndoneAndLeavesNothing)
    {
        // A copy that fails midway (a file of the user's is where the manual pages'
        // directory goes): the installer undoes what it did. The installer killed midway
        // (a stand-in cp sends SIGKILL at the copy after the renderer's): the
        // manifest, written as the files are placed, lets --uninstall undo it. Either way
        // the user's link that was replaced before the stop comes back.
        ScratchDirectory scratch ("cut-short");
        const fs::path base (scratch.path.getFullPathName().toStdString());
        const auto installer = top.getChildFile ("install.sh");
        const auto killingCopy = standInPrograms (scratch.path.getChildFile ("stand-ins"),
                                                  { { "cp", "[ -e \"$0.after\" ] && kill -KILL $PPID && exit 1\n"
                                                            "case $2 in */bin/gloam2-render) touch \"$0.after\" ;; esac\n"
                                                            "exec /bin/cp \"$@\"" } });

        const struct
        {
            const char* what;
            bool blockedManualPages;
            juce::String extraPath;
            bool killed;
        } ways[] { { "a copy fails", true, {}, false }, { "killed", false, killingCopy, true } };

        for (const auto& way : ways)
        {
            SCOPED_TRACE (way.what);
            const auto h = base / way.what;
            fs::create_directories (h / ".local/bin");
            fs::create_directories (h / ".local/share");
            std::ofstream (h / "my-render") << "#!/bin/sh\n";
            fs::create_symlink ("../../my-render", h / ".local/bin/gloam2-render");

            if (way.blockedManualPages)
                std::ofstream (h / ".local/share/man") << "not a directory\n";

            const auto before = treeOf (h);
            const auto install = runInstaller (installer, h, {}, true, way.extraPath);
            EXPECT_NE (install.exitCode, 0) << install.output;

            if (way.killed)
            {
                EXPECT_TRUE (fs::is_regular_file (fs::symlink_status (h / ".local/bin/gloam2-render"))) << "killed too early";
                EXPECT_TRUE (fs::is_regular_file (h / ".local/share/gloam2/installed-files")) << "no manifest left";
            }
            else
            {
                EXPECT_EQ (describeDifferences (before, treeOf (h)), "") << install.output;
            }

            const auto uninstall = runInstaller (installer, h, { "--uninstall" }, true);
            EXPECT_EQ (uninstall.exitCode, 0) << uninstall.output;
            EXPECT_EQ (describeDifferences (before, treeOf (h)), "") << uninstall.output;
        }
    }
}
