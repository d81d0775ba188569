// MIDI learn as a DAW sees it through the built Gloam2.vst3: a controller the host sends
// (as the VST3 client's MIDI controller parameters, which the framework's client turns
// back into MIDI for the plug-in) moves the parameter bound to it, the host reads the move
// from the plug-in's output parameter queue (what its automation records), and new
// instances start from the user's default bindings.

#include "HostedPlugin.h"
#include "ScratchConfigHome.h"
#include "processor/GloamAudioProcessor.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

namespace
{
    namespace Vst = Steinberg::Vst;

    /** A state of the plug-in with the given bindings (controller, parameter ID). */
    juce::MemoryBlock stateWithBindings (std::initializer_list<std::pair<int, const char*>> bindings)
    {
        GloamAudioProcessor processor;

        for (const auto& [source, id] : bindings)
            processor.midiBindings.bind (source, processor.midiBindings.parameterIndexOf (id));

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    /** What the plug-in's component saves, read back by an in-process processor. */
    std::unique_ptr<GloamAudioProcessor> readBack (juce::AudioPluginInstance& instance)
    {
        const auto bytes = HostedPlugin::componentState (instance);
        auto processor = std::make_unique<GloamAudioProcessor>();
        processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
        return processor;
    }

    /** The host's parameter with this name (the VST3 client's "MIDI CC 0|74"), or null. */
    juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    }

    Vst::ParamID vstIDOf (juce::AudioProcessorParameter* parameter)
    {
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        return hosted != nullptr ? (Vst::ParamID) hosted->getParameterID().getLargeIntValue() : 0xffffffffu;
    }

    //==========================================================================
    // The least of a host's parameter change lists: one point per queue, enough to
    // hand the plug-in a controller and to hear what it reports back.
    class ValueQueue : public Vst::IParamValueQueue
    {
    public:
        explicit ValueQueue (Vst::ParamID idToUse) : id (idToUse) {}

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override
        {
            *object = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }

        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, Vst::ParamValue& value) override
        {
            if (! juce::isPositiveAndBelow (index, (Steinberg::int32) points.size()))
                return Steinberg::kResultFalse;

            offset = points[(size_t) index].first;
            value = points[(size_t) index].second;
            return Steinberg::kResultTrue;
        }

        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 offset, Vst::ParamValue value, Steinberg::int32& index) override
        {
            index = (Steinberg::int32) points.size();
            points.emplace_back (offset, value);
            return Steinberg::kResultTrue;
        }

        const Vst::ParamID id;
        std::vector<std::pair<Steinberg::int32, Vst::ParamValue>> points;
    };

    class ChangeList : public Vst::IParameterChanges
    {
    public:
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override
        {
            *object = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
        {
            return juce::isPositiveAndBelow (index, (Steinberg::int32) queues.size()) ? queues[(size_t) index].get() : nullptr;
        }

        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, Steinberg::int32& index) override
        {
            for (size_t i = 0; i < queues.size(); ++i)
                if (queues[i]->id == id)
                {
                    index = (Steinberg::int32) i;
                    return queues[i].get();
                }

            index = (Steinberg::int32) queues.size();
            queues.push_back (std::make_unique<ValueQueue> (id));
            return queues.back().get();
        }

        /** The last value reported for id, or -1. */
        double lastValueOf (Vst::ParamID id) const
        {
            for (const auto& queue : queues)
                if (queue->id == id && ! queue->points.empty())
                    return queue->points.back().second;

            return -1.0;
        }

        std::vector<std::unique_ptr<ValueQueue>> queues;
    };

    /** Calls the plug-in's IAudioProcessor::process for one block of 256 samples as a DAW
        does, with these parameter changes in, and returns the changes it reports. The
        framework's host has set the component up and started processing. */
    std::unique_ptr<ChangeList> processRaw (juce::AudioPluginInstance& instance, const std::map<Vst::ParamID, double>& changes)
    {
        auto* component = static_cast<Vst::IComponent*> (instance.getPlatformSpecificData());
        Vst::IAudioProcessor* audio = nullptr;

        if (component == nullptr
            || component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&audio)) != Steinberg::kResultOk
            || audio == nullptr)
        {
            ADD_FAILURE() << "the component has no IAudioProcessor";
            return nullptr;
        }

        ChangeList in;
        auto out = std::make_unique<ChangeList>();

        for (const auto& [id, value] : changes)
        {
            Steinberg::int32 index = 0, point = 0;
            in.addParameterData (id, index)->addPoint (0, value, point);
        }

        constexpr int numSamples = 256;
        std::vector<float> left (numSamples), right (numSamples);
        float* channels[] { left.data(), right.data() };
        Vst::AudioBusBuffers output {};
        output.numChannels = 2;
        output.channelBuffers32 = channels;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numOutputs = 1;
        data.outputs = &output;
        data.inputParameterChanges = &in;
        data.outputParameterChanges = out.get();

        EXPECT_EQ (audio->process (data), Steinberg::kResultOk);
        audio->release();
        return out;
    }
}

// The framework's host turns the MIDI controllers it plays into the VST3 client's
// controller parameters; the plug-in receives them as MIDI again and moves the bound
// parameters (14-bit pairs and channel pressure included).
TEST (HostedMidiLearn, ControllersTheHostPlaysMoveTheirBoundParameters)
{
    const auto instance = HostedPlugin::load (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    HostedPlugin::setComponentState (*instance, stateWithBindings ({ { 74, "Cutoff" }, { 1, "DelayTime" },
                                                                      { MidiControllerBindings::channelPressure, "Dirt" } }));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 74, 0), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 20);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 33, 1), 21);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 127), 30);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 40); // bound to nothing
    HostedPlugin::render (*instance, midi, 256, 256);

    const auto back = readBack (*instance);
    const auto& delayTime = *back->parameters.getParameter ("DelayTime");
    EXPECT_FLOAT_EQ (back->parameters.getRawParameterValue ("Cutoff")->load(), 50.0f);
    EXPECT_FLOAT_EQ (back->parameters.getRawParameterValue ("Dirt")->load(), 1.0f);
    EXPECT_FLOAT_EQ (back->parameters.getRawParameterValue ("DelayTime")->load(), delayTime.convertFrom0to1 ((64.0f * 128.0f + 1.0f) / 16383.0f));
    EXPECT_FLOAT_EQ (back->parameters.getRawParameterValue ("Master")->load(), 0.0f);
    EXPECT_EQ (back->midiBindings.all().size(), 3u) << "the bindings stay with the state";
}

// A DAW records the plug-in's own changes from the output parameter queue of each
// process call: a controller moved on the audio thread is reported there, for its
// parameter, at the controller's value.
TEST (HostedMidiLearn, TheHostReadsTheMoveFromTheOutputParameterQueue)
{
    const auto instance = HostedPlugin::load (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    HostedPlugin::setComponentState (*instance, stateWithBindings ({ { 74, "Cutoff" } }));

    auto* controller74 = parameterNamed (*instance, "MIDI CC 0|74");
    auto* controller75 = parameterNamed (*instance, "MIDI CC 0|75");
    auto* cutoff = HostedPlugin::findParameter (*instance, "Cutoff");
    ASSERT_NE (controller74, nullptr) << "the VST3 client's controller parameters";
    ASSERT_NE (controller75, nullptr);
    ASSERT_NE (cutoff, nullptr);

    const auto moved = processRaw (*instance, { { vstIDOf (controller74), 32.0 / 127.0 } });
    ASSERT_NE (moved, nullptr);
    EXPECT_NEAR (moved->lastValueOf (vstIDOf (cutoff)), 32.0 / 127.0, 1.0e-6) << moved->queues.size() << " queues reported";

    // An unbound controller reports nothing.
    const auto unbound = processRaw (*instance, { { vstIDOf (controller75), 1.0 } });
    ASSERT_NE (unbound, nullptr);
    EXPECT_EQ (unbound->lastValueOf (vstIDOf (cutoff)), -1.0);
}

// The plug-in's creation hook starts each new instance from the user's default bindings
// in $XDG_CONFIG_HOME/Gloam2; a damaged file there binds nothing, and a host's project
// state then sets what it holds.
TEST (HostedMidiLearn, NewInstancesStartFromTheUserDefaults)
{
    const ScratchConfigHome home;

    {
        GloamAudioProcessor source;
        source.midiBindings.bind (11, source.midiBindings.parameterIndexOf ("Master"));
        ASSERT_TRUE (source.midiBindings.saveAsUserDefaults());
    }

    const auto bindingsOfNewInstance = [](const juce::MemoryBlock* project)
    {
        const auto instance = HostedPlugin::load (48000.0, 256);

        if (instance == nullptr)
            return std::vector<std::pair<int, int>>();

        if (project != nullptr)
            HostedPlugin::setComponentState (*instance, *project);

        return readBack (*instance)->midiBindings.all();
    };

    GloamAudioProcessor reference;
    const auto master = reference.midiBindings.parameterIndexOf ("Master");
    EXPECT_EQ (bindingsOfNewInstance (nullptr), (std::vector<std::pair<int, int>> { { 11, master } }));

    const auto project = stateWithBindings ({ { 74, "Cutoff" } });
    EXPECT_EQ (bindingsOfNewInstance (&project),
               (std::vector<std::pair<int, int>> { { 74, reference.midiBindings.parameterIndexOf ("Cutoff") } }));

    const auto oldProject = stateWithBindings ({});
    EXPECT_TRUE (bindingsOfNewInstance (&oldProject).empty()) << "a project without bindings restores without them";

    ASSERT_TRUE (MidiControllerBindings::userDefaultsFile().replaceWithText ("<MidiBindings><Binding controller="));
    EXPECT_TRUE (bindingsOfNewInstance (nullptr).empty());
}
