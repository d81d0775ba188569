// The reader every XML document from outside passes (processor/CheckedXml.h): what it
// reads is what the framework's reader makes of the text, what it refuses it refuses
// whole, and its limits are counted as the parser meets the text.

#include "processor/CheckedXml.h"
#include "processor/GloamAudioProcessor.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
    // The text goes over as pointer and length, so a zero byte inside it reaches the reader and
    // does not shorten the input here.
    CheckedXml::Result parse (const std::string& text, const CheckedXml::Limits& limits = CheckedXml::defaultLimits)
    {
        return CheckedXml::parse (text.data(), text.size(), limits);
    }

    // Zero times gives an empty string. The whole length is reserved first because some cases run
    // to a million bytes.
    std::string repeated (const std::string& piece, size_t times)
    {
        std::string result;
        result.reserve (piece.size() * times);

        for (size_t i = 0; i < times; ++i)
            result += piece;

        return result;
    }

    // The text inside a state as the processor saves it. The 8 bytes skipped are the header JUCE
    // puts before binary XML, and the ninth byte taken off the length is the zero after the text.
    // Passing the state whole would give the reader bytes that are not XML.
    std::string savedStateText()
    {
        GloamAudioProcessor processor;
        processor.setCurrentProgram (5);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return { static_cast<const char*> (state.getData()) + 8, state.getSize() - 9 };
    }
}

// Documents a valid state or preset file may be: each reads to exactly the element the
// framework's reader gives for the same text.
TEST (CheckedXml, ReadsValidDocumentsAsTheFrameworkDoes)
{
    // The less obvious rows are white space before the XML declaration, a declaration that says
    // UTF-16 over single-byte text, and a zero byte after the root. The last needs its explicit
    // length of 14 (8 for the element, 1 for the zero, 5 for the junk), since a plain literal
    // would end at the zero and the junk would never be tested.
    const std::string documents[] {
        savedStateText(),
        BinaryData::presets_xml,
        "<state><PARAM id=\"Cutoff\" value=\"60\"/></state>",
        "\r\n  \t<?xml version=\"1.0\"?>\n<state/>",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><state/>",
        "<state a='&amp;&lt;&gt;&quot;&apos;&#x41;&#66;'><!-- x -->text<![CDATA[<PARAM/>]]>more</state><!-- after -->",
        "<state><name>caf\xc3\xa9 \xf0\x9f\x8e\xb9</name></state>\n",
        std::string ("<state/>\0<junk", 14),
    };

    for (const auto& text : documents)
    {
        SCOPED_TRACE (text.substr (0, 80));
        const auto result = parse (text);
        // Stops the test before the element is dereferenced, and prints the reader's own reason.
        ASSERT_NE (result.element, nullptr) << result.problem;
        // c_str() ends at the first zero byte, so for the last document the framework reads the
        // root element alone, which is what the checked reader has to match.
        const auto expected = juce::parseXML (juce::String::fromUTF8 (text.c_str()));
        ASSERT_NE (expected, nullptr);
        // With false the order of the attributes counts as well, so a reader that reordered them
        // would fail.
        EXPECT_TRUE (result.element->isEquivalentTo (expected.get(), false));
        EXPECT_EQ (result.element->toString(), expected->toString());
        EXPECT_TRUE (result.problem.isEmpty());
    }
}

// Every limit holds at its value and refuses one more, counted as the parser reads:
// an attribute's length after its entities, nesting however it is spelled.
TEST (CheckedXml, EachLimitReadsItsValueAndRefusesOneMore)
{
    // Both texts of a case have the same shape and differ by one unit, so a refusal can only come
    // from the limit being tested.
    struct Case
    {
        const char* what;
        std::string atLimit, overLimit;
        const char* problem;
    };

    const auto depth = (size_t) CheckedXml::maximumDepth;
    const auto elements = (size_t) CheckedXml::maximumElements;
    const auto attributeBytes = CheckedXml::maximumAttributeBytes;
    // The two tags take 7 bytes, so the document is exactly as long as asked: 1000000 gives 999993
    // spaces. Fewer than 7 would wrap the unsigned subtraction.
    const auto padding = [] (size_t bytes) { return "<a>" + repeated (" ", bytes - 7) + "</a>"; };

    // The depth case hides "/>" in an attribute value, which would mislead a count made by
    // searching the text for tags. The root counts as an element, so 9999 children reach 10000. In
    // the entity case 4096 times "&amp;" is 20480 bytes of text but 4096 bytes of value, and is
    // read.
    const Case cases[] {
        { "depth", repeated ("<a x=\"/>\">", depth) + repeated ("</a>", depth),
          repeated ("<a x=\"/>\">", depth + 1) + repeated ("</a>", depth + 1), "it nests elements more than 16 levels deep" },
        { "elements", "<a>" + repeated ("<b/>", elements - 1) + "</a>", "<a>" + repeated ("<b/>", elements) + "</a>",
          "it holds more than 10000 elements" },
        { "attribute bytes", "<a x=\"" + repeated ("y", attributeBytes) + "\"/>", "<a x=\"" + repeated ("y", attributeBytes + 1) + "\"/>",
          "an attribute value is longer than 4096 bytes" },
        { "attribute bytes after entities", "<a x=\"" + repeated ("&amp;", attributeBytes) + "\"/>",
          "<a x=\"" + repeated ("&#x26;", attributeBytes + 1) + "\"/>", "an attribute value is longer than 4096 bytes" },
        { "size", padding (CheckedXml::maximumBytes), padding (CheckedXml::maximumBytes + 1), "it is larger than 1000000 bytes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto read = parse (c.atLimit);
        EXPECT_NE (read.element, nullptr) << read.problem;

        const auto refused = parse (c.overLimit);
        EXPECT_EQ (refused.element, nullptr);
        EXPECT_EQ (refused.problem.toStdString(), c.problem);
    }
}

// The caller's limits are the ones counted.
TEST (CheckedXml, TakesTheCallersLimits)
{
    // In order: bytes, depth, elements, attribute bytes. The first document sits on the last three
    // limits at once, with 2 levels, 3 elements and a value of 4 bytes. Each later one breaks a
    // single limit: three nested elements are still within the element count, and 58 spaces
    // between the tags make 65 bytes.
    const CheckedXml::Limits small { 64, 2, 3, 4 };
    EXPECT_NE (parse ("<a><b x=\"1234\"/><b/></a>", small).element, nullptr);
    EXPECT_EQ (parse ("<a><b><c/></b></a>", small).problem.toStdString(), "it nests elements more than 2 levels deep");
    EXPECT_EQ (parse ("<a><b/><b/><b/></a>", small).problem.toStdString(), "it holds more than 3 elements");
    EXPECT_EQ (parse ("<a x=\"12345\"/>", small).problem.toStdString(), "an attribute value is longer than 4 bytes");
    EXPECT_EQ (parse ("<a>" + repeated (" ", 58) + "</a>", small).problem.toStdString(), "it is larger than 64 bytes");
}

// What is refused, and why in words. The first problem the parser meets is the one
// named: a document too deep is refused at its seventeenth level, whatever follows.
TEST (CheckedXml, RefusesWhatIsNotPlainWellFormedXmlAndSaysWhy)
{
    // Columns count from 1 and point at where the parser stopped. "<state>" is 7 characters, so
    // input that ends there fails at column 8, while a wrong closing name fails at column 10,
    // after the "</". The last case ends in a byte that is invalid in UTF-8, which must not be
    // what gets reported.
    const struct
    {
        std::string text;
        const char* problem;
    } cases[] {
        { "", "it is empty" },
        { "  \n", "it is empty" },
        { "<state>", "its XML has an error at line 1, column 8: no element found" },
        { "<state></other>", "its XML has an error at line 1, column 10: mismatched tag" },
        { "<state a=\"1\" a=\"2\"/>", "its XML has an error at line 1, column 14: duplicate attribute" },
        { "<state/>text", "its XML has an error at line 1, column 9: junk after document element" },
        { "<state a=\"<\"/>", "its XML has an error at line 1, column 11: not well-formed (invalid token)" },
        { "<state>&unknown;</state>", "its XML has an error at line 1, column 8: undefined entity" },
        { "<state>&#0;</state>", "its XML has an error at line 1, column 8: reference to invalid character number" },
        { "<state>\xc0\xaf</state>", "its XML has an error at line 1, column 8: not well-formed (invalid token)" },
        { "<state><!-- \xed\xa0\x80 --></state>", "its XML has an error at line 1, column 13: not well-formed (invalid token)" },
        { "<state>\xf0", "its XML has an error at line 1, column 8: partial character" },
        { "<state><?pi?>text</state>", "it holds a processing instruction" },
        { "<!DOCTYPE state><state/>", "it declares a document type" },
        { "<!DOCTYPE state [<!ENTITY a \"1\">]><state>&a;</state>", "it declares a document type" },
        { repeated ("<a>", 17) + "\xff", "it nests elements more than 16 levels deep" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 80));
        const auto result = parse (c.text);
        EXPECT_EQ (result.element, nullptr);
        // The whole sentence is compared, so a changed wording or position in the reader has to be
        // changed here too.
        EXPECT_EQ (result.problem.toStdString(), c.problem);
    }
}
