/*
 * Keeps the zoom as an attribute of a small XML document. Loading and remembering share the same
 * size limit, parser and root tag check, and both accept a percentage only when it is in the list
 * of steps. Loading falls back to the default at the first check that fails; remembering edits the
 * stored document and writes it back whole.
 */
#include "editor/WindowZoom.h"

#include "processor/CheckedXml.h"
#include "processor/UserConfigDirectory.h"

#include <algorithm>

namespace
{
    const char* const fileName = "window.xml";
    const char* const rootTag = "window";
    const char* const zoomAttribute = "zoom";

    // Far above what Gloam2 writes, far below what could cost anything to read.
    constexpr CheckedXml::Limits settingsLimits { WindowZoom::maximumFileBytes, 4, 64, 256 };

    // Null both when the text doesn't parse within the limits and when its root has another tag,
    // so callers handle one kind of failure.
    std::unique_ptr<juce::XmlElement> readSettings (const void* text, size_t sizeInBytes)
    {
        auto element = CheckedXml::parse (text, sizeInBytes, settingsLimits).element;
        return element != nullptr && element->hasTagName (rootTag) ? std::move (element) : nullptr;
    }

    std::unique_ptr<juce::XmlElement> readSettingsFile()
    {
        juce::MemoryBlock contents;

        if (! readSmallUserFile (WindowZoom::settingsFile(), WindowZoom::maximumFileBytes, contents))
            return nullptr;

        return readSettings (contents.getData(), contents.getSize());
    }
}

bool WindowZoom::isStep (int percent) noexcept
{
    return std::find (percentSteps.begin(), percentSteps.end(), percent) != percentSteps.end();
}

juce::File WindowZoom::settingsFile()
{
    return userConfigDirectory().getChildFile (fileName);
}

int WindowZoom::percentIn (const void* text, size_t sizeInBytes)
{
    const auto settings = readSettings (text, sizeInBytes);

    if (settings == nullptr)
        return defaultPercent;

    // Digits only: "150abc", "1.5e2" or "-75" name no step, though a lenient number
    // reader would make one of some of them.
    const auto value = settings->getStringAttribute (zoomAttribute).trim();

    // A missing attribute arrives here as an empty string. Three digits are enough for the largest
    // step, 200, and keep the conversion far from overflow: "075" passes and gives 75, "0150" is
    // refused.
    if (value.isEmpty() || value.length() > 3 || ! value.containsOnly ("0123456789"))
        return defaultPercent;

    const auto percent = value.getIntValue();
    return isStep (percent) ? percent : defaultPercent;
}

int WindowZoom::loadRemembered()
{
    juce::MemoryBlock contents;

    if (! readSmallUserFile (settingsFile(), maximumFileBytes, contents))
        return defaultPercent;

    return percentIn (contents.getData(), contents.getSize());
}

bool WindowZoom::remember (int percent)
{
    if (! isStep (percent))
        return false;

    auto settings = readSettingsFile();

    // A file that could not be read or parsed is replaced by a document holding just the zoom.
    if (settings == nullptr)
        settings = std::make_unique<juce::XmlElement> (rootTag);

    settings->setAttribute (zoomAttribute, percent);
    return writeUserFile (settingsFile(), settings->toString());
}
