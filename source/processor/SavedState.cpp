#include "processor/SavedState.h"

#include "processor/MidiControllerBindings.h"
#include "processor/PresetIdentity.h"
#include "voice/OscillatorChoice.h"

#include <charconv>
#include <cmath>
#include <set>
#include <string>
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
    bool namesABindableSource (const juce::String& text)
    {
        const auto source = MidiControllerBindings::sourceFromText (text);
        return source.has_value() && MidiControllerBindings::isBindable (*source);
    }
    bool namesAnOrigin (const juce::String& text) { return PresetIdentity::originFromName (text).has_value(); }
    bool isTheEditedMark (const juce::String& text) { return text == PresetIdentity::editedValue; }

    constexpr AttributeRule attributeRules[] {
        { "PARAM", "id", AttributeRule::Presence::required, anyText, AttributeRule::WhenRejected::dropElement },
        { "PARAM", "value", AttributeRule::Presence::optional, isFiniteNumber, AttributeRule::WhenRejected::dropElement },
        // An unknown oscillator choice (from a later version, or damaged) restores as plain.
        { "state", OscillatorChoice::stateAttribute, AttributeRule::Presence::optional, namesAnOscillator,
          AttributeRule::WhenRejected::dropAttribute },
        // A controller binding: a source that may be bound, and a parameter ID, which the
        // processor looks up (an ID it does not have binds nothing).
        { MidiControllerBindings::bindingTag, MidiControllerBindings::controllerAttribute, AttributeRule::Presence::required,
          namesABindableSource, AttributeRule::WhenRejected::dropElement },
        { MidiControllerBindings::bindingTag, MidiControllerBindings::parameterAttribute, AttributeRule::Presence::required,
          anyText, AttributeRule::WhenRejected::dropElement },
        // The preset the instance last loaded, for the editor's preset box; it changes no
        // sound, so a damaged one is dropped and the values restore all the same.
        { "state", PresetIdentity::nameAttribute, AttributeRule::Presence::optional, PresetIdentity::isShowableName,
          AttributeRule::WhenRejected::dropAttribute },
        { "state", PresetIdentity::bankAttribute, AttributeRule::Presence::optional, PresetIdentity::isShowableName,
          AttributeRule::WhenRejected::dropAttribute },
        { "state", PresetIdentity::originAttribute, AttributeRule::Presence::optional, namesAnOrigin,
          AttributeRule::WhenRejected::dropAttribute },
        { "state", PresetIdentity::editedAttribute, AttributeRule::Presence::optional, isTheEditedMark,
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

    /** The controller bindings element of a state: its "Binding" children that pass the
        rules, with their checked attributes, and nothing else. */
    std::unique_ptr<juce::XmlElement> usableBindings (const juce::XmlElement& bindings)
    {
        auto result = std::make_unique<juce::XmlElement> (MidiControllerBindings::elementTag);

        for (const auto* child : bindings.getChildWithTagNameIterator (MidiControllerBindings::bindingTag))
        {
            auto binding = std::make_unique<juce::XmlElement> (MidiControllerBindings::bindingTag);

            if (copyCheckedAttributes (*child, *binding))
                result->addChildElement (binding.release());
        }

        return result;
    }

    /** Keeps of a restored root element only what the processor reads, in a form that
        saves and restores to the same bytes: the root's checked attributes, "PARAM"
        children with their checked attributes, the first child for each ID, and the
        first controller bindings element (usableBindings). Anything else (other
        elements, text, repeated attributes, nested children) would be kept by the value
        tree but read differently by the element it is saved from and the store it is
        restored into. Null when the rules drop the root. */
    std::unique_ptr<juce::XmlElement> usableState (const juce::XmlElement& state)
    {
        auto result = std::make_unique<juce::XmlElement> (state.getTagName());

        if (! copyCheckedAttributes (state, *result))
            return nullptr;

        std::set<juce::String> seen;
        bool bindingsSeen = false;

        for (const auto* child : state.getChildIterator())
        {
            if (child->hasTagName (MidiControllerBindings::elementTag))
            {
                if (! std::exchange (bindingsSeen, true))
                    result->addChildElement (usableBindings (*child).release());

                continue;
            }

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

    if (sizeInBytes > maximumBytes)
    {
        reading.problem = "it is larger than " + juce::String ((juce::int64) maximumBytes) + " bytes";
        return reading;
    }

    const auto [text, size] = stateText (data, sizeInBytes);

    if (text == nullptr)
    {
        reading.problem = "it does not start with a saved state's header";
        return reading;
    }

    auto xml = CheckedXml::parse (text, size);

    if (xml.element == nullptr)
    {
        reading.problem = xml.problem;
        return reading;
    }

    return check (*xml.element, stateType);
}

SavedState::Reading SavedState::check (const juce::XmlElement& element, const juce::String& stateType)
{
    Reading reading;

    if (! element.hasTagName (stateType))
    {
        reading.problem = "its root element is <" + element.getTagName() + ">, not <" + stateType + ">";
        return reading;
    }

    reading.state = usableState (element);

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
