#include "editor/PresetBox.h"

PresetBox::PresetBox() : juce::ComboBox (juce::String()) {}

void PresetBox::showPopup()
{
    if (onMenuRequested != nullptr)
        onMenuRequested();
    else
        hidePopup();
}

void PresetBox::showMenu (const juce::PopupMenu& menu, std::function<void (int itemID)> whenChosen)
{
    auto* textLabel = [this]() -> juce::Label*
    {
        for (auto* child : getChildren())
            if (auto* found = dynamic_cast<juce::Label*> (child))
                return found;

        return nullptr;
    }();

    auto options = textLabel != nullptr ? getLookAndFeel().getOptionsForComboBoxPopupMenu (*this, *textLabel)
                                    : juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth (getWidth());

    auto shown = menu;
    shown.setLookAndFeel (&getLookAndFeel());
    shown.showMenuAsync (options.withItemThatMustBeVisible (0).withInitiallySelectedItem (0),
                         [safeThis = juce::Component::SafePointer<PresetBox> (this), whenChosen] (int itemID)
                         {
                             if (safeThis == nullptr)
                                 return;

                             // The framework's box marks its menu as open until this.
                             safeThis->hidePopup();

                             if (whenChosen != nullptr)
                                 whenChosen (itemID);
                         });
}

void PresetBox::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // The box's label passes the wheel on to it as well; each turn counts once.
    if (event.eventComponent != this || isPopupActive() || wheel.deltaY == 0.0f || onWheelStep == nullptr)
    {
        if (event.eventComponent == this && onWheelStep == nullptr)
            juce::ComboBox::mouseWheelMove (event, wheel);

        return;
    }

    // A wheel's notch is one step; a touchpad's smooth scroll sends many small moves,
    // counted as the framework's box counts them (a step every fifth of a unit).
    if (! wheel.isSmooth)
    {
        onWheelStep (wheel.deltaY > 0.0f ? -1 : 1);
        return;
    }

    wheelTurned += wheel.deltaY * 5.0f;

    while (wheelTurned >= 1.0f)
    {
        wheelTurned -= 1.0f;
        onWheelStep (-1);
    }

    while (wheelTurned <= -1.0f)
    {
        wheelTurned += 1.0f;
        onWheelStep (1);
    }
}
