// RealtimeSanitizer over the processor's block call, made as a host's audio thread makes
// it, while the message thread does what a user and a host do at the same time.
//
// The block call and the host automation applied before it run inside functions marked
// [[clang::nonblocking]]: RealtimeSanitizer reports every allocation, lock, system call
// or other blocking call reached from them. The scenarios: rendering with automation of
// all 24 parameters; the same with the editor open (shown in a window where there is a
// display), the on-screen keyboard playing and dials moving; state restores (plain and
// smooth oscillators in turn) and preset loads while processing; and every parameter
// bound to a MIDI controller, thousands of controller messages a block, while the editor
// learns and states with and without bindings are restored. Every host MIDI buffer is one
// with no room reserved, and blocks of no samples come along.
//
// The reports are then compared with AcceptedReports.txt, which lists, precisely by
// their frames, what the framework does there and why it cannot wait in practice.
// Anything else fails the run, and so does a run in which the sanitizer saw nothing of
// the block call (a build without the sanitizer, a report that could not be read).
//
// Usage: gloam_realtime_sanitizer_run [accepted-list [report-file-prefix]]

#include "HostWindowSupport.h"
#include "RealtimeReports.h"
#include "editor/GloamAudioProcessorEditor.h"
#include "editor/KeyboardToggleButton.h"
#include "editor/LabelledDial.h"
#include "processor/GloamAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

// Every distinct stack once, the run carried on to the end, frames as bare function names.
extern "C" const char* __rtsan_default_options()
{
    return "halt_on_error=false:suppress_equal_stacks=true:symbolize=true"
           ":external_symbolizer_path=" GLOAM_LLVM_SYMBOLIZER ":stack_trace_format='    #%n %f'";
}

namespace juce
{
    // The framework's own entry to its Linux message loop, used by its dispatch loops.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// What runs in a real-time context. Not inlined, so that they show in the reports' stacks.
namespace RealtimeContext
{
    __attribute__ ((noinline)) void processBlock (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                                                  juce::MidiBuffer& midi) [[clang::nonblocking]]
    {
        processor.processBlock (buffer, midi);
    }

    __attribute__ ((noinline)) void automate (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                                              const std::vector<float>& normalisedValues) [[clang::nonblocking]]
    {
        for (size_t i = 0; i < normalisedValues.size(); ++i)
            parameters.getUnchecked ((int) i)->setValueNotifyingHost (normalisedValues[i]);
    }

    // A deliberate allocation: its report shows that the sanitizer is at work and that
    // its reports are read.
    __attribute__ ((noinline)) void canary() [[clang::nonblocking]]
    {
        void* volatile memory = std::malloc (16);
        std::free (memory);
    }
}

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int maximumBlockSize = 512;
    constexpr int numParameters = 24;

    struct Scenario
    {
        const char* name;
        bool editorOpen;
        int automateEvery; // blocks; 0 for never
        bool restoreStates;
        int numBlocks;
        bool floodBoundControllers = false; // every parameter bound to a MIDI controller, thousands of them a block
    };

    const Scenario scenarios[] {
        { "rendering with host automation of all parameters", false, 1, false, 400 },
        { "editor open: automation, on-screen keyboard notes, dials moving", true, 1, false, 400 },
        { "state restores and preset loads while processing, editor open", true, 4, true, 300 },
        { "bound MIDI controllers flooding the blocks while the editor learns, states restored", true, 0, true, 150, true },
    };

    /** Every parameter bound: controllers 0 to 22 (14-bit with 32 to 54 when sent so) and
        channel pressure. */
    void bindEveryParameter (MidiControllerBindings& bindings)
    {
        for (int i = 0; i < 23; ++i)
            bindings.bind (i, i);

        bindings.bind (MidiControllerBindings::channelPressure, 23);
    }

    /** A flood of controller messages: coarse halves, their fine halves, any controller,
        and channel pressure, on every channel. */
    void addControllerFlood (juce::MidiBuffer& midi, juce::Random& random, int numSamples)
    {
        constexpr int messages = 1000;

        for (int i = 0; i < messages; ++i)
        {
            const auto position = i * juce::jmax (1, numSamples) / messages;
            const auto channel = 1 + random.nextInt (16);
            const auto value = random.nextInt (128);

            switch (i % 4)
            {
                case 0:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, i % 23, value), position); break;
                case 1:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, 32 + (i - 1) % 23, value), position); break;
                case 2:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, random.nextInt (120), value), position); break;
                default: midi.addEvent (juce::MidiMessage::channelPressureChange (channel, value), position); break;
            }
        }
    }

    void runMessages (int maximum)
    {
        for (int i = 0; i < maximum && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    /** What a host's MIDI input may bring: notes, notes ended by velocity 0 or by a
        note-off, pitch wheel, pedals and other controllers, aftertouch, channel pressure,
        program changes, and now and then "all notes off" or "all sound off". */
    void addHostEvents (juce::MidiBuffer& midi, juce::Random& random, int numSamples, int block)
    {
        const auto last = juce::jmax (0, numSamples - 1);

        for (int i = 0; i < 3; ++i)
        {
            const auto position = random.nextInt (last + 1);
            const auto channel = 1 + random.nextInt (2);
            const auto note = 36 + random.nextInt (48);
            const auto value = random.nextInt (128);

            switch (random.nextInt (12))
            {
                case 0:
                case 1:
                case 2:  midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) juce::jmax (1, value)), position); break;
                case 3:  midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 0), position); break;
                case 4:  midi.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) value), position); break;
                case 5:  midi.addEvent (juce::MidiMessage::pitchWheel (channel, random.nextInt (16384)), position); break;
                case 6:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, random.nextBool() ? 127 : 0), position); break;
                case 7:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, 66, random.nextBool() ? 127 : 0), position); break;
                case 8:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, 1 + random.nextInt (60), value), position); break;
                case 9:  midi.addEvent (juce::MidiMessage::aftertouchChange (channel, note, value), position); break;
                case 10: midi.addEvent (juce::MidiMessage::channelPressureChange (channel, value), position); break;
                default: midi.addEvent (juce::MidiMessage::programChange (channel, value), position); break;
            }
        }

        if (block % 50 == 49)
            midi.addEvent (block % 100 == 49 ? juce::MidiMessage::allNotesOff (1) : juce::MidiMessage::allSoundOff (2), last);
    }

    void renderScenario (GloamAudioProcessor& processor, const Scenario& scenario, std::atomic<bool>& done)
    {
        static constexpr int blockLengths[] { 256, 256, 0, 1, maximumBlockSize, 128, 0, 256, 37 };
        juce::Random random (scenario.numBlocks);
        juce::AudioBuffer<float> buffer (2, maximumBlockSize);
        std::vector<float> values ((size_t) numParameters);

        for (int block = 0; block < scenario.numBlocks; ++block)
        {
            const auto length = blockLengths[(size_t) block % std::size (blockLengths)];
            buffer.setSize (2, length, false, false, true);

            // A host that reserved no room hands over a buffer holding just its events.
            juce::MidiBuffer midi;
            addHostEvents (midi, random, length, block);

            if (scenario.floodBoundControllers)
                addControllerFlood (midi, random, length);

            if (scenario.automateEvery > 0 && block % scenario.automateEvery == 0)
            {
                for (auto& value : values)
                    value = random.nextFloat();

                RealtimeContext::automate (processor.getParameters(), values);
            }

            RealtimeContext::processBlock (processor, buffer, midi);
        }

        done = true;
    }

    std::vector<juce::Slider*> dialsOf (juce::Component& root)
    {
        std::vector<juce::Slider*> sliders;

        for (auto* child : root.getChildren())
        {
            if (auto* dial = dynamic_cast<LabelledDial*> (child))
                sliders.push_back (&dial->getSlider());

            for (auto* slider : dialsOf (*child))
                sliders.push_back (slider);
        }

        return sliders;
    }

    /** The message thread while the audio thread renders: the on-screen keyboard plays,
        dials move, states are restored, timers and repaints run. */
    void messageThreadTraffic (GloamAudioProcessor& processor, juce::AudioProcessorEditor* editor,
                               const Scenario& scenario, const std::atomic<bool>& audioDone)
    {
        juce::Random random (7);

        // Restores alternate between plain and smooth oscillators, so that the voices
        // cross from one to the other while they sound.
        juce::MemoryBlock states[2];
        processor.getStateInformation (states[0]);
        processor.oscillatorChoice.set (OscillatorKind::smooth);
        processor.getStateInformation (states[1]);
        processor.oscillatorChoice.set (OscillatorKind::plain);
        const auto dials = editor != nullptr ? dialsOf (*editor) : std::vector<juce::Slider*>();
        auto* gloamEditor = dynamic_cast<GloamAudioProcessorEditor*> (editor);

        // With controllers flooding, the smooth state brings the bindings and the plain
        // one takes them away.
        if (scenario.floodBoundControllers)
        {
            processor.midiBindings.clear();
            processor.getStateInformation (states[0]);
            processor.oscillatorChoice.set (OscillatorKind::smooth);
            bindEveryParameter (processor.midiBindings);
            processor.getStateInformation (states[1]);
            processor.oscillatorChoice.set (OscillatorKind::plain);
        }

        for (int round = 0; ! audioDone.load(); ++round)
        {
            const auto note = 48 + random.nextInt (24);
            processor.keyboardState.noteOn (1, note, 0.8f);

            if (! dials.empty())
            {
                auto* dial = dials[(size_t) round % dials.size()];
                dial->setValue (dial->getMinimum() + random.nextDouble() * (dial->getMaximum() - dial->getMinimum()),
                                juce::sendNotificationSync);
            }

            // The editor learns a controller now and then, and stops.
            if (scenario.floodBoundControllers && gloamEditor != nullptr && ! dials.empty())
            {
                auto* dial = dynamic_cast<LabelledDial*> (dials[(size_t) round % dials.size()]->getParentComponent());

                if (round % 4 == 0 && dial != nullptr)
                    gloamEditor->getMidiLearn().startLearning (*dial);
                else if (round % 4 == 2)
                    gloamEditor->getMidiLearn().cancelLearning();
            }

            if (scenario.restoreStates)
            {
                if (round % 3 == 0)
                    processor.setCurrentProgram (1 + round % 8);
                else
                    processor.setStateInformation (states[(size_t) (round / 3) % 2].getData(),
                                                   (int) states[(size_t) (round / 3) % 2].getSize());
            }

            runMessages (32);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            processor.keyboardState.noteOff (1, note, 0.0f);
        }
    }

    void runScenario (const Scenario& scenario)
    {
        const auto started = std::chrono::steady_clock::now();
        GloamAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        processor.prepareToPlay (sampleRate, maximumBlockSize);

        if (scenario.floodBoundControllers)
            bindEveryParameter (processor.midiBindings);

        juce::AudioProcessorEditor* editor = nullptr;

        if (scenario.editorOpen)
        {
            editor = processor.createEditorIfNeeded();

            // Shown in a window of its own where there is a display, as a host shows it,
            // with the on-screen keyboard out.
            if (std::getenv ("DISPLAY") != nullptr)
            {
                editor->setTopLeftPosition (0, 0);
                editor->addToDesktop (0);
                editor->setVisible (true);
            }

            for (auto* child : editor->getChildren())
                if (auto* toggle = dynamic_cast<KeyboardToggleButton*> (child))
                    toggle->triggerClick();

            runMessages (256);
        }

        std::atomic<bool> audioDone { false };
        std::thread audio ([&] { renderScenario (processor, scenario, audioDone); });
        messageThreadTraffic (processor, editor, scenario, audioDone);
        audio.join();

        if (editor != nullptr)
        {
            processor.editorBeingDeleted (editor);
            delete editor;
            runMessages (256);
        }

        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::cout << "  " << scenario.name << ": " << scenario.numBlocks << " blocks, " << seconds << " s" << std::endl;
    }

    std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool hasFrameStartingWith (const RealtimeReports::Report& report, const std::string& start)
    {
        return std::any_of (report.frames.begin(), report.frames.end(),
                            [&] (const std::string& frame) { return frame.rfind (start, 0) == 0; });
    }
}

int main (int argc, char** argv)
{
    prepareXlibAsHostsDo();

    const std::string acceptedPath = argc > 1 ? argv[1] : GLOAM_ACCEPTED_REPORTS;
    const std::string reportPrefix = argc > 2 ? argv[2] : "realtime-sanitizer-report";
    const auto reportPath = reportPrefix + "." + std::to_string (getpid());

    std::vector<RealtimeReports::Accepted> accepted;
    std::string error;

    if (! RealtimeReports::parseAccepted (readFile (acceptedPath), accepted, error) || accepted.empty())
    {
        std::cerr << acceptedPath << ": " << (error.empty() ? "no entries" : error) << std::endl;
        return 2;
    }

    std::remove (reportPath.c_str());
    __sanitizer_set_report_path (reportPrefix.c_str());

    std::cout << "RealtimeSanitizer over the block call:" << std::endl;

    {
        const juce::ScopedJuceInitialiser_GUI framework;
        RealtimeContext::canary();

        for (const auto& scenario : scenarios)
            runScenario (scenario);
    }

    const auto reports = RealtimeReports::parseLog (readFile (reportPath));
    bool canarySeen = false, blockCallSeen = false;
    std::vector<const RealtimeReports::Report*> unaccepted;

    for (const auto& report : reports)
    {
        if (! report.frames.empty() && report.frames[0] == "RealtimeContext::canary()")
        {
            canarySeen = true;
            continue;
        }

        blockCallSeen = blockCallSeen || hasFrameStartingWith (report, "RealtimeContext::processBlock(");

        if (auto* entry = RealtimeReports::findAccepting (accepted, report))
            ++entry->timesSeen;
        else
            unaccepted.push_back (&report);
    }

    std::cout << reports.size() << " distinct reports in " << reportPath << std::endl;

    for (const auto& entry : accepted)
        std::cout << "  " << (entry.timesSeen > 0 ? "accepted, " + std::to_string (entry.timesSeen) + " stacks: " : "not seen in this run: ")
                  << entry.call << " in " << entry.frames.back() << std::endl;

    for (const auto* report : unaccepted)
        std::cout << "NOT ACCEPTED:\n" << RealtimeReports::describe (*report);

    if (! canarySeen)
        std::cout << "FAILED: the deliberate allocation was not reported: is this a -fsanitize=realtime build?" << std::endl;

    if (! blockCallSeen)
        std::cout << "FAILED: nothing was reported from the block call, not even the synthesiser's lock" << std::endl;

    const auto passed = canarySeen && blockCallSeen && unaccepted.empty();
    std::cout << (passed ? "PASSED" : "FAILED") << ": " << unaccepted.size() << " reports beyond the accepted list" << std::endl;

    // The full reports stay for a run that failed.
    if (passed)
        std::remove (reportPath.c_str());

    return passed ? 0 : 1;
}
