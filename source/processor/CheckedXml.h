#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** Gloam2's one way into XML that comes from outside the running plug-in: the saved
    state a host hands back, a state file given to the renderer, a preset document.

    The framework's XML reader recurses once per level of nesting (thousands of levels
    overflow the stack), loops for ever on some processing instructions, and expands
    entities that a document declares. So a document is first read by expat, a
    streaming parser that keeps no stack of its own calls: it counts the depth, the
    elements, the length of each attribute value and the size as it meets them and stops
    at the first one over its limit, refuses what is not well-formed XML (invalid UTF-8
    included), and never sees a document type declaration through (no entity is ever
    defined, so none expands and none is fetched). Only a document that passes is then
    read by the framework's reader, which builds the element: what a valid document
    reads to is exactly what the framework has always made of it. */
class CheckedXml
{
public:
    /** Bounds on a document; one beyond any of them is refused. */
    struct Limits
    {
        size_t bytes;           // the text's size, in bytes
        int depth;              // levels of elements, the root being the first
        int elements;           // elements in the whole document
        size_t attributeBytes;  // one attribute's value, in UTF-8 bytes after entities
    };

    /** A saved state is about 1.5 kB; a preset document about 11 kB. */
    static constexpr size_t maximumBytes = 1000 * 1000;
    /** A saved state is two levels deep (state, PARAM); the preset document four. */
    static constexpr int maximumDepth = 16;
    /** A saved state holds 25 elements; the preset document 217. */
    static constexpr int maximumElements = 10000;
    /** Gloam2 writes ids and numbers of a few dozen bytes and names of a few hundred. */
    static constexpr size_t maximumAttributeBytes = 4096;

    static constexpr Limits defaultLimits { maximumBytes, maximumDepth, maximumElements, maximumAttributeBytes };

    /** What reading gave: the document's root element, or why there is none. */
    struct Result
    {
        std::unique_ptr<juce::XmlElement> element;  // null when refused
        juce::String problem;                       // in words, for messages, when refused
    };

    /** Reads sizeInBytes bytes of UTF-8 XML text (whatever encoding it declares). The
        text ends at its first zero byte, if it holds one, as the framework reads it;
        blanks before the XML declaration are allowed, as the framework allows them.
        Refused: text over limits.bytes, not well-formed XML, a document type
        declaration, a processing instruction (the XML declaration is none), nesting,
        elements or an attribute value over the limits, and what the framework's reader
        then cannot read. Takes time in proportion to the text read. */
    static Result parse (const void* text, size_t sizeInBytes, const Limits& limits = defaultLimits);
};
