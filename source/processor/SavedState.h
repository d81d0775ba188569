#pragma once

#include "processor/CheckedXml.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

/** The checks a saved state passes before anything restores it: the processor runs them
    on the bytes a host hands back, and the command-line renderer on a state file, so a
    blob that one of them refuses the other refuses too.

    The XML is read through CheckedXml, which refuses what the framework's reader cannot
    take safely. What comes back holds only what the processor reads: the parameters,
    the controller bindings, and the attributes listed in the rule table in
    SavedState.cpp, each checked. A new setting saved with the state is one more line in
    that table. */
class SavedState
{
public:
    /** The outcome of reading a blob: the element to restore, or why there is none. */
    struct Reading
    {
        std::unique_ptr<juce::XmlElement> state;  // null when the blob is refused
        juce::String problem;                     // in words, for messages, when refused
    };

    /** Reads a blob laid out by the framework's copyXmlToBinary (magic "VC2!", a 32-bit
        length, UTF-8 XML text): the text is, as the framework takes it, the smaller of
        the stored length and what the blob holds after byte 8. Refused: a blob of more
        than maximumBytes (unread), one without the header, text that CheckedXml refuses,
        and a root element other than stateType. sizeInBytes is the size of the whole
        blob. */
    static Reading read (const void* data, size_t sizeInBytes, const juce::String& stateType);

    /** The checks of read() on an element already parsed through CheckedXml: the "state"
        element of a preset file. Refused: a root element other than stateType, and one
        that the rules drop. */
    static Reading check (const juce::XmlElement& element, const juce::String& stateType);

    /** A number as a saved state writes it: decimal digits with an optional sign,
        fraction and exponent, blanks around it allowed; nothing else ("0x10", "1,5",
        "inf", "nan", "" and trailing text are no numbers). Independent of the C locale.
        Nothing when the text is no number or its value is not finite in double
        precision. */
    static std::optional<double> parseNumber (const juce::String& text);

    /** A blob of more bytes is refused unread, by the processor and by the renderer's
        --state alike: the most that CheckedXml reads. */
    static constexpr size_t maximumBytes = CheckedXml::maximumBytes;
};
