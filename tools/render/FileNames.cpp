/*
 * Handles file names as raw bytes that may or may not be UTF-8. The functions that show, shorten
 * and fold names all step through them with characterAt, which reports a bad byte as a unit of
 * length 1, so each loop advances and no byte is lost on the way. The others ask the file system
 * about limits and identity, or compare an extension byte by byte.
 */
#include "FileNames.h"

#include <cerrno>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

namespace
{
    /** A character of UTF-8 text: its length in bytes and its code point, or a length of
        1 and no code point for a byte that does not start a valid character. */
    struct Character
    {
        size_t length = 1;
        juce::juce_wchar value = 0;
        bool valid = false;
    };

    // index must lie inside text. For "é", bytes C3 A9, the first gives 3 and the second adds its
    // low six bits: 3 * 64 + 0x29 = 0xE9.
    Character characterAt (const std::string& text, size_t index)
    {
        const auto first = (unsigned char) text[index];

        if (first < 0x80)
            return { 1, (juce::juce_wchar) first, true };

        size_t length = 0;
        // smallest is the lowest code point that needs this many bytes. C0 AF would decode to
        // 0x2F, below 0x80, and is refused as overlong.
        juce::juce_wchar value = 0, smallest = 0;

        if ((first & 0xe0) == 0xc0)
            length = 2, value = first & 0x1f, smallest = 0x80;
        else if ((first & 0xf0) == 0xe0)
            length = 3, value = first & 0x0f, smallest = 0x800;
        else if ((first & 0xf8) == 0xf0)
            length = 4, value = first & 0x07, smallest = 0x10000;
        else
            return {};

        // A character cut off by the end of the text counts as invalid, which also keeps the loop
        // below inside it.
        if (index + length > text.size())
            return {};

        for (size_t i = 1; i < length; ++i)
        {
            const auto next = (unsigned char) text[index + i];

            if ((next & 0xc0) != 0x80)
                return {};

            value = (value << 6) | (next & 0x3f);
        }

        // Overlong forms, surrogates and values past Unicode's range are not UTF-8.
        if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return {};

        return { length, value, true };
    }

    void appendUtf8 (std::string& text, juce::juce_wchar value)
    {
        char bytes[4];
        // Stays at the first byte while writer moves on, so their distance is the number of bytes
        // written.
        const auto end = juce::CharPointer_UTF8 (bytes);
        auto writer = end;
        writer.write (value);
        text.append (bytes, (size_t) (writer.getAddress() - end.getAddress()));
    }

    /** The C library's Unicode case tables, without touching the program's locale (which
        must stay "C", so that numbers read the same everywhere). */
    locale_t unicodeCharacterLocale()
    {
        // Created on the first call and kept for the life of the program. It is null where the
        // system has no such locale, which caseFoldedName allows for.
        static const auto locale = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) nullptr);
        return locale;
    }
}

juce::String pathText (const std::filesystem::path& path)
{
    const auto& bytes = path.native();
    std::string text;

    for (size_t i = 0; i < bytes.size();)
    {
        const auto character = characterAt (bytes, i);

        // In a Latin-1 "café.mid" the byte E9 announces three bytes, but the '.' after it is no
        // continuation, so it is shown as \xE9. A backslash in the name is not escaped, so the
        // text cannot be reliably turned back into a path.
        if (character.valid)
            text.append (bytes, i, character.length);
        else
            text += juce::String::formatted ("\\x%02X", (unsigned int) (unsigned char) bytes[i]).toStdString();

        i += character.length;
    }

    return juce::String::fromUTF8 (text.c_str(), (int) text.size());
}

std::string shortenedName (const std::string& name, size_t maximumBytes)
{
    size_t end = 0;

    while (end < name.size())
    {
        // With a maximum of 2, "aé" is cut to "a", as the "é" would end at byte 3. An invalid byte
        // counts as one.
        const auto length = characterAt (name, end).length;

        if (end + length > maximumBytes)
            break;

        end += length;
    }

    return name.substr (0, end);
}

size_t maximumNameBytes (const std::filesystem::path& directory)
{
    for (const auto& candidate : { directory, directory.parent_path() })
    {
        errno = 0;
        const auto limit = pathconf (candidate.c_str(), _PC_NAME_MAX);

        // pathconf returns -1 both on failure and when there is no fixed limit; either way the
        // next candidate is tried, then 255.
        if (limit > 0)
            return (size_t) limit;
    }

    return 255;
}

std::string caseFoldedName (const std::string& name)
{
    const auto locale = unicodeCharacterLocale();
    std::string folded;

    for (size_t i = 0; i < name.size();)
    {
        const auto character = characterAt (name, i);

        // Going through upper case first joins letters that share a capital: "ς" and "σ" both
        // become "Σ" and then "σ". Without the C.UTF-8 locale, the program's own decides which
        // letters are mapped.
        if (! character.valid)
            folded += name[i];
        else if (locale != (locale_t) nullptr)
            appendUtf8 (folded, (juce::juce_wchar) towlower_l (towupper_l ((wint_t) character.value, locale), locale));
        else
            appendUtf8 (folded, (juce::juce_wchar) std::towlower (std::towupper ((wint_t) character.value)));

        i += character.length;
    }

    return folded;
}

bool hasExtension (const std::filesystem::path& path, const char* extension)
{
    const auto name = path.filename().native();
    const auto dot = name.rfind ('.');

    // A name whose only dot comes first, such as ".wav", has no extension.
    if (dot == std::string::npos || dot == 0)
        return false;

    const std::string wanted (extension);

    // Equal lengths keep the loop below inside both strings.
    if (name.size() - dot - 1 != wanted.size())
        return false;

    for (size_t i = 0; i < wanted.size(); ++i)
    {
        auto byte = name[dot + 1 + i];

        if (byte >= 'A' && byte <= 'Z')
            byte = (char) (byte - 'A' + 'a');

        if (byte != wanted[i])
            return false;
    }

    return true;
}

bool isSameFile (const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat first {}, second {};
    // stat follows links. If either path cannot be examined the answer is false, even when both
    // are spelled the same.
    return stat (a.c_str(), &first) == 0 && stat (b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}
