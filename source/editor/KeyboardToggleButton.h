#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The small icon button that shows and hides the on-screen keyboard. The editor owns
    the shown/hidden state and copies it into keyboardShown; the icon is dim while the
    keyboard is hidden and bright while it is shown. */
class KeyboardToggleButton : public juce::Button
{
public:
    KeyboardToggleButton();
    ~KeyboardToggleButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The icon's opacity (0.4 to 1.0) for a state of the keyboard and of the mouse. */
    static float iconAlpha (bool keyboardIsShown, bool highlighted, bool down) noexcept;

    /** Written only by the editor. */
    bool keyboardShown = false;

private:
    juce::Image icon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardToggleButton)
};
