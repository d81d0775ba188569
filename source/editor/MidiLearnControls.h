#pragma once

#include "editor/LabelledDial.h"
#include "editor/ValueFollower.h"
#include "processor/MidiControllerBindings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <vector>

/** MIDI learn in the editor: every dial's right-click menu ("Learn MIDI controller",
    "Forget MIDI controller"), its tooltip, which names its binding, and the "MIDI
    controllers" part of the window's right-click menu, which lists the bindings, forgets
    them and saves them as the user's defaults.

    Learning marks the dial and arms the processor's bindings; the audio thread reports
    the first controller it sees and the next tick of the editor's clock binds it. A
    click on the marked dial, Escape, or "Cancel learning" in its menu stops it, and so
    does closing the editor: nothing is bound behind a closed window. A controller learnt
    for a second dial moves over to it; the first dial's tooltip and menu then say where
    it went, until that dial is bound again or forgotten.

    The tooltips follow the bindings whoever changes them (a host's state restore, the
    window's menu) within a tick. Message thread only. */
class MidiLearnControls : private ValueFollower
{
public:
    explicit MidiLearnControls (MidiControllerBindings& bindings);
    /** Stops a learn in progress. */
    ~MidiLearnControls() override;

    /** Takes over the right clicks and the tooltips of every LabelledDial inside window.
        The dials must outlive this object. */
    void takeOverDialsIn (juce::Component& window);

    //==============================================================================
    /** The items of a dial's menu. */
    enum DialMenuItem
    {
        learnItem = 1,
        cancelLearningItem,
        forgetItem
    };

    /** A dial's menu as it opens now: a heading that names its binding (or where it went),
        "Learn MIDI controller" (or "Cancel learning" while it learns) and "Forget MIDI
        controller", enabled when it is bound. */
    juce::PopupMenu createDialMenu (const LabelledDial& dial) const;

    /** What choosing an item of dial's menu does (0, nothing chosen, does nothing). */
    void dialMenuItemChosen (LabelledDial& dial, int itemID);

    /** Starts learning for dial, stopping any other learn first. */
    void startLearning (LabelledDial& dial);
    void cancelLearning();
    /** The dial that learns, or null. */
    LabelledDial* learningDial() const noexcept { return learning; }

    //==============================================================================
    /** Items of the window's menu: from 2000 on, clear of the window's other items
        (the oscillators' 1 and 2, the zoom's 1075 to 1200). */
    static constexpr int forgetAllItem = 2000;
    static constexpr int saveDefaultsItem = 2001;
    /** Forgets the binding of source firstForgetItem + source. */
    static constexpr int firstForgetItem = 2100;

    /** The "MIDI controllers" submenu of the window's menu: each binding (choosing one
        forgets it), "Forget all MIDI controllers" and "Save as my default bindings". */
    juce::PopupMenu createWindowMenu() const;

    /** What choosing an item of createWindowMenu does; false when itemID is none of its
        items. Saving the defaults says so in a message box when it fails. */
    bool windowMenuItemChosen (int itemID);

    /** What a dial's tooltip says now. */
    juce::String tooltipFor (const LabelledDial& dial) const;

    /** Looks at the learn and the bindings at once instead of at the next tick. */
    void followValues() override;

private:
    int parameterIndexOf (const LabelledDial& dial) const;
    /** The binding of a parameter in words: "CC 74", "channel pressure". */
    juce::String bindingOf (int parameterIndex) const;
    void finishLearning (int source);
    void showBindings();

    MidiControllerBindings& bindings;
    std::vector<LabelledDial*> dials;
    LabelledDial* learning = nullptr;
    // Per parameter index: where its controller went when another dial learnt it.
    std::map<int, juce::String> lostNotices;
    std::uint32_t shownChanges = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnControls)
};
