#pragma once

#include "processor/CheckedXml.h"
#include "voice/OscillatorChoice.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

/** A preset as its file holds it. */
struct PresetData
{
    juce::String name;
    juce::String author, category, comment;  // optional
    /** A "state" element with one "PARAM" per parameter, exactly as a saved state holds
        them, checked by SavedState. */
    std::unique_ptr<juce::XmlElement> state;
    /** The oscillators the preset plays; none when the file does not name them (then
        loading it leaves them as they are). */
    std::optional<OscillatorKind> oscillators;
};

/** The user's presets on disk, one file per preset, NAME.gloam2preset: UTF-8 XML that a
    person can read and share,

        <gloam2preset version="1">
          <name>Warm pad</name>
          <author>...</author> <category>...</category> <comment>...</comment>
          <state oscillators="plain"> <PARAM id="Cutoff" value="333.0"/> ... </state>
        </gloam2preset>

    the "state" element in the saved state's own form, so that the same reader and checks
    apply to both (CheckedXml, SavedState). They live in the presets folder
    ($XDG_DATA_HOME/Gloam2/Presets), each subfolder a bank; in the menus a preset is known
    by its file's name.

    Used by the editor and the renderer, on their own threads: never by the audio
    thread, and the processor touches no file. Nothing here throws: every operation that
    can fail says why, in words for a message (an alert, a line on standard error).
    Writing is atomic: a temporary file beside the preset is written whole, flushed, and
    renamed over it, so a preset is never half written and a failed save leaves what was
    there; a save that must not replace a file never does, even when another instance
    saves the same name at that moment. */
class PresetLibrary
{
public:
    static constexpr const char* fileExtension = ".gloam2preset";
    static constexpr int formatVersion = 1;
    /** Gloam2 writes presets of about 2.5 kB; a larger file is refused unread. */
    static constexpr juce::int64 maximumFileBytes = 64 * 1024;
    /** In characters; names are also kept short enough for a file name (255 bytes). */
    static constexpr int maximumNameLength = 120;

    /** $XDG_DATA_HOME/Gloam2/Presets, or ~/.local/share/Gloam2/Presets when
        XDG_DATA_HOME is unset, empty or not an absolute path (as the XDG base directory
        rules say). */
    static juce::File userFolder();

    explicit PresetLibrary (juce::File presetsFolder = userFolder());

    const juce::File& getFolder() const noexcept { return folder; }

    /** A preset file found in the folder. */
    struct Entry
    {
        juce::String bank;     // the subfolder's name; empty for a file at the folder's top
        juce::String name;     // the file's name without its extension
        juce::File file;
        juce::String problem;  // why it cannot be loaded; empty when it can

        bool isUsable() const noexcept { return problem.isEmpty(); }
        /** "BANK/NAME", or the name at the top. */
        juce::String path() const { return bank.isEmpty() ? name : bank + "/" + name; }
    };

    struct Listing
    {
        /** The presets at the folder's top, then each bank's, banks and names in natural
            order whatever their case; bad files included, with their problems. */
        std::vector<Entry> entries;
        /** Why the folder cannot be read (it is a file, say); empty when it can, or when
            it does not exist yet. */
        juce::String problem;
    };

    /** Reads the folder as it is now, every preset file in it read through: takes time in
        proportion to the files (a few tens of microseconds each). */
    Listing list() const;

    struct Reading
    {
        std::optional<PresetData> preset;  // none when refused
        juce::String problem;              // in words, when refused
    };

    /** Reads and checks a preset file (anywhere). Refused: what is not a regular file, a
        file over maximumFileBytes (unread), one that CheckedXml refuses, another kind of
        document (another root element, a saved state), a later format version, a
        "state" element that SavedState's checks refuse or that lacks a parameter. */
    static Reading read (const juce::File& file);

    /** The same checks on a preset's text. */
    static Reading parse (const void* text, size_t sizeInBytes);

    /** A preset's file text. */
    static juce::String toText (const PresetData& preset);

    /** Why a text cannot name a preset or a bank, or nothing when it can: empty, blanks
        at either end, longer than maximumNameLength, too long for a file name, control
        characters, "/" or "\", "." or "..", a leading dot (a hidden file) or a trailing
        one, and the device names that other systems reserve (CON, NUL, COM1...), where a
        shared preset may go. */
    static juce::String problemWithName (const juce::String& name);

    /** Where the preset of that bank ("" for the top) and name lives. */
    juce::File fileFor (const juce::String& bank, const juce::String& name) const;

    enum class IfExists
    {
        refuse,
        replace
    };

    /** What an operation that writes gave. */
    struct Outcome
    {
        juce::String problem;        // empty on success
        bool alreadyExists = false;  // refused because a preset of that name exists
        juce::File file;             // the preset's file

        bool ok() const noexcept { return problem.isEmpty(); }
    };

    /** Saves preset under its name in bank ("" for the top), making the folders it needs. */
    Outcome save (const juce::String& bank, const PresetData& preset, IfExists ifExists) const;

    /** Writes preset to file, atomically (see the class). */
    static Outcome write (const juce::File& file, const PresetData& preset, IfExists ifExists);

    /** Renames a preset of the folder, in its bank, file and name inside alike; never
        over another preset. */
    Outcome rename (const juce::String& bank, const juce::String& name, const juce::String& newName) const;

    /** Deletes a preset's file. */
    Outcome remove (const juce::String& bank, const juce::String& name) const;

    /** Copies a preset file from anywhere to the folder's top, under the name it holds
        (or, when that cannot name a file, its file's name), after the same checks as
        read(). On success the outcome's file is the copy. */
    Outcome import (const juce::File& source, IfExists ifExists) const;

    /** Makes the folder when it is missing; the problem when it cannot. */
    juce::String makeFolder() const;

private:
    juce::File folder;
};
