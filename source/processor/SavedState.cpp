#include "processor/SavedState.h"

#include "voice/OscillatorChoice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace
{
    /** What restoring reads of an element, and the check each attribute's text passes.
        An element keeps only the attributes listed for it, each in its first occurrence.
        A required attribute that is missing, or an attribute whose text fails its check,
        drops the whole element when the rule says so (a "PARAM" without a usable value
        must leave its parameter as it is, not reset it), or else just that attribute. */
    struct AttributeRule
    {
        enum class Presence { required, optional };
        enum class WhenRejected { dropElement, dropAttribute };

        const char* element;    // "state" for the root, or "PARAM"
        const char* attribute;
        Presence presence;
        bool (*accepts) (const juce::String& text);
        WhenRejected whenRejected;
    };

    bool anyText (const juce::String&) { return true; }
    bool isFiniteNumber (const juce::String& text) { return SavedState::parseNumber (text).has_value(); }
    bool namesAnOscillator (const juce::String& text) { return OscillatorChoice::fromName (text).has_value(); }

    constexpr AttributeRule attributeRules[] {
        { "PARAM", "id", AttributeRule::Presence::required, anyText, AttributeRule::WhenRejected::dropElement },
        { "PARAM", "value", AttributeRule::Presence::optional, isFiniteNumber, AttributeRule::WhenRejected::dropElement },
        // An unknown oscillator choice (from a later version, or damaged) restores as plain.
        { "state", OscillatorChoice::stateAttribute, AttributeRule::Presence::optional, namesAnOscillator,
          AttributeRule::WhenRejected::dropAttribute },
    };

    /** Copies into target the attributes of source that the rules for its tag keep;
        false when the rules drop the element. */
    bool copyCheckedAttributes (const juce::XmlElement& source, juce::XmlElement& target)
    {
        for (const auto& rule : attributeRules)
        {
            if (! source.hasTagName (rule.element))
                continue;

            const auto rejected = [&] { return rule.whenRejected == AttributeRule::WhenRejected::dropElement; };

            if (! source.hasAttribute (rule.attribute))
            {
                if (rule.presence == AttributeRule::Presence::required && rejected())
                    return false;

                continue;
            }

            const auto text = source.getStringAttribute (rule.attribute);

            if (! rule.accepts (text))
            {
                if (rejected())
                    return false;

                continue;
            }

            target.setAttribute (rule.attribute, text);
        }

        return true;
    }

    /** The XML text of a blob as the framework reads it: from byte 8, the smaller of the
        stored length and what the blob holds; null when it would not read the blob at
        all (fewer than 9 bytes, no magic, a stored length not above 0). */
    std::pair<const char*, size_t> stateText (const void* data, size_t sizeInBytes)
    {
        constexpr juce::uint32 magic = 0x21324356;

        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
            return { nullptr, 0 };

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return { nullptr, 0 };

        return { static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, (size_t) length) };
    }

    /** True for well-formed UTF-8, which is all the framework ever writes. Its XML reader
        relies on it: a lead byte at the end of the text makes it read past the end of
        its copy of the text. */
    bool isValidUtf8 (const char* text, size_t size)
    {
        for (size_t i = 0; i < size;)
        {
            const auto lead = (juce::uint8) text[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            const size_t extra = (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 0;

            if (extra == 0 || i + extra >= size)
                return false;

            auto code = (juce::uint32) (lead & (0x3f >> extra));

            for (size_t k = 1; k <= extra; ++k)
            {
                const auto next = (juce::uint8) text[i + k];

                if ((next & 0xc0) != 0x80)
                    return false;

                code = (code << 6) | (juce::uint32) (next & 0x3f);
            }

            const juce::uint32 smallest[] { 0, 0x80, 0x800, 0x10000 };

            if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }

    /** Two shapes beyond a saved state's own defeat the framework's XML reader, so such
        blobs are not read at all:
        - deep nesting: the reader, the value tree and its change announcements recurse
          once per level (the announcements once per pair of levels), so thousands of
          levels took seconds and more could exhaust the stack;
        - a processing instruction followed by text inside an element: the reader skips
          the instruction, then rewinds to before it to read the text, forever.
        Looks at the tags alone, without parsing; a self-closing tag adds no level.
        Returns the problem in words, or nothing. */
    juce::String shapeTheReaderCannotTake (const char* text, size_t size)
    {
        // Any "<?" but the leading declaration's, wherever it sits (attribute values
        // included: the framework escapes '<' in them, and the reader's view of a broken
        // tag is not the tag scan's).
        const std::string_view view (text, size);
        auto instructionsFrom = view.find_first_not_of (" \t\n\r");

        if (instructionsFrom != std::string_view::npos && view.substr (instructionsFrom, 2) == "<?")
            instructionsFrom += 2;

        if (view.find ("<?", instructionsFrom) != std::string_view::npos)
            return "it holds a processing instruction after the XML declaration";

        int depth = 0;

        for (size_t i = 0; i < size; ++i)
        {
            if (text[i] != '<' || i + 1 >= size)
                continue;

            const auto next = text[i + 1];

            if (next == '/')
            {
                depth = juce::jmax (0, depth - 1);
                continue;
            }

            const auto* close = static_cast<const char*> (std::memchr (text + i, '>', size - i));

            if (close == nullptr)
                break;

            if (next != '?' && next != '!' && close[-1] != '/' && ++depth > SavedState::maximumNesting)
                return "it nests elements more than " + juce::String (SavedState::maximumNesting) + " levels deep";

            i = (size_t) (close - text);
        }

        return {};
    }

    /** Keeps of a restored root element only what the parameter store reads, in a form
        that saves and restores to the same bytes: the root's checked attributes, and
        "PARAM" children with their checked attributes, the first child for each ID.
        Anything else (other elements, text, repeated attributes, nested children) would
        be kept by the value tree but read differently by the element it is saved from
        and the store it is restored into. Null when the rules drop the root. */
    std::unique_ptr<juce::XmlElement> usableState (const juce::XmlElement& state)
    {
        auto result = std::make_unique<juce::XmlElement> (state.getTagName());

        if (! copyCheckedAttributes (state, *result))
            return nullptr;

        std::set<juce::String> seen;

        for (const auto* child : state.getChildIterator())
        {
            // The first child naming an ID decides for it, even when the rules then drop it.
            if (! child->hasTagName ("PARAM") || ! child->hasAttribute ("id")
                || ! seen.insert (child->getStringAttribute ("id")).second)
                continue;

            auto param = std::make_unique<juce::XmlElement> ("PARAM");

            if (copyCheckedAttributes (*child, *param))
                result->addChildElement (param.release());
        }

        return result;
    }
}

SavedState::Reading SavedState::read (const void* data, size_t sizeInBytes, const juce::String& stateType)
{
    Reading reading;
    const auto [text, size] = stateText (data, sizeInBytes);

    if (text == nullptr)
    {
        reading.problem = "it does not start with a saved state's header";
        return reading;
    }

    if (! isValidUtf8 (text, size))
    {
        reading.problem = "its text is not valid UTF-8";
        return reading;
    }

    if (const auto problem = shapeTheReaderCannotTake (text, size); problem.isNotEmpty())
    {
        reading.problem = problem;
        return reading;
    }

    // stateText() has checked the header, so the size fits the framework's int.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) juce::jmin (sizeInBytes, (size_t) 0x7fffffff));

    if (xml == nullptr)
    {
        reading.problem = "its XML cannot be read";
        return reading;
    }

    if (! xml->hasTagName (stateType))
    {
        reading.problem = "its root element is <" + xml->getTagName() + ">, not <" + stateType + ">";
        return reading;
    }

    reading.state = usableState (*xml);

    if (reading.state == nullptr)
        reading.problem = "its <" + stateType + "> element lacks a setting it needs";

    return reading;
}

std::optional<double> SavedState::parseNumber (const juce::String& text)
{
    // The test runs on the exact UTF-8 bytes that a later save writes out again (the
    // framework's trim also swallows bytes that are not UTF-8, which would let a value
    // in now and drop it on the next restore).
    const auto utf8 = text.toStdString();
    const auto* blanks = " \t\n\r";
    const auto first = utf8.find_first_not_of (blanks);

    if (first == std::string::npos)
        return {};

    const auto* begin = utf8.data() + first;
    const auto* end = utf8.data() + utf8.find_last_not_of (blanks) + 1;
    double value = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, value);

    if (error != std::errc() || stop != end || ! std::isfinite (value))
        return {};

    return value;
}
