#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Which preset an instance last loaded: what the editor's preset box shows, and what
    the saved state remembers so that a project reopens showing it. A name and where it
    came from, never the sound: the values are the parameters', saved as ever.

    In the saved state it is a few attributes of the root element, written only once a
    preset has been loaded, so that the state of an instance that never loaded one is
    the bytes it has always been. Gloam2 2.0.0 keeps only the attributes it knows, so it
    restores such a state to the same values and ignores these. */
struct PresetIdentity
{
    enum class Origin
    {
        none,     // no preset loaded since the instance started (or the state restored)
        factory,  // one of the eight built in
        user      // a file of the presets folder
    };

    Origin origin = Origin::none;
    juce::String bank;  // a user preset's bank (a subfolder of the presets folder); empty at its top
    juce::String name;

    bool isNone() const noexcept { return origin == Origin::none; }
    bool isUser() const noexcept { return origin == Origin::user; }

    /** "BANK/NAME" for a user preset in a bank, else the name: as the renderer's
        --preset takes it. */
    juce::String path() const { return bank.isEmpty() ? name : bank + "/" + name; }

    bool operator== (const PresetIdentity& other) const
    {
        return origin == other.origin && bank == other.bank && name == other.name;
    }

    bool operator!= (const PresetIdentity& other) const { return ! operator== (other); }

    // The attributes of a saved state's root element.
    static constexpr const char* nameAttribute = "preset";
    static constexpr const char* bankAttribute = "presetBank";
    static constexpr const char* originAttribute = "presetFrom";
    /** Present, with editedValue, when a parameter had moved since the preset was loaded. */
    static constexpr const char* editedAttribute = "presetEdited";
    static constexpr const char* editedValue = "1";

    /** "factory" or "user", as the state writes an origin. */
    static juce::String nameOf (Origin origin) { return origin == Origin::factory ? "factory" : "user"; }

    /** The origin a word names (only "factory" and "user"). */
    static std::optional<Origin> originFromName (const juce::String& text)
    {
        if (text == "factory")
            return Origin::factory;

        if (text == "user")
            return Origin::user;

        return {};
    }

    /** A name that a restored state may show: not empty, no control characters, no
        longer than a preset's name may be. A state's name is shown, never used as a file
        name, so this is all it must pass. */
    static bool isShowableName (const juce::String& text)
    {
        if (text.isEmpty() || text.length() > 255)
            return false;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || (*p >= 0x7f && *p < 0xa0))
                return false;

        return true;
    }
};
