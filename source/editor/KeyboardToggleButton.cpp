/*
 * Draws an icon tinted with the accent colour, whose opacity is worked out afresh at each paint
 * from keyboardShown and the mouse state.
 */
#include "editor/KeyboardToggleButton.h"

#include "editor/GloamLookAndFeel.h"

#include <BinaryData.h>

KeyboardToggleButton::KeyboardToggleButton()
    : juce::Button ("Key"),
      icon (juce::ImageCache::getFromMemory (BinaryData::keyboardicon_png, BinaryData::keyboardicon_pngSize))
{
}

KeyboardToggleButton::~KeyboardToggleButton() = default;

float KeyboardToggleButton::iconAlpha (bool keyboardIsShown, bool highlighted, bool down) noexcept
{
    // Hidden and idle gives 0.4; shown, hovered and pressed gives 0.8 + 0.1 + 0.1 = 1.0, so the
    // sum stays within the range an alpha may have.
    return (keyboardIsShown ? 0.8f : 0.4f) + (highlighted ? 0.1f : 0.0f) + (down ? 0.1f : 0.0f);
}

void KeyboardToggleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (accentColour.withAlpha (iconAlpha (keyboardShown, highlighted, down)));

    // Only the icon's alpha channel is used: it is filled with the current colour.
    g.drawImage (icon, getLocalBounds().toFloat().reduced (10.0f), juce::RectanglePlacement::stretchToFit, true);
}
