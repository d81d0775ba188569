/*
 * Gives each test a fresh processor with an open editor. Tests set values through the processor's
 * parameter store, then look up parts of the window by their visible text or component ID and
 * check what these show. The lookups search the live window, so their pointers are valid only
 * while the editor exists.
 */
#pragma once

#include "editor/ADSREditor.h"
#include "editor/ControlGroup.h"
#include "editor/KeyboardToggleButton.h"
#include "editor/LabelledDial.h"
#include "processor/GloamAudioProcessor.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace EditorTestSupport
{
    /** A processor with its editor open, and ways to find the editor's parts. */
    class EditorTest : public ::testing::Test
    {
    protected:
        void SetUp() override { editor = openEditor (processor); }

        juce::AudioProcessorEditor& window() { return *editor; }

        ControlGroup* group (const juce::String& title)
        {
            return findOne<ControlGroup> (window(), [&] (const ControlGroup& g) { return g.getText() == title; });
        }

        ADSREditor* envelope (const juce::String& title)
        {
            return findOne<ADSREditor> (window(), [&] (const ADSREditor& e) { return e.getText() == title; });
        }

        LabelledDial* dial (const juce::String& parameterID)
        {
            return findOne<LabelledDial> (window(), [&] (const LabelledDial& d) { return d.getComponentID() == parameterID; });
        }

        juce::HyperlinkButton* link (const juce::String& text)
        {
            return findOne<juce::HyperlinkButton> (window(), [&] (const juce::HyperlinkButton& b) { return b.getButtonText() == text; });
        }

        juce::Label* title()
        {
            return findOne<juce::Label> (window(), [] (const juce::Label& l) { return l.getText() == "GLOAM"; });
        }

        /* In the parameter's own units, not 0 to 1. The ID must exist, as the result is
           dereferenced unchecked. */
        float parameterValue (const juce::String& id) { return processor.parameters.getRawParameterValue (id)->load(); }

        void setParameter (const juce::String& id, float value)
        {
            auto* parameter = processor.parameters.getParameter (id);
            /* The host's setter takes 0 to 1, so a value such as 1000 ms is converted first. */
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        void clickKeyboardButton()
        {
            /* triggerClick only posts a message; the click happens when the messages are run. */
            findOne<KeyboardToggleButton> (window())->triggerClick();
            runPendingMessages();
        }

        /* Declared before the editor, so it is destroyed after it. */
        GloamAudioProcessor processor;
        EditorPtr editor;
    };
}
