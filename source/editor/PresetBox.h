#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The editor's preset box: a combo box that holds no items of its own. Its text is the
    loaded preset's name, set from outside; a click opens whatever menu onMenuRequested
    shows (through showMenu), and the mouse wheel over it steps through the presets. */
class PresetBox : public juce::ComboBox
{
public:
    PresetBox();

    /** Called on a click, in place of the framework's list of items. */
    std::function<void()> onMenuRequested;

    /** Called for each notch of the wheel (a touchpad's scroll in steps of about one
        notch): -1 when it turns up (the previous preset), +1 when it turns down. */
    std::function<void (int step)> onWheelStep;

    /** Shows menu under the box as the framework shows a combo box's list, and calls
        whenChosen with the item chosen (0 when it is dismissed). */
    void showMenu (const juce::PopupMenu& menu, std::function<void (int itemID)> whenChosen);

    void showPopup() override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    float wheelTurned = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
