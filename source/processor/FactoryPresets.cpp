/*
 * Turns preset XML, handed in or embedded in the binary, into a list in document order; both
 * routes pass CheckedXml's default limits first.
 */
#include "processor/FactoryPresets.h"

#include "processor/CheckedXml.h"

#include <BinaryData.h>

std::vector<FactoryPreset> parseFactoryPresets (const juce::String& documentText)
{
    std::vector<FactoryPreset> presets;
    // The element is moved out of the temporary result; a refused text, an empty one included,
    // leaves it null.
    const auto root = CheckedXml::parse (documentText.toRawUTF8(), documentText.getNumBytesAsUTF8()).element;

    if (root == nullptr || ! root->hasTagName ("presets"))
        return presets;

    for (auto* preset : root->getChildIterator())
    {
        const auto* name = preset->getChildByName ("name");
        const auto* state = preset->getChildByName ("state");

        if (name == nullptr || state == nullptr)
            continue;

        // A deep copy, because root frees the whole tree on return.
        presets.push_back ({ name->getAllSubText(), std::make_unique<juce::XmlElement> (*state) });
    }

    return presets;
}

std::vector<FactoryPreset> loadEmbeddedFactoryPresets()
{
    // The resource carries a terminating zero byte, so it can be read as a C string.
    return parseFactoryPresets (juce::String::fromUTF8 (BinaryData::presets_xml));
}
