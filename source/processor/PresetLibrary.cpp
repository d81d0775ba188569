/*
 * Reads, checks, lists and writes preset files, one file per preset, in a folder whose subfolders
 * are banks. Reading runs from the file's bytes through the XML checks to a copy of the sound's
 * values, and stops at the first refusal with its reason. Listing, renaming and importing go
 * through that same reading, so they agree on what can be loaded. Every write goes to a temporary
 * beside the target, is flushed, and only then takes the final name. The folder's path is the one
 * thing an instance holds: nothing is cached, so each call sees the disk as it is then.
 */
#include "processor/PresetLibrary.h"

#include "processor/Parameters.h"
#include "processor/SavedState.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    namespace fs = std::filesystem;

    constexpr const char* rootTag = "gloam2preset";

    /** A preset is four levels at most (gloam2preset, state, PARAM) and a few dozen
        elements: the limits CheckedXml counts as it reads. */
    constexpr CheckedXml::Limits presetLimits { (size_t) PresetLibrary::maximumFileBytes, 4, 200,
                                                CheckedXml::maximumAttributeBytes };

    juce::String errnoText (int error) { return juce::String::fromUTF8 (std::strerror (error)); }

    juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

    std::string nativePath (const juce::File& file) { return file.getFullPathName().toStdString(); }

    // Built once, on first use, from the parameter lists themselves, so a parameter added to one
    // of these lists is at once required of every preset file. The order decides which missing
    // value parse() names first.
    const std::vector<juce::String>& everyParameterID()
    {
        static const auto ids = []
        {
            std::vector<juce::String> all;

            for (const auto& list : { oscillatorParameters(), phaserParameters(), delayParameters(), reverbParameters(),
                                      envelopeParameters (ParameterIDs::amplitude), envelopeParameters (ParameterIDs::filter) })
                for (const auto& spec : list)
                    all.push_back (spec.id);

            all.push_back (ParameterIDs::master);
            return all;
        }();

        return ids;
    }

    /** Text a preset may hold besides its name: XML 1.0 cannot carry control characters
        other than tabs and line ends, so they are left out. */
    juce::String withoutControlCharacters (const juce::String& text)
    {
        juce::String kept;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            // A carriage return is dropped as well, so "a\r\nb" becomes "a\nb". Characters from
            // 0x7f up are kept, since XML 1.0 can carry them.
            if (c >= 0x20 || c == '\t' || c == '\n')
                kept += juce::String::charToString (c);
        }

        return kept;
    }

    /** The bytes of a regular file of at most maximumBytes. Opened without waiting, so
        that a named pipe given the extension cannot hang the reader. */
    bool readRegularFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& bytes, juce::String& problem)
    {
        // O_NONBLOCK is what makes opening a pipe without a writer return at once, and O_NOCTTY
        // keeps a terminal device from becoming the process's controlling terminal. A folder opens
        // without error when only reading is asked for, so the kind of file is tested below.
        const auto fd = ::open (nativePath (file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

        if (fd < 0)
        {
            problem = "it cannot be opened: " + errnoText (errno);
            return false;
        }

        struct stat info {};
        // Every failure after the open leaves through here, so that the descriptor is closed
        // exactly once. The message is built before the call, which means errno is read before
        // close() can change it.
        const auto closeAndFail = [&] (const juce::String& why)
        {
            ::close (fd);
            problem = why;
            return false;
        };

        // Examined through the open descriptor, not by path: the file measured here is the one
        // read below, even if another takes its name meanwhile.
        if (::fstat (fd, &info) != 0)
            return closeAndFail ("it cannot be examined: " + errnoText (errno));

        if (S_ISDIR (info.st_mode))
            return closeAndFail ("it is a folder, not a file");

        if (! S_ISREG (info.st_mode))
            return closeAndFail ("it is not a regular file");

        // With the presets' limit of 64 * 1024, a file of 65536 bytes is read and one of 65537 is
        // refused before any memory is set aside for it.
        if (info.st_size > maximumBytes)
            return closeAndFail ("it is " + juce::String ((juce::int64) info.st_size) + " bytes long; a preset is at most "
                                 + juce::String (maximumBytes));

        // The size found above bounds the reading, so a file that grows meanwhile is cut at its
        // old length. An empty file gives an empty block and succeeds here; parse() is what
        // refuses it.
        bytes.setSize ((size_t) info.st_size);
        size_t done = 0;

        while (done < bytes.getSize())
        {
            const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + done, bytes.getSize() - done);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return closeAndFail ("it cannot be read: " + errnoText (errno));

            if (got == 0)
                break;  // shortened while being read: what was there is checked

            done += (size_t) got;
        }

        // Trims the block to what came: if 3000 bytes were expected and the file ended after 1200,
        // the parser gets 1200 and no uninitialised tail.
        bytes.setSize (done);
        ::close (fd);
        return true;
    }

    // Writes all size bytes or returns false with errno saying why. One write() may take only part
    // of the data, so the loop moves on by what was taken and asks again; a signal's interruption
    // is not a failure.
    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                // A write that takes nothing sets no errno, so one is chosen here; otherwise the
                // caller would report whatever error happened last.
                if (written == 0)
                    errno = ENOSPC;

                return false;
            }

            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    /** Makes directory and its parents; the problem when it cannot. */
    juce::String makeDirectories (const juce::File& directory)
    {
        // The error-code forms of the filesystem calls are used throughout, because the others
        // throw and this class reports problems as text.
        std::error_code error;
        const fs::path path (nativePath (directory));

        if (fs::is_directory (path, error))
            return {};

        fs::create_directories (path, error);

        // Checked again after making it, since success is judged by a folder being there and not
        // only by the call having reported no error.
        if (! error && fs::is_directory (path, error))
            return {};

        // Say which part of the way is in the way.
        for (auto part = path; ! part.empty() && part != part.parent_path(); part = part.parent_path())
        {
            // A separate code for the search, so that the error from making the folder is still
            // there for the message below. The walk goes from the full path upwards and ends at
            // the root, which is its own parent.
            std::error_code ignored;

            if (fs::exists (part, ignored) && ! fs::is_directory (part, ignored))
                return juce::String::fromUTF8 (part.c_str()) + " is a file, not a folder";
        }

        return "cannot make the folder " + directory.getFullPathName() + ": "
               + (error ? juce::String (error.message()) : juce::String ("it is not a folder"));
    }

    // Flushes the directory's own entries, so that a rename or a deletion in it outlasts a power
    // cut; flushing a file's contents does not cover its name. Failure is ignored: the change has
    // already been made by then.
    void syncDirectory (const juce::File& directory)
    {
        const auto fd = ::open (nativePath (directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    /** Puts the written temporary at target without ever replacing a file there:
        renameat2's no-replace, or where a file system lacks it a hard link. */
    int placeWithoutReplacing (const std::string& temporary, const std::string& target)
    {
        // Returns 0 or an errno value, EEXIST when the name is taken. The test and the move are
        // one step in the kernel, so two savers of the same name cannot both succeed. On failure
        // the temporary is left for the caller to remove.
        if (::renameat2 (AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return 0;

        // These three mean that the kernel or the file system does not know the call or its flag,
        // so another way is tried. Anything else, EEXIST included, is the real answer.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return errno;

        // link() also fails with EEXIST when the target is there, in one step. Once it succeeds
        // the file has two names, and removing the temporary one leaves only the target.
        if (::link (temporary.c_str(), target.c_str()) == 0)
        {
            ::unlink (temporary.c_str());
            return 0;
        }

        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
            return errno;

        // Neither (FAT and the like): looked at first, which another saver could beat
        // by a moment; what it leaves is whole all the same.
        struct stat existing {};

        // lstat() and not stat(): a symbolic link that points nowhere still occupies the name, and
        // rename() would replace it.
        if (::lstat (target.c_str(), &existing) == 0)
            return EEXIST;

        return ::rename (temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
    }

    // The test ignores case and anything after the first dot: "Con.warm" gives the stem "CON" and
    // is reserved. "com1" is reserved too, while "COM0" fails the digit test and "COM10" the
    // length.
    bool isReservedDeviceName (const juce::String& name)
    {
        // Other systems reserve these whatever follows a dot ("nul.txt" too).
        const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();

        if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
            return true;

        return stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT"))
               && stem.getLastCharacter() >= '1' && stem.getLastCharacter() <= '9';
    }

    // The length test refuses a file named by the extension alone, so the stem taken from an
    // accepted name is not empty.
    bool hasPresetExtension (const juce::String& fileName)
    {
        return fileName.endsWithIgnoreCase (PresetLibrary::fileExtension)
               && fileName.length() > (int) std::strlen (PresetLibrary::fileExtension);
    }

    // Drops the extension's length without looking at what is there, so call it only on names that
    // hasPresetExtension accepts. The extension is ASCII, so its 13 bytes are also 13 characters.
    juce::String stemOf (const juce::String& fileName)
    {
        return fileName.dropLastCharacters ((int) std::strlen (PresetLibrary::fileExtension));
    }

    // Numbers compare by value and case is ignored: "Pad 2" comes before "pad 10". Names that
    // differ only in case, such as "Pad" and "pad", tie there and are settled by plain comparison,
    // so their order does not depend on the order the directory gave them in.
    bool naturalOrder (const juce::String& a, const juce::String& b)
    {
        const auto byText = a.compareNatural (b, false);
        return byText != 0 ? byText < 0 : a < b;
    }

    /** The preset files and banks in one directory. */
    struct DirectoryContents
    {
        std::vector<PresetLibrary::Entry> presets;
        std::vector<std::pair<juce::String, juce::File>> banks;
        juce::String problem;
    };

    // Reads one level only. list() asks for banks at the folder's top and not inside a bank, so
    // folders within a bank are ignored. Each preset file is read and checked in full, but only
    // its problem is kept.
    DirectoryContents readDirectory (const juce::File& directory, const juce::String& bank, bool withBanks)
    {
        DirectoryContents contents;
        std::error_code error;
        fs::directory_iterator entries (nativePath (directory), error);

        if (error)
        {
            // A folder that does not exist yet is simply empty, as before the first save, and
            // gives no problem.
            if (error != std::errc::no_such_file_or_directory)
                contents.problem = error == std::errc::not_a_directory
                                       ? directory.getFullPathName() + " is a file, not a folder"
                                       : directory.getFullPathName() + " cannot be read: " + juce::String (error.message());

            return contents;
        }

        // The increment reports failure through error, which is looked at after the loop. The
        // entries' own type errors go to typeError, so one odd entry is not mistaken for a failure
        // of the whole directory.
        for (const fs::directory_iterator end; entries != end; entries.increment (error))
        {
            if (error)
                break;

            const std::string rawName = entries->path().filename().native();

            // Hidden files, the temporaries of saves among them, are not presets.
            if (rawName.empty() || rawName[0] == '.')
                continue;

            const auto fileName = juce::String::fromUTF8 (rawName.c_str());
            const auto file = directory.getChildFile (fileName);
            std::error_code typeError;
            const auto isFolder = entries->is_directory (typeError);

            // Such a name may not survive the conversion to a juce::String, so the path made from
            // it might not lead back to the file. It is listed as a bad entry, without being
            // opened, if it has the extension, and passed over otherwise.
            if (! juce::CharPointer_UTF8::isValidString (rawName.c_str(), (int) rawName.size()))
            {
                if (hasPresetExtension (fileName))
                    contents.presets.push_back ({ bank, stemOf (fileName), file, "its file name is not UTF-8 text" });

                continue;
            }

            // A folder whose name ends in the extension is not a preset; at the top it is a bank
            // like any other. The type follows symbolic links, so a link to a folder counts as a
            // folder.
            if (hasPresetExtension (fileName) && ! isFolder)
            {
                PresetLibrary::Entry entry { bank, stemOf (fileName), file, {} };
                entry.problem = PresetLibrary::read (file).problem;
                contents.presets.push_back (entry);
            }
            else if (isFolder && withBanks)
            {
                contents.banks.emplace_back (fileName, file);
            }
        }

        // What was found before the failure stays in the result, sorted below as usual, beside the
        // problem.
        if (error)
            contents.problem = directory.getFullPathName() + " cannot be read: " + juce::String (error.message());

        std::sort (contents.presets.begin(), contents.presets.end(),
                   [] (const auto& a, const auto& b) { return naturalOrder (a.name, b.name); });
        std::sort (contents.banks.begin(), contents.banks.end(),
                   [] (const auto& a, const auto& b) { return naturalOrder (a.first, b.first); });
        return contents;
    }
}

// Only works out the path. Nothing is made on disk until makeFolder() or a write.
juce::File PresetLibrary::userFolder()
{
    juce::File base;

    if (const auto* dataHome = std::getenv ("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/')
        base = juce::File (juce::String::fromUTF8 (dataHome));
    else
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");

    return base.getChildFile ("Gloam2").getChildFile ("Presets");
}

PresetLibrary::PresetLibrary (juce::File presetsFolder) : folder (std::move (presetsFolder)) {}

// The order of the entries comes from how they are gathered: the top's presets, then bank after
// bank, each already sorted by readDirectory. Sorting the whole list again by name would mix the
// banks.
PresetLibrary::Listing PresetLibrary::list() const
{
    Listing listing;
    auto top = readDirectory (folder, {}, true);
    listing.problem = top.problem;
    listing.entries = std::move (top.presets);

    for (const auto& [bank, directory] : top.banks)
    {
        auto contents = readDirectory (directory, bank, false);

        // An unreadable bank is shown as one bad entry, so that the menu says why it is empty.
        if (contents.problem.isNotEmpty())
            listing.entries.push_back ({ bank, {}, directory, contents.problem });

        for (auto& entry : contents.presets)
            listing.entries.push_back (std::move (entry));
    }

    return listing;
}

PresetLibrary::Reading PresetLibrary::read (const juce::File& file)
{
    juce::MemoryBlock bytes;
    Reading reading;

    // On failure the reason is already in reading.problem, and the absent preset marks the
    // refusal.
    if (! readRegularFile (file, maximumFileBytes, bytes, reading.problem))
        return reading;

    return parse (bytes.getData(), bytes.getSize());
}

// The checks run from the outside in: the kind of document, its format version, the state's
// values, then completeness. A file from a later format is therefore reported as such before its
// contents are judged by this format's rules.
PresetLibrary::Reading PresetLibrary::parse (const void* text, size_t sizeInBytes)
{
    Reading reading;
    // Reading owns its XML through a unique_ptr and can only be moved. After this call the local
    // one has been moved from, so each use must return at once.
    const auto refuse = [&reading] (const juce::String& why)
    {
        reading.problem = why;
        return std::move (reading);
    };

    if (sizeInBytes == 0)
        return refuse ("it is empty");

    // A saved state (a host's project data, or the Standalone's "Save current state")
    // given the preset's extension: say so rather than that it is not XML.
    if (sizeInBytes >= 4 && std::memcmp (text, "VC2!", 4) == 0)
        return refuse ("it is a saved Gloam2 state, not a preset file");

    auto xml = CheckedXml::parse (text, sizeInBytes, presetLimits);

    if (xml.element == nullptr)
        return refuse (xml.problem);

    // A reference into the tree that xml owns, so xml has to stay alive for the rest of the
    // function.
    const auto& root = *xml.element;

    if (! root.hasTagName (rootTag))
        return refuse ("it is not a Gloam2 preset: its root element is <" + root.getTagName() + ">, not <" + rootTag + ">");

    const auto versionText = root.getStringAttribute ("version");
    const auto version = SavedState::parseNumber (versionText);

    // A version that parses as 1.5 fails the whole-number test and 0 fails the lower bound, both
    // as malformed. A 2 passes here and is refused below as a later format, with a different
    // message.
    if (! version.has_value() || *version != std::floor (*version) || *version < 1.0)
        return refuse ("its format version " + quoted (versionText) + " is not a whole number from 1");

    if (*version > formatVersion)
        return refuse ("it was written by a later Gloam2 (preset format " + versionText.trim() + "; this one reads "
                       + juce::String (formatVersion) + ")");

    const auto* stateElement = root.getChildByName ("state");

    if (stateElement == nullptr)
        return refuse ("it holds no <state> element");

    auto checked = SavedState::check (*stateElement, "state");

    if (checked.state == nullptr)
        return refuse (checked.problem);

    // A preset is a whole sound: every parameter must be in it, or loading it would
    // depend on what played before.
    for (const auto& id : everyParameterID())
        if (checked.state->getChildByAttribute ("id", id) == nullptr)
            return refuse ("it holds no value for " + id);

    PresetData preset;
    // A missing element reads as empty text, the same as a blank one, so the optional fields need
    // no checks of their own.
    const auto textOf = [&root] (const char* tag)
    {
        const auto* element = root.getChildByName (tag);
        return element != nullptr ? element->getAllSubText().trim() : juce::String();
    };

    // The name is taken as it stands, even if it is empty or could not name a file. Loading does
    // not depend on it; save() and import() test it when a file name has to be made.
    preset.name = textOf ("name");
    preset.author = textOf ("author");
    preset.category = textOf ("category");
    preset.comment = textOf ("comment");
    preset.oscillators = OscillatorChoice::fromName (checked.state->getStringAttribute (OscillatorChoice::stateAttribute));

    // Only the values and the oscillators: whatever else a state might carry (the name of
    // a preset it was loaded from) is not part of the sound.
    preset.state = std::make_unique<juce::XmlElement> ("state");

    // Deep copies, because the checked state is destroyed on return. The new parent takes
    // ownership of each copy.
    for (const auto* child : checked.state->getChildIterator())
        preset.state->addChildElement (new juce::XmlElement (*child));

    reading.preset = std::move (preset);
    return reading;
}

juce::String PresetLibrary::toText (const PresetData& preset)
{
    // Written out here rather than by the framework's writer, which turns every
    // character beyond ASCII into a numeric reference: "Ünïcode" must read as it is.
    const auto escaped = [] (const juce::String& text, bool inAttribute)
    {
        // The ampersand goes first: were "<" replaced before it, the resulting "&lt;" would turn
        // into "&amp;lt;". In an attribute a quote would end the value, and a parser turns a bare
        // line break or tab into a space, so those three are written as references there.
        auto result = withoutControlCharacters (text).replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
        return inAttribute ? result.replace ("\"", "&quot;").replace ("\n", "&#10;").replace ("\t", "&#9;") : result;
    };

    juce::String text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<" << rootTag << " version=\"" << formatVersion << "\">\n"
         << "  <name>" << escaped (preset.name, false) << "</name>\n";

    // The pairs hold pointers to the fields, so no text is copied to loop over them. A blank field
    // is left out, and parse() gives it back as empty.
    for (const auto& [tag, field] : { std::pair { "author", &preset.author }, std::pair { "category", &preset.category },
                                      std::pair { "comment", &preset.comment } })
        if (field->trim().isNotEmpty())
            text << "  <" << tag << ">" << escaped (field->trim(), false) << "</" << tag << ">\n";

    text << "  <state";

    // With no choice held the attribute is left out, so a preset that named no oscillators still
    // names none after being renamed or imported.
    if (preset.oscillators.has_value())
        text << " " << OscillatorChoice::stateAttribute << "=\"" << OscillatorChoice::nameOf (*preset.oscillators) << "\"";

    text << ">\n";

    // Each value as the saved state writes it (the framework's text of the number).
    if (preset.state != nullptr)
        for (const auto* parameter : preset.state->getChildWithTagNameIterator ("PARAM"))
            text << "    <PARAM id=\"" << escaped (parameter->getStringAttribute ("id"), true) << "\" value=\""
                 << escaped (parameter->getStringAttribute ("value"), true) << "\"/>\n";

    text << "  </state>\n"
         << "</" << rootTag << ">\n";
    return text;
}

// The first rule broken gives the message, so the order matters. Banks go through the same rules,
// and the ones on separators and dots are what make each accepted name a single step below the
// presets folder.
juce::String PresetLibrary::problemWithName (const juce::String& name)
{
    if (name.trim().isEmpty())
        return "a preset needs a name";

    if (name.trim() != name)
        return "a name cannot start or end with a blank";

    // Characters are counted here and bytes below, and a name must pass both. 120 two-byte
    // characters make 240 bytes, 253 with the 13 of the extension, and pass; 120 three-byte ones
    // make 360 and fail the second test.
    if (name.length() > maximumNameLength)
        return "a name can be at most " + juce::String (maximumNameLength) + " characters long (this one has "
               + juce::String (name.length()) + ")";

    // 255 bytes is the longest file name Linux file systems take.
    if (name.getNumBytesAsUTF8() + std::strlen (fileExtension) > 255)
        return "the name is too long for a file name (at most " + juce::String (255 - (int) std::strlen (fileExtension))
               + " bytes in UTF-8)";

    // Covers the C0 range, DEL and the C1 range: 0x1f and 0x9f are refused, while 0x20 (a space)
    // and 0xa0 are not.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || (*p >= 0x7f && *p < 0xa0))
            return "a name cannot hold control characters (a line break, a tab...)";

    if (name.containsAnyOf ("/\\"))
        return "a name cannot hold / or \\, which separate folders";

    // The leading-dot rule would catch both of these too; they come first to get the more exact
    // message.
    if (name == "." || name == "..")
        return quoted (name) + " names a folder, not a preset";

    if (name.startsWithChar ('.'))
        return "a name cannot start with a dot, which would hide its file";

    if (name.endsWithChar ('.'))
        return "a name cannot end with a dot, which other systems drop";

    if (isReservedDeviceName (name))
        return quoted (name) + " is a device name that other systems reserve, where a preset may be shared";

    return {};
}

// Only joins the parts and checks neither; save() puts the bank and the name through
// problemWithName before calling it.
juce::File PresetLibrary::fileFor (const juce::String& bank, const juce::String& name) const
{
    const auto directory = bank.isEmpty() ? folder : folder.getChildFile (bank);
    return directory.getChildFile (name + fileExtension);
}

juce::String PresetLibrary::makeFolder() const
{
    return makeDirectories (folder);
}

// Both names are checked before anything is touched, so a refused name leaves no new folder
// behind. The bank's own folder is made by write().
PresetLibrary::Outcome PresetLibrary::save (const juce::String& bank, const PresetData& preset, IfExists ifExists) const
{
    Outcome outcome;

    if (const auto problem = problemWithName (preset.name); problem.isNotEmpty())
    {
        outcome.problem = problem;
        return outcome;
    }

    if (bank.isNotEmpty())
        if (const auto problem = problemWithName (bank); problem.isNotEmpty())
        {
            outcome.problem = "the bank's name will not do: " + problem;
            return outcome;
        }

    if (const auto problem = makeFolder(); problem.isNotEmpty())
    {
        outcome.problem = problem;
        return outcome;
    }

    return write (fileFor (bank, preset.name), preset, ifExists);
}

// Takes any path and does not look at the name. Each failure after the temporary is made removes
// it, and outcome.file is filled in even when the write fails.
PresetLibrary::Outcome PresetLibrary::write (const juce::File& file, const PresetData& preset, IfExists ifExists)
{
    Outcome outcome;
    outcome.file = file;
    const auto directory = file.getParentDirectory();
    const auto fail = [&] (const juce::String& why)
    {
        outcome.problem = why;
        return outcome;
    };

    if (const auto problem = makeDirectories (directory); problem.isNotEmpty())
        return fail (problem);

    // UTF-8 bytes in a std::string, so that size() is the number of bytes to write and not of
    // characters.
    const auto text = toText (preset).toStdString();
    const auto target = nativePath (file);

    // A hidden name without the extension: never listed as a preset, also when a crash
    // leaves it behind.
    std::string temporary;
    int fd = -1;

    // O_EXCL makes open() fail if the name exists, so the temporary of another save is never taken
    // over. Only that clash is worth a new random name; any other error would come back each time
    // and ends the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        // In the target's own directory because rename() and link() cannot cross file systems.
        temporary = nativePath (directory.getChildFile (".gloam2preset-" + juce::String::toHexString (juce::Random().nextInt64())
                                                        + ".partial"));
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
        return fail ("cannot write in " + directory.getFullPathName() + ": " + errnoText (errno));

    // Flushed before the file gets its final name: in the other order, a crash could leave that
    // name on a file whose contents never reached the disk. errno is kept at once because close()
    // may change it.
    const auto written = writeAll (fd, text.data(), text.size()) && ::fsync (fd) == 0;
    const auto writeError = errno;

    // close() comes first in the condition so that it runs even after a failed write. It can
    // itself report a late write error, in which case its errno is the one to show.
    if (::close (fd) != 0 || ! written)
    {
        const auto error = written ? errno : writeError;
        ::unlink (temporary.c_str());
        return fail ("cannot write " + file.getFullPathName() + ": " + errnoText (error));
    }

    // rename() swaps the name in one step: a reader opening the preset at that moment gets the
    // whole old file or the whole new one.
    if (ifExists == IfExists::replace)
    {
        if (::rename (temporary.c_str(), target.c_str()) != 0)
        {
            const auto error = errno;
            ::unlink (temporary.c_str());
            return fail ("cannot put the preset at " + file.getFullPathName() + ": "
                         + (error == EISDIR || error == ENOTEMPTY ? juce::String ("a folder is there") : errnoText (error)));
        }
    }
    else if (const auto error = placeWithoutReplacing (temporary, target); error != 0)
    {
        ::unlink (temporary.c_str());
        // Set before fail() returns its copy of outcome, so that the caller can tell a taken name
        // from other failures.
        outcome.alreadyExists = error == EEXIST;
        return fail (outcome.alreadyExists ? "a preset named " + quoted (file.getFileNameWithoutExtension()) + " exists already"
                                           : "cannot put the preset at " + file.getFullPathName() + ": " + errnoText (error));
    }

    syncDirectory (directory);
    return outcome;
}

PresetLibrary::Outcome PresetLibrary::rename (const juce::String& bank, const juce::String& name, const juce::String& newName) const
{
    Outcome outcome;
    const auto file = fileFor (bank, name);

    if (const auto problem = problemWithName (newName); problem.isNotEmpty())
    {
        outcome.problem = problem;
        return outcome;
    }

    // The whole preset is read, since its name is also stored inside the file. One that cannot be
    // loaded therefore cannot be renamed.
    auto reading = read (file);

    if (! reading.preset.has_value())
    {
        outcome.problem = "cannot rename " + quoted (name) + ": " + reading.problem;
        return outcome;
    }

    // Success with nothing written. Going on would have write() refuse the name because the
    // preset's own file holds it. The test comes after the reading, so a missing or bad file is
    // still reported.
    if (newName == name)
    {
        outcome.file = file;
        return outcome;
    }

    // The new file is written whole before the old one goes, so that a failure leaves
    // the preset as it was.
    reading.preset->name = newName;
    outcome = write (fileFor (bank, newName), *reading.preset, IfExists::refuse);

    // The old file goes only once the new one is in place. If it cannot be removed both remain,
    // and the outcome carries a problem although its file is the new preset.
    if (outcome.ok() && ::unlink (nativePath (file).c_str()) != 0)
        outcome.problem = "the preset is now " + quoted (newName) + ", but its old file " + file.getFullPathName()
                          + " could not be removed: " + errnoText (errno);

    return outcome;
}

// The file is not read first, so a preset listed with a problem can be deleted too. lstat() looks
// at a symbolic link itself, and unlink() removes the link and leaves what it points to.
PresetLibrary::Outcome PresetLibrary::remove (const juce::String& bank, const juce::String& name) const
{
    Outcome outcome;
    outcome.file = fileFor (bank, name);
    struct stat info {};

    if (::lstat (nativePath (outcome.file).c_str(), &info) != 0)
        outcome.problem = "cannot delete " + quoted (name) + ": " + errnoText (errno);
    else if (S_ISDIR (info.st_mode))
        outcome.problem = "cannot delete " + quoted (name) + ": it is a folder";
    else if (::unlink (nativePath (outcome.file).c_str()) != 0)
        outcome.problem = "cannot delete " + quoted (name) + ": " + errnoText (errno);
    else
        syncDirectory (outcome.file.getParentDirectory());

    return outcome;
}

// The copy is written afresh from what was read, not byte for byte, so comments and elements that
// parse() does not keep are absent from it.
PresetLibrary::Outcome PresetLibrary::import (const juce::File& source, IfExists ifExists) const
{
    Outcome outcome;
    auto reading = read (source);

    if (! reading.preset.has_value())
    {
        outcome.problem = source.getFullPathName() + " is not a preset Gloam2 can load: " + reading.problem;
        return outcome;
    }

    auto& preset = *reading.preset;

    // A stored name that breaks the rules, "Bass/Lead" for one, gives way to the source file's:
    // "Deep.gloam2preset" becomes "Deep". A source without the preset extension loses its last
    // extension instead.
    if (problemWithName (preset.name).isNotEmpty())
    {
        const auto fileName = source.getFileName();
        preset.name = hasPresetExtension (fileName) ? stemOf (fileName) : source.getFileNameWithoutExtension();
    }

    // The file's name may break the rules as well, for example by being longer than 120
    // characters, and there is nothing further to fall back on.
    if (const auto problem = problemWithName (preset.name); problem.isNotEmpty())
    {
        outcome.problem = "the preset's name will not do: " + problem;
        return outcome;
    }

    // The empty bank means the folder's top. A name already taken there comes back through
    // alreadyExists unless the caller asked to replace.
    return save ({}, preset, ifExists);
}
