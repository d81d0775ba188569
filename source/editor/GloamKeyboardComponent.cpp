#include "editor/GloamKeyboardComponent.h"

GloamKeyboardComponent::GloamKeyboardComponent (juce::MidiKeyboardState& stateToShow)
    : juce::MidiKeyboardComponent (stateToShow, juce::KeyboardComponentBase::horizontalKeyboard),
      keyboardState (stateToShow)
{
}

GloamKeyboardComponent::~GloamKeyboardComponent()
{
    // Leaving the state's listener list here, under its lock, before this object's vtable
    // is torn down, means no callback of the state (from whichever thread plays it) can
    // overlap the teardown; the base destructor's own removal then finds nothing to
    // remove. The framework derives from the listener privately; the C-style cast is the
    // one conversion the language allows to a private base.
    keyboardState.removeListener ((juce::MidiKeyboardState::Listener*) this);
}

void GloamKeyboardComponent::drawBlackNote (int, juce::Graphics& g, juce::Rectangle<float> area,
                                            bool isDown, bool isOver, juce::Colour noteFillColour)
{
    auto c = noteFillColour;

    if (isDown)
        c = c.overlaidWith (findColour (keyDownOverlayColourId));

    if (isOver)
        c = c.overlaidWith (findColour (mouseOverKeyOverlayColourId));

    g.setColour (c);
    g.fillRect (area);

    if (isDown)
    {
        g.setColour (noteFillColour);
        g.drawRect (area, 1.0f);
    }
}
