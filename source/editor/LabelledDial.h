#pragma once

#include "editor/PollingSliderAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** One parameter's control: a caption above a rotary knob with an editable value box
    below it, bound to the parameter so that knob, host automation and presets agree
    (the knob follows changes made elsewhere within a tick of the editor's clock).
    The component ID is the parameter ID.

    A right click anywhere on the dial (knob, caption or value box) calls onContextMenu
    instead of turning the knob. A dial can be marked while it waits for something (the
    editor marks it while it learns a MIDI controller): a frame in the accent colour
    shows it, and a click on it or Escape calls onCancel instead of anything else. */
class LabelledDial : public juce::Component
{
public:
    /** An empty caption looks the caption up by parameter ID; an empty suffix adds none.
        An ID the store does not hold gives a knob bound to nothing. */
    LabelledDial (juce::AudioProcessorValueTreeState& valueTreeState,
                  const juce::String& parameterID,
                  const juce::String& caption,
                  const juce::String& suffix);
    ~LabelledDial() override;

    void resized() override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;

    juce::Slider& getSlider() noexcept { return slider; }
    juce::Label& getLabel() noexcept { return label; }

    /** Message thread: a right click on the dial, at this point of the screen. */
    std::function<void (juce::Point<int> screenPosition)> onContextMenu;
    /** Message thread: a click on the marked dial, or Escape while it has the focus. */
    std::function<void()> onCancel;

    /** Marks or unmarks the dial; a marked dial takes the keyboard focus, for Escape. */
    void setMarked (bool shouldBeMarked);
    bool isMarked() const noexcept { return marked; }

    /** The tooltip of the whole dial: its knob, caption and value box. */
    void setTooltip (const juce::String& text);
    juce::String getTooltip() { return slider.getTooltip(); }

private:
    /** The slider, which leaves right clicks and clicks on a marked dial to the dial. */
    class Knob : public juce::Slider
    {
    public:
        explicit Knob (LabelledDial& owner) : dial (owner) {}

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;

    private:
        LabelledDial& dial;
        bool ignoringClick = false;
    };

    /** Hears every click on the dial and its parts, after they have handled it. */
    class ClickWatcher : public juce::MouseListener
    {
    public:
        explicit ClickWatcher (LabelledDial& owner) : dial (owner) {}
        void mouseDown (const juce::MouseEvent&) override;

    private:
        LabelledDial& dial;
    };

    juce::AudioProcessorValueTreeState& valueTreeState;
    Knob slider { *this };
    juce::Label label;
    ClickWatcher clickWatcher { *this };
    bool marked = false;
    // Declared last so that it unbinds before the slider goes.
    std::unique_ptr<PollingSliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabelledDial)
};
