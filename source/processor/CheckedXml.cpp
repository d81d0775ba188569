#include "processor/CheckedXml.h"

// Debian builds expat with document-type support, and so with its guard against
// entity expansion; the header declares the guard's settings only when told.
#define XML_DTD 1
#include <expat.h>

#include <algorithm>
#include <cstring>

namespace
{
    /** What the handlers count while expat reads, and the first reason to stop. */
    struct Count
    {
        XML_Parser parser;
        const CheckedXml::Limits& limits;
        int depth = 0;
        int elements = 0;
        juce::String problem;

        void refuse (const juce::String& why)
        {
            // Expat may still call a handler or two after being stopped; the first reason stands.
            if (problem.isEmpty())
                problem = why;

            XML_StopParser (parser, XML_FALSE);
        }
    };

    Count& countOf (void* userData) { return *static_cast<Count*> (userData); }

    void XMLCALL startElement (void* userData, const XML_Char*, const XML_Char** attributes)
    {
        auto& count = countOf (userData);

        if (++count.depth > count.limits.depth)
            return count.refuse ("it nests elements more than " + juce::String (count.limits.depth) + " levels deep");

        if (++count.elements > count.limits.elements)
            return count.refuse ("it holds more than " + juce::String (count.limits.elements) + " elements");

        // Names and values alternate, ending with a null.
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            if (std::strlen (attribute[1]) > count.limits.attributeBytes)
                return count.refuse ("an attribute value is longer than " + juce::String (count.limits.attributeBytes) + " bytes");
    }

    void XMLCALL endElement (void* userData, const XML_Char*) { --countOf (userData).depth; }

    // The framework's reader loops for ever on an instruction followed by text.
    void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        countOf (userData).refuse ("it holds a processing instruction");
    }

    // Without a document type no entity can be declared: none expands, none is fetched.
    void XMLCALL documentType (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        countOf (userData).refuse ("it declares a document type");
    }

    struct ParserDeleter
    {
        void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
    };

    /** Runs expat over the text; the problem in words, or nothing when it passes. */
    juce::String problemWith (const char* text, size_t size, const CheckedXml::Limits& limits)
    {
        // UTF-8 whatever the declaration says: the framework reads every text as UTF-8.
        const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

        if (parser == nullptr)
            return "there is no memory to read it";

        Count count { parser.get(), limits, 0, 0, {} };
        XML_SetUserData (parser.get(), &count);
        XML_SetElementHandler (parser.get(), startElement, endElement);
        XML_SetProcessingInstructionHandler (parser.get(), processingInstruction);
        XML_SetStartDoctypeDeclHandler (parser.get(), documentType);

        // A second line, should a document type ever be let through: no external
        // parameter entities, and expansion bounded early and tightly.
        XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetBillionLaughsAttackProtectionActivationThreshold (parser.get(), 64 * 1024);
        XML_SetBillionLaughsAttackProtectionMaximumAmplification (parser.get(), 4.0f);

        // Fed in pieces, as from a stream: expat's lengths are ints.
        constexpr size_t pieceBytes = 1 << 20;
        size_t done = 0;

        do
        {
            const auto piece = std::min (size - done, pieceBytes);
            const auto last = done + piece == size;

            if (XML_Parse (parser.get(), text + done, (int) piece, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
            {
                if (count.problem.isNotEmpty())
                    return count.problem;

                return "its XML has an error at line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get()))
                       + ", column " + juce::String ((juce::int64) XML_GetCurrentColumnNumber (parser.get()) + 1) + ": "
                       + XML_ErrorString (XML_GetErrorCode (parser.get()));
            }

            done += piece;
        } while (done < size);

        return {};
    }
}

CheckedXml::Result CheckedXml::parse (const void* data, size_t sizeInBytes, const Limits& limits)
{
    Result result;

    if (sizeInBytes > limits.bytes)
    {
        result.problem = "it is larger than " + juce::String ((juce::int64) limits.bytes) + " bytes";
        return result;
    }

    if (data == nullptr || sizeInBytes == 0)
    {
        result.problem = "it is empty";
        return result;
    }

    auto* text = static_cast<const char*> (data);
    auto size = sizeInBytes;

    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, size)))
        size = (size_t) (zero - text);

    // Expat takes blanks before the XML declaration for an error; the framework skips them.
    while (size > 0 && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r'))
    {
        ++text;
        --size;
    }

    if (size == 0)
    {
        result.problem = "it is empty";
        return result;
    }

    if (result.problem = problemWith (text, size, limits); result.problem.isNotEmpty())
        return result;

    // Expat has checked the UTF-8, which the framework's string relies on.
    result.element = juce::parseXML (juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + size)));

    if (result.element == nullptr)
        result.problem = "the framework's XML reader cannot read it";

    return result;
}
