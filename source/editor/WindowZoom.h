#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>

/** The editor window's zoom: one of a few steps, the same for every instance a user
    opens, remembered in window.xml of the user's config directory
    (userConfigDirectory()) as <window zoom="150"/>.

    The file comes from outside and may hold anything: it is read only when it is a
    small regular file, through the checked XML reader, and a zoom is taken from it only
    when it names one of the steps exactly. Anything else reads as 100 %. */
namespace WindowZoom
{
    /** The zooms the window offers, in percent, smallest first. */
    constexpr std::array<int, 5> percentSteps { 75, 100, 125, 150, 200 };
    constexpr int defaultPercent = 100;

    /** A settings file is a line or two; one over this is not Gloam2's and is ignored. */
    constexpr size_t maximumFileBytes = 4096;

    bool isStep (int percent) noexcept;

    /** The file the zoom is remembered in. */
    juce::File settingsFile();

    /** The zoom a settings document names, or defaultPercent when it names none of the
        steps, is not such a document or is not well-formed XML. */
    int percentIn (const void* text, size_t sizeInBytes);

    /** The remembered zoom, defaultPercent when there is none or the file is bad. */
    int loadRemembered();

    /** Remembers percent (a step; anything else is not written) for the windows opened
        from now on, keeping what else the file holds; false when it cannot be written. */
    bool remember (int percent);
}
