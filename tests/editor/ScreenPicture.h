#pragma once

#include <juce_graphics/juce_graphics.h>

/** What the X display shows in an area of the screen, in pixels, as an RGB image: the
    windows a plug-in's editor draws into included. Null when there is no display or the
    area is not all on the screen. For tests of editors shown on screen. */
juce::Image captureScreen (juce::Rectangle<int> area);
