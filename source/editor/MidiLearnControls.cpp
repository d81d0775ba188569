#include "editor/MidiLearnControls.h"

namespace
{
    void collectDials (juce::Component& parent, std::vector<LabelledDial*>& found)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* dial = dynamic_cast<LabelledDial*> (child))
                found.push_back (dial);
            else
                collectDials (*child, found);
        }
    }
}

MidiLearnControls::MidiLearnControls (MidiControllerBindings& bindingsToEdit)
    : bindings (bindingsToEdit),
      shownChanges (bindingsToEdit.changeCount())
{
}

MidiLearnControls::~MidiLearnControls()
{
    if (learning != nullptr)
        bindings.stopLearning();

    for (auto* dial : dials)
    {
        dial->onContextMenu = nullptr;
        dial->onCancel = nullptr;
    }
}

void MidiLearnControls::takeOverDialsIn (juce::Component& window)
{
    collectDials (window, dials);

    for (auto* dial : dials)
    {
        dial->onContextMenu = [this, dial] (juce::Point<int> where)
        {
            juce::Component::SafePointer<LabelledDial> target (dial);
            const auto options = juce::PopupMenu::Options().withTargetComponent (dial).withTargetScreenArea ({ where.x, where.y, 1, 1 });
            createDialMenu (*dial).showMenuAsync (options,
                                                  [this, target] (int itemID)
                                                  {
                                                      // The window, and this with it, may have closed meanwhile.
                                                      if (target != nullptr)
                                                          dialMenuItemChosen (*target, itemID);
                                                  });
        };

        dial->onCancel = [this] { cancelLearning(); };
    }

    showBindings();
}

int MidiLearnControls::parameterIndexOf (const LabelledDial& dial) const
{
    return bindings.parameterIndexOf (dial.getComponentID());
}

juce::String MidiLearnControls::bindingOf (int parameterIndex) const
{
    const auto source = bindings.sourceFor (parameterIndex);
    return source == MidiControllerBindings::none ? juce::String() : MidiControllerBindings::describeSource (source);
}

//==============================================================================
juce::PopupMenu MidiLearnControls::createDialMenu (const LabelledDial& dial) const
{
    const auto parameter = parameterIndexOf (dial);
    const auto binding = bindingOf (parameter);
    juce::PopupMenu menu;

    if (binding.isNotEmpty())
        menu.addSectionHeader ("MIDI: " + binding);
    else if (const auto lost = lostNotices.find (parameter); lost != lostNotices.end())
        menu.addSectionHeader ("MIDI: none (" + lost->second + ")");
    else
        menu.addSectionHeader ("MIDI: no controller");

    if (learning == &dial)
        menu.addItem (cancelLearningItem, "Cancel learning");
    else
        menu.addItem (learnItem, "Learn MIDI controller", parameter != MidiControllerBindings::none);

    menu.addItem (forgetItem, "Forget MIDI controller", binding.isNotEmpty());
    return menu;
}

void MidiLearnControls::dialMenuItemChosen (LabelledDial& dial, int itemID)
{
    if (itemID == learnItem)
        startLearning (dial);
    else if (itemID == cancelLearningItem)
        cancelLearning();
    else if (itemID == forgetItem)
    {
        const auto parameter = parameterIndexOf (dial);
        lostNotices.erase (parameter);
        bindings.forgetParameter (parameter);
        showBindings();
    }
}

void MidiLearnControls::startLearning (LabelledDial& dial)
{
    if (parameterIndexOf (dial) == MidiControllerBindings::none)
        return;

    cancelLearning();
    learning = &dial;
    bindings.startLearning();
    dial.setMarked (true);
    dial.setTooltip (tooltipFor (dial));
}

void MidiLearnControls::cancelLearning()
{
    if (learning == nullptr)
        return;

    bindings.stopLearning();
    auto* dial = std::exchange (learning, nullptr);
    dial->setMarked (false);
    dial->setTooltip (tooltipFor (*dial));
}

void MidiLearnControls::finishLearning (int source)
{
    auto* dial = learning;
    const auto parameter = parameterIndexOf (*dial);
    cancelLearning();

    if (const auto lost = bindings.bind (source, parameter); lost != MidiControllerBindings::none)
        lostNotices[lost] = "its " + MidiControllerBindings::describeSource (source) + " now moves "
                          + bindings.parameterID (parameter);

    lostNotices.erase (parameter);
    showBindings();
}

//==============================================================================
juce::PopupMenu MidiLearnControls::createWindowMenu() const
{
    const auto all = bindings.all();
    juce::PopupMenu menu;

    if (all.empty())
    {
        menu.addItem (firstForgetItem - 1, "None bound: right-click a dial to learn one", false);
    }
    else
    {
        menu.addSectionHeader ("Choose one to forget it");

        for (const auto& [source, parameter] : all)
            menu.addItem (firstForgetItem + source,
                          MidiControllerBindings::describeSource (source) + " moves " + bindings.parameterID (parameter));
    }

    menu.addSeparator();
    menu.addItem (forgetAllItem, "Forget all MIDI controllers", ! all.empty());
    menu.addItem (saveDefaultsItem, "Save as my default bindings");
    return menu;
}

bool MidiLearnControls::windowMenuItemChosen (int itemID)
{
    if (itemID == forgetAllItem)
    {
        cancelLearning();
        lostNotices.clear();
        bindings.clear();
    }
    else if (itemID == saveDefaultsItem)
    {
        if (! bindings.saveAsUserDefaults())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Gloam2",
                                                    "The default bindings could not be saved in "
                                                        + MidiControllerBindings::userDefaultsFile().getFullPathName()
                                                        + ".");
        return true;
    }
    else if (juce::isPositiveAndBelow (itemID - firstForgetItem, MidiControllerBindings::numSources))
    {
        const auto parameter = bindings.parameterFor (itemID - firstForgetItem);
        lostNotices.erase (parameter);
        bindings.forgetParameter (parameter);
    }
    else
    {
        return false;
    }

    showBindings();
    return true;
}

//==============================================================================
juce::String MidiLearnControls::tooltipFor (const LabelledDial& dial) const
{
    if (learning == &dial)
        return "Learning: move a MIDI controller to bind it to this dial (Esc or a click cancels)";

    const auto parameter = parameterIndexOf (dial);

    if (const auto binding = bindingOf (parameter); binding.isNotEmpty())
        return "MIDI: " + binding;

    if (const auto lost = lostNotices.find (parameter); lost != lostNotices.end())
        return "MIDI: none (" + lost->second + ")";

    return {};
}

void MidiLearnControls::showBindings()
{
    shownChanges = bindings.changeCount();

    for (auto* dial : dials)
        dial->setTooltip (tooltipFor (*dial));
}

void MidiLearnControls::followValues()
{
    if (learning != nullptr)
    {
        if (const auto source = bindings.learntSource(); source != MidiControllerBindings::none)
            finishLearning (source);
    }

    if (bindings.changeCount() != shownChanges)
        showBindings();
}
