// Editors come and go while the processor lives and audio renders: a host opens and
// closes the window at will, and may open it before it ever prepared the processor.
// Written against juce::AudioProcessorEditor only, whatever the editor holds.

#include "ReliabilityHelpers.h"

#if defined(GLOAM_VST3_BUNDLE)
 #include "HostedPlugin.h"
#endif

#include <gtest/gtest.h>

namespace
{
    constexpr int editorCycles = 100;

    /** What a host's window does with an editor while it is open: lay it out at a
        few sizes, let its timers and async updates run, and paint it. */
    void exercise (juce::AudioProcessorEditor& editor, int cycle, bool paint)
    {
        if (editor.isResizable())
            editor.setSize (editor.getWidth() - (cycle % 3) * 50, editor.getHeight());

        Reliability::pumpMessages (32);

        if (paint)
        {
            const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds());
            EXPECT_TRUE (snapshot.isValid());
        }
    }

    void close (juce::AudioProcessor& processor, juce::AudioProcessorEditor* editor)
    {
        processor.editorBeingDeleted (editor);
        delete editor;
    }
}

TEST (EditorConcurrency, HundredOpenCloseCyclesWhileAudioRenders)
{
    const auto processor = Reliability::preparedProcessor (48000.0, 256);
    // Occasional automation: see StateRestoredWhileEditorOpenAndAudioRenders on why not more.
    Reliability::AudioThread audio (*processor, 256, 32, 123);
    int cycles = 0;

    for (; cycles < editorCycles; ++cycles)
    {
        auto* editor = processor->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor->getActiveEditor(), editor);
        EXPECT_GT (editor->getWidth(), 0);

        exercise (*editor, cycles, cycles % 10 == 0);

        // A preset chosen while the window is open reaches the audio thread as well.
        processor->setCurrentProgram (1 + cycles % 8);
        close (*processor, editor);
        EXPECT_EQ (processor->getActiveEditor(), nullptr);

        audio.waitForBlocks (cycles);
    }

    audio.stop();
    EXPECT_TRUE (audio.allOutputFinite());
    EXPECT_GE (audio.blocksRendered(), editorCycles - 1);
    RecordProperty ("cycles", cycles);
}

TEST (EditorLifecycle, OpensOnAProcessorThatWasNeverPrepared)
{
    GloamAudioProcessor processor;
    auto* editor = processor.createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    exercise (*editor, 0, true);

    // The output scope and the keyboard may be waiting for audio that never comes; the
    // processor must still prepare and play normally once the host starts it.
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    const auto output = Reliability::renderInProcess (processor, midi, 8192, 512);
    exercise (*editor, 1, true);
    close (processor, editor);

    EXPECT_TRUE (TestHelpers::allFiniteAndNormal (output));
    EXPECT_GT (output.getMagnitude (0, 0, output.getNumSamples()), 0.0f);
}

#if defined(GLOAM_VST3_BUNDLE)
// The same through the plug-in's VST3 editor view, as a DAW opens and closes it while its
// audio thread runs.
TEST (EditorLifecycle, HostedEditorOpensAndClosesWhileAudioRenders)
{
    const auto instance = HostedPlugin::load (44100.0, 256);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    Reliability::AudioThread audio (*instance, 256, 0, 321);

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        auto* editor = instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        exercise (*editor, cycle, false);
        close (*instance, editor);
        audio.waitForBlocks (cycle);
    }

    audio.stop();
    EXPECT_TRUE (audio.allOutputFinite());
}
#endif
