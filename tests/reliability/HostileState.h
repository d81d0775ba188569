#pragma once

#include "processor/SavedState.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** Seeded, reproducible corruptions of a valid saved state: blob number n is the same
    on every run, so a failure names the one blob that reproduces it. */
namespace HostileState
{
    /** Wraps XML text the way the plug-in's saved state is laid out: magic, length,
        text, terminating zero. */
    inline juce::MemoryBlock wrap (const juce::String& xmlText, juce::int64 lengthField = -1)
    {
        juce::MemoryOutputStream out;
        const auto utf8 = xmlText.toUTF8();
        // sizeInBytes includes the terminating zero, hence the - 1. A negative lengthField means
        // the true length: "<state/>" gets length 8 and a block of 8 + 8 + 1 = 17 bytes. The
        // 64-bit parameter lets a caller pass values up to 0xffffffff without their turning
        // negative and selecting that default.
        const auto length = (juce::uint32) (lengthField < 0 ? (juce::int64) utf8.sizeInBytes() - 1 : lengthField);
        out.writeInt ((int) 0x21324356);
        out.writeInt ((int) length);
        out.write (utf8.getAddress(), utf8.sizeInBytes() - 1);
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    inline juce::String textOf (const juce::MemoryBlock& valid)
    {
        // Undoes wrap: skips the 8 header bytes and leaves out the final zero, so a 17-byte block
        // yields 8 bytes of text. The block must hold at least 9 bytes.
        return juce::String::fromUTF8 (static_cast<const char*> (valid.getData()) + 8, (int) valid.getSize() - 9);
    }

    inline const std::vector<juce::String>& hostileValues()
    {
        // The numbers sit around the limits of the numeric types: 1e40 fits a double but overflows
        // a float, 1e-40 is subnormal as a float, and 4294967296 is one more than 32 unsigned bits
        // can hold. None contains a quote, so a replacement cannot end its attribute early.
        static const std::vector<juce::String> values {
            "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e40", "-1e40", "1e308", "1e-40", "1e-320", "-0", "0", "",
            " ", "abc", "0x10", "1,5", "+5", "5e", "e5", ".", "-", "3.4028235e38", "-3.4028235e38", "4294967296",
            "99999999999999999999999999999999999999999999999999", "1.0.0", "\t2\n", "&amp;", "0.5 0.5",
        };
        return values;
    }

    inline const std::vector<juce::String>& hostileIDs()
    {
        // Near misses of real IDs, by case, spaces or stray separators, along with names that the
        // XML uses for its elements.
        static const std::vector<juce::String> ids {
            "", "cutoff", "CUTOFF", "Cutoff ", " Cutoff", "Amplitude.", ".Attack", "Amplitude.Attack.Attack",
            "Master\xc3\xa9", "Unison\x01", "PARAM", "state", "Filter.Sustainx", "Bypass",
        };
        return ids;
    }

    /** Replaces the value of the n-th "value=\"...\"" attribute in text. */
    inline juce::String withValue (const juce::String& text, int n, const juce::String& value)
    {
        // Starting at -1 makes the first search begin at index 0. n counts from zero, and if the
        // text has too few matches it comes back unchanged.
        int position = -1;

        for (int i = 0; i <= n; ++i)
        {
            position = text.indexOf (position + 1, "value=\"");

            if (position < 0)
                return text;
        }

        // 7 is the length of value=" and leads to the first character of the old value; the
        // closing quote is kept.
        const auto start = position + 7;
        const auto end = text.indexOfChar (start, '"');
        return text.substring (0, start) + value + text.substring (end);
    }

    // Works as withValue does, on the n-th id=" attribute. The search is case-sensitive, so an
    // attribute spelt ID= is passed over.
    inline juce::String withID (const juce::String& text, int n, const juce::String& id)
    {
        int position = -1;

        for (int i = 0; i <= n; ++i)
        {
            position = text.indexOf (position + 1, "id=\"");

            if (position < 0)
                return text;
        }

        const auto start = position + 4;
        const auto end = text.indexOfChar (start, '"');
        return text.substring (0, start) + id + text.substring (end);
    }

    inline juce::String randomText (juce::Random& random, int maxLength)
    {
        // The cast to juce::uint8 keeps bytes above 0x7f from becoming negative. Each byte turns
        // into a character of its own, so 0xc3 becomes U+00C3 and wrap still writes well-formed
        // UTF-8.
        static const char alphabet[] = "<>/=\"' ?!-[]&;#xml0123456789.eEnaifPARMstvlud\n\t\xc3\xa9\xff";
        juce::String text;
        // The length runs from 0 to maxLength inclusive, so the result may be empty.
        const auto length = random.nextInt (maxLength + 1);

        for (int i = 0; i < length; ++i)
            text += juce::String::charToString ((juce::juce_wchar) (juce::uint8) alphabet[random.nextInt ((int) sizeof (alphabet) - 1)]);

        return text;
    }

    /** Crafted states: shapes chosen to defeat a reader, not random damage. Each holds
        the marker setting first, so a state that is read shows it. */
    namespace Crafted
    {
        /** The setting every crafted state carries, in front of whatever it adds. */
        constexpr float markerCutoff = 5000.0f;
        inline juce::String marker() { return "<PARAM id=\"Cutoff\" value=\"5000.0\"/>"; }

        /** A state's text: the declaration, then a "state" element holding the marker
            and body. */
        inline juce::String document (const juce::String& body, const juce::String& beforeRoot = {})
        {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + beforeRoot + "<state>" + marker() + body + "</state>";
        }

        /** levels elements inside the root, one inside the other, each opened by open. */
        inline juce::String nested (const juce::String& open, int levels)
        {
            return document (juce::String::repeatedString (open, levels) + juce::String::repeatedString ("</a>", levels));
        }

        // Each opening hides from a scan of tags that takes the first '>' for the end of
        // a tag: a quoted "/>" reads as a self-closing tag, and a comment, character data
        // or instruction that holds "></x>" reads as a closing tag. Nesting all the same.
        inline juce::String nestedThroughAttributes (int levels) { return nested ("<a x=\"/>\">", levels); }
        inline juce::String nestedThroughComments (int levels) { return nested ("<a><!--></x>-->", levels); }
        inline juce::String nestedThroughCData (int levels) { return nested ("<a><![CDATA[></x>]]>", levels); }
        inline juce::String nestedThroughInstructions (int levels) { return nested ("<a><?p ></x>?>", levels); }

        /** Entities that expand to about 10^levels copies of "lol" (the "billion laughs"). */
        inline juce::String entityExpansion (int levels)
        {
            juce::String declarations = "<!ENTITY l0 \"lol\">";

            for (int i = 1; i <= levels; ++i)
                declarations << "<!ENTITY l" << i << " \"" << juce::String::repeatedString ("&l" + juce::String (i - 1) + ";", 10) << "\">";

            return document ("<x>&l" + juce::String (levels) + ";</x>", "<!DOCTYPE state [" + declarations + "]>");
        }

        inline juce::String externalEntity()
        {
            return document ("<x>&e;</x>", "<!DOCTYPE state [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>");
        }

        inline juce::String externalDocumentType()
        {
            return document ("<x/>", "<!DOCTYPE state SYSTEM \"file:///etc/passwd\">");
        }

        inline juce::String longAttribute (int bytes)
        {
            return document ("<x y=\"" + juce::String::repeatedString ("a", bytes) + "\"/>");
        }

        /** A state padded with a comment to a blob of exactly bytes bytes. */
        inline juce::MemoryBlock padded (size_t bytes)
        {
            const auto bare = wrap (document ("<!---->")).getSize();
            return wrap (document ("<!--" + juce::String::repeatedString (" ", (int) (bytes - bare)) + "-->"));
        }

        /** The root, the marker and further empty elements: elements in all. */
        inline juce::String elements (int count) { return document (juce::String::repeatedString ("<x/>", count - 2)); }

        /** A state with two settings, cut: the blob after bytes bytes, or (cutText) its
            text at bytes with the length field telling the truth. */
        inline juce::MemoryBlock truncated (int bytes, bool cutText = false)
        {
            const auto text = document ("<PARAM id=\"Space\" value=\"0.25\"/>");

            if (cutText)
                return wrap (text.substring (0, bytes));

            const auto whole = wrap (text);
            return { whole.getData(), (size_t) bytes };
        }

        /** Where in the two-setting state of truncated() a piece of its text ends, as a
            blob size (8 header bytes first). */
        inline int blobSizeThrough (const juce::String& piece)
        {
            const auto text = document ("<PARAM id=\"Space\" value=\"0.25\"/>");
            return 8 + text.indexOf (piece) + piece.length();
        }

        enum class Outcome
        {
            refused,  // ignored whole: every value stays as it was
            read      // read: the marker setting holds
        };

        struct Case
        {
            const char* name;
            std::function<juce::MemoryBlock()> blob;  // built when run: some are megabytes
            Outcome outcome;
        };

        /** The table the crafted-state tests run, in-process and through the VST3 module. */
        inline const std::vector<Case>& cases()
        {
            const auto text = [] (juce::String (*make) (int), int n) { return [make, n] { return wrap (make (n)); }; };
            using O = Outcome;

            static const std::vector<Case> table {
                // Nesting. A state is two levels deep; sixteen are read, seventeen not.
                { "SixteenLevels", [] { return wrap (nested ("<a x=\"/>\"><!-- c --><![CDATA[ d ]]>", 15)); }, O::read },
                { "SeventeenLevels", [] { return wrap (nested ("<a x=\"/>\"><!-- c --><![CDATA[ d ]]>", 16)); }, O::refused },
                { "AttributeNesting1000", text (nestedThroughAttributes, 1000), O::refused },
                { "AttributeNesting10000", text (nestedThroughAttributes, 10000), O::refused },
                { "AttributeNesting70000", text (nestedThroughAttributes, 70000), O::refused },  // 0.98 MB
                { "CommentNesting50000", text (nestedThroughComments, 50000), O::refused },      // 0.95 MB
                { "CDataNesting40000", text (nestedThroughCData, 40000), O::refused },           // 0.96 MB
                { "InstructionNesting1000", text (nestedThroughInstructions, 1000), O::refused },
                // Entities: none is declared in a state, so none expands or is fetched.
                { "BillionLaughs", text (entityExpansion, 9), O::refused },
                { "ExternalEntity", [] { return wrap (externalEntity()); }, O::refused },
                { "ExternalDocumentType", [] { return wrap (externalDocumentType()); }, O::refused },
                // Sizes: the whole blob, one attribute value, the number of elements.
                { "ThreeMegabyteAttribute", text (longAttribute, 3000000), O::refused },
                { "NineHundredKilobyteAttribute", text (longAttribute, 900000), O::refused },
                { "PaddedToTheSizeLimit", [] { return padded (SavedState::maximumBytes); }, O::read },
                { "PaddedOneByteOverTheSizeLimit", [] { return padded (SavedState::maximumBytes + 1); }, O::refused },
                { "TenThousandElements", text (elements, 10000), O::read },
                { "TenThousandAndOneElements", text (elements, 10001), O::refused },
                // Truncations, of the blob (the length field then says more) and of the text.
                { "TruncatedInTheHeader", [] { return truncated (6); }, O::refused },
                { "TruncatedAfterTheHeader", [] { return truncated (8); }, O::refused },
                { "TruncatedInTheDeclaration", [] { return truncated (blobSizeThrough ("<?xml ver")); }, O::refused },
                { "TruncatedInAValue", [] { return truncated (blobSizeThrough ("value=\"50")); }, O::refused },
                { "TruncatedBeforeTheLastBracket", [] { return truncated (blobSizeThrough ("</state")); }, O::refused },
                { "TextCutBeforeTheLastBracket", [] { return truncated (blobSizeThrough ("</state") - 8, true); }, O::refused },
                { "OnlyTheTerminatingZeroMissing", [] { return truncated (blobSizeThrough ("</state>")); }, O::read },
            };

            return table;
        }
    }

    /** Blob number n, derived from the valid state by one of the corruption kinds. */
    inline juce::MemoryBlock blob (int n, const juce::MemoryBlock& valid)
    {
        juce::Random random (0x51a7e000 + n);
        const auto text = textOf (valid);
        // The range for the attribute index, 0 to 23. An index past the last match leaves the text
        // as it was.
        const auto numParams = 24;
        const auto* bytes = static_cast<const juce::uint8*> (valid.getData());

        switch (n % 14)
        {
            case 0: // random bytes of random length
            {
                // 0 to 4095 bytes, so an empty block can occur. The constructor leaves the memory
                // uninitialised, so the loop has to write each byte to keep the blob reproducible.
                juce::MemoryBlock result ((size_t) random.nextInt (4096));

                for (size_t i = 0; i < result.getSize(); ++i)
                    result[i] = (char) random.nextInt (256);

                return result;
            }

            case 1: // the right magic, then random bytes and a random length field
            {
                juce::MemoryBlock result ((size_t) (8 + random.nextInt (2048)));
                result.copyFrom (bytes, 0, 4);

                // Starts behind the copied magic, so bytes 4 to 7, the length field, are random as
                // well.
                for (size_t i = 4; i < result.getSize(); ++i)
                    result[i] = (char) random.nextInt (256);

                return result;
            }

            case 2: // truncated anywhere
                // Keeps 0 to size - 1 bytes, so at least the final zero is lost while the length
                // field still claims the full text.
                return { bytes, (size_t) random.nextInt ((int) valid.getSize()) };

            case 3: // a few bit flips anywhere
            {
                juce::MemoryBlock result (valid);
                const auto flips = 1 + random.nextInt (8);

                for (int i = 0; i < flips; ++i)
                {
                    const auto at = (size_t) random.nextInt ((int) result.getSize());
                    // Flips one bit. Two draws may hit the same bit and cancel out.
                    result[at] = (char) (result[at] ^ (1 << random.nextInt (8)));
                }

                return result;
            }

            case 4: // the length field edited
            {
                const juce::int64 size = (juce::int64) valid.getSize();
                // size - 9 is the true length, and its neighbours are one too short and one too
                // long. The last values exceed the block by far, and the two with the top bit set
                // turn negative if read as a signed 32-bit integer.
                const juce::int64 choices[] { 0, 1, 7, 8, size - 10, size - 9, size - 8, size, size + 1, 1 << 20,
                                              0x7fffffff, 0x80000000LL, 0xffffffffLL, random.nextInt (20000) };
                return wrap (text, choices[random.nextInt ((int) std::size (choices))]);
            }

            case 5: // the magic edited, or the header cut short
            {
                juce::MemoryBlock result (valid);

                if (random.nextBool())
                    result[(size_t) random.nextInt (4)] = (char) random.nextInt (256);
                else
                    result.removeSection (0, (size_t) (1 + random.nextInt (8)));

                return result;
            }

            case 6: // hostile numbers in one or more values
            {
                auto edited = text;
                const auto count = 1 + random.nextInt (4);

                // The edits build on each other, and when an index is drawn twice the later value
                // stands.
                for (int i = 0; i < count; ++i)
                    edited = withValue (edited, random.nextInt (numParams),
                                        hostileValues()[(size_t) random.nextInt ((int) hostileValues().size())]);

                return wrap (edited);
            }

            case 7: // hostile or duplicated IDs
            {
                auto edited = text;

                if (random.nextBool())
                    edited = withID (edited, random.nextInt (numParams),
                                     hostileIDs()[(size_t) random.nextInt ((int) hostileIDs().size())]);
                else
                    edited = withID (edited, random.nextInt (numParams), "Cutoff");

                return wrap (edited);
            }

            case 8: // attributes removed or renamed
            {
                // Each pair is the text to find and its replacement. The third turns value="5"
                // into value="" x="5", moving the old value to an unknown attribute; others leave
                // elements or quotes unclosed.
                const char* edits[][2] { { "value=", "valeur=" }, { "id=", "ID=" }, { " value=\"", " value=\"\" x=\"" },
                                         { "PARAM", "param" }, { "<state", "<State" }, { "<state", "<state><state" },
                                         { "/>", ">" }, { "\"/>", "/>" }, { "<PARAM", "<PARAM id=\"Space\"" },
                                         { " id=\"", " id=\"Master\" id=\"" }, { "\"/>", "\" value=\"1\"/>" } };
                const auto& edit = edits[random.nextInt ((int) std::size (edits))];
                auto edited = text;
                // Picks the next match after a random position, or starts over from 0 when there
                // is none: with the last match at 100 and a draw of 150, the first match is taken.
                // The second search therefore fails only if the text has no match at all.
                const auto at = juce::jmax (0, edited.indexOf (random.nextInt (juce::jmax (1, edited.length())), edit[0]));
                const auto found = edited.indexOf (at, edit[0]);

                if (found >= 0)
                    edited = edited.substring (0, found) + edit[1] + edited.substring (found + (int) strlen (edit[0]));

                return wrap (edited);
            }

            case 9: // random text inserted into the XML
            {
                const auto at = random.nextInt (text.length());
                return wrap (text.substring (0, at) + randomText (random, 40) + text.substring (at));
            }

            case 10: // XML cut short, with a correct length field
                // Drops at least the last character. Unlike kind 2, header and final zero agree
                // with the shortened text, so only the XML is incomplete.
                return wrap (text.substring (0, random.nextInt (text.length())));

            case 11: // deep nesting, many children, or a long attribute
            {
                const auto kind = random.nextInt (3);
                juce::String body;

                if (kind == 0)
                {
                    // Up to 2000 levels, correctly closed, so depth is the only strain on a
                    // recursive reader.
                    const auto depth = 1 + random.nextInt (2000);
                    body = juce::String::repeatedString ("<state>", depth) + juce::String::repeatedString ("</state>", depth);
                }
                else if (kind == 1)
                {
                    body = "<state>" + juce::String::repeatedString ("<PARAM id=\"Cutoff\" value=\"123\"/>", 1 + random.nextInt (3000)) + "</state>";
                }
                else
                {
                    body = "<state><PARAM id=\"Space\" value=\"" + juce::String::repeatedString ("9", 1 + random.nextInt (100000)) + "\"/></state>";
                }

                return wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + body);
            }

            case 12: // a different but well-formed document, or odd encodings
            {
                // These do not depend on the valid state. The UTF-16 declaration contradicts the
                // bytes, which wrap writes as UTF-8.
                const juce::String documents[] {
                    "<presets><preset><name>x</name></preset></presets>",
                    "<state/>",
                    "<state></state>",
                    "<state><PARAM/></state>",
                    "<state><PARAM id=\"Cutoff\"/></state>",
                    "<state><![CDATA[<PARAM id=\"Cutoff\" value=\"1\"/>]]></state>",
                    "<!DOCTYPE state [<!ENTITY a \"aaaaaaaaaa\">]><state><PARAM id=\"Cutoff\" value=\"&a;\"/></state>",
                    "<?xml version=\"1.0\" encoding=\"UTF-16\"?><state/>",
                    "\xef\xbb\xbf<state><PARAM id=\"Unison\" value=\"5\"/></state>",
                    "<state><PARAM id=\"Unison\" value=\"5\"><PARAM id=\"Cutoff\" value=\"60\"/></PARAM></state>",
                    "<state><!-- <PARAM id=\"Cutoff\" value=\"60\"/> --></state>",
                    "<state xmlns=\"urn:x\"><x:PARAM id=\"Cutoff\" value=\"60\"/></state>",
                    "<state><PARAM id=\"Cutoff\" value=\"60\"/><?pi?>text</state>",
                };
                return wrap (documents[random.nextInt ((int) std::size (documents))]);
            }

            // Reached by remainder 13. It edits bytes directly, because wrap would encode any text
            // it was given as proper UTF-8.
            default: // bytes that are not UTF-8, or zeros, inside the XML
            {
                juce::MemoryBlock result (valid);
                const auto count = 1 + random.nextInt (6);

                for (int i = 0; i < count; ++i)
                    result[(size_t) (8 + random.nextInt ((int) valid.getSize() - 9))] = (char) (random.nextBool() ? 0 : 0x80 + random.nextInt (128));

                return result;
            }
        }
    }
}
