#include "standalone/GloamStandaloneWindow.h"

#include "processor/GloamAudioProcessor.h"

#include <iostream>

namespace
{
    const juce::String whereToChoose = "Options > Audio/MIDI Settings";
}

/** The line under the title bar: what is wrong, and a button to the settings. */
class GloamStandaloneWindow::ProblemLine : public juce::Component
{
public:
    static constexpr int height = 30;

    explicit ProblemLine (std::function<void()> openSettings)
    {
        setOpaque (true);
        text.setColour (juce::Label::textColourId, juce::Colours::black);
        text.setMinimumHorizontalScale (0.8f);
        settingsButton.onClick = std::move (openSettings);
        addAndMakeVisible (text);
        addAndMakeVisible (settingsButton);
    }

    void setText (const juce::String& newText)
    {
        text.setText (newText, juce::dontSendNotification);
        setTitle (newText);
    }

    void paint (juce::Graphics& g) override
    {
        auto area = getLocalBounds();
        g.setColour (juce::Colours::darkgoldenrod);
        g.fillRect (area.removeFromBottom (1));
        g.setColour (juce::Colours::lightgoldenrodyellow);
        g.fillRect (area);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (5);
        settingsButton.setBounds (area.removeFromRight (80));
        text.setBounds (area);
    }

private:
    juce::Label text;
    juce::TextButton settingsButton { "Settings..." };
};

//==============================================================================
GloamStandaloneWindow::GloamStandaloneWindow (juce::PropertySet* settings, const AudioSystemChoice& chosen,
                                              JackMidiInput& jackMidiInput)
    : juce::StandaloneFilterWindow (juce::String (JucePlugin_Name),
                                    juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                    settings, false),
      choice (chosen),
      jackMidi (jackMidiInput)
{
    problemLine = std::make_unique<ProblemLine> ([this] { pluginHolder->showAudioSettingsDialog(); });
    juce::Component::addChildComponent (*problemLine);

    openDefaultOutputIfNone();
    lastDeviceType = getDeviceManager().getCurrentAudioDeviceType();
    update();

    getDeviceManager().addChangeListener (this);
    startTimerHz (4);
}

GloamStandaloneWindow::~GloamStandaloneWindow()
{
    stopTimer();
    getDeviceManager().removeChangeListener (this);

    // The processor goes with the base class, after this; it must not reach for the input
    // meanwhile, nor play the notes close() releases into a stopped device.
    if (auto* processor = dynamic_cast<GloamAudioProcessor*> (getAudioProcessor()))
    {
        pluginHolder->stopPlaying();
        processor->setLiveMidiInput (nullptr);
    }

    jackMidi.close();
}

//==============================================================================
juce::BorderSize<int> GloamStandaloneWindow::getContentComponentBorder()
{
    auto border = juce::StandaloneFilterWindow::getContentComponentBorder();

    if (problemLine != nullptr && problemLine->isVisible())
        border.setTop (border.getTop() + ProblemLine::height);

    return border;
}

void GloamStandaloneWindow::resized()
{
    juce::StandaloneFilterWindow::resized();

    if (problemLine != nullptr)
    {
        const auto border = juce::StandaloneFilterWindow::getContentComponentBorder();
        problemLine->setBounds (border.getLeft(), border.getTop(), getWidth() - border.getLeftAndRight(), ProblemLine::height);
    }
}

//==============================================================================
void GloamStandaloneWindow::openDefaultOutputIfNone()
{
    // The app writes a saved setup without device names when it changes the system (see
    // StandaloneApp), and the framework then opens nothing: open that system's default
    // output, as the framework does for a first start.
    auto& devices = getDeviceManager();

    if (choice.type.isEmpty() || devices.getCurrentAudioDevice() != nullptr || devices.getCurrentAudioDeviceType() != choice.type)
        return;

    auto* type = devices.getCurrentDeviceTypeObject();

    if (type == nullptr)
        return;

    const auto outputs = type->getDeviceNames (false);

    if (outputs.isEmpty())
        return;

    auto setup = devices.getAudioDeviceSetup();
    setup.outputDeviceName = outputs[juce::jlimit (0, outputs.size() - 1, type->getDefaultDeviceIndex (false))];
    setup.inputDeviceName = {};
    setup.useDefaultOutputChannels = true;
    devices.setAudioDeviceSetup (setup, true);
}

void GloamStandaloneWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    update();
}

void GloamStandaloneWindow::timerCallback()
{
    update();
}

void GloamStandaloneWindow::update()
{
    auto& devices = getDeviceManager();
    auto* device = devices.getCurrentAudioDevice();

    // A change of system after the start is the user's, in the settings dialog: from then
    // on it is theirs, also at the next start.
    const auto deviceType = devices.getCurrentAudioDeviceType();

    if (deviceType != lastDeviceType)
    {
        lastDeviceType = deviceType;

        if (auto* settings = pluginHolder->settings.get())
            settings->setValue (audioSystemKey, deviceType);
    }

    // The framework's JACK device closes itself when the server shuts its client down, and
    // tells nobody. Once it has, the dead device goes, so that choosing JACK in the dialog
    // opens a new one.
    if (device != nullptr && device->getTypeName() == "JACK" && ! device->isOpen())
    {
        jackServerStopped = true;
        jackMidi.close();
        devices.closeAudioDevice();
        device = nullptr;
    }

    if (jackMidi.hasServerGone())
    {
        jackServerStopped = true;
        jackMidi.close();
    }

    const auto playsThroughJack = device != nullptr && device->isOpen() && device->getTypeName() == "JACK";

    if (device != nullptr && device->isOpen())
        jackServerStopped = false;

    if (playsThroughJack && ! jackMidi.isOpen())
    {
        const auto error = jackMidi.open();

        if (error.isNotEmpty())
            std::cerr << "gloam2: no JACK MIDI input: " << error << std::endl;
    }
    else if (! playsThroughJack && jackMidi.isOpen())
    {
        jackMidi.close();
    }

    if (auto* processor = getAudioProcessor(); processor != processorGivenInput)
    {
        if (auto* gloam = dynamic_cast<GloamAudioProcessor*> (processor))
            gloam->setLiveMidiInput (&jackMidi);

        processorGivenInput = processor;
    }

    showProblem (describeProblem());
}

juce::String GloamStandaloneWindow::describeProblem() const
{
    auto& devices = getDeviceManager();

    if (jackServerStopped)
        return "The JACK server has stopped: Gloam2 is silent. Start it and choose JACK again, or another output, in "
               + whereToChoose + ".";

    if (auto* device = devices.getCurrentAudioDevice(); device != nullptr && device->isOpen())
        return {};

    if (devices.getCurrentAudioDeviceType() == "JACK")
        return "No JACK server is running: Gloam2 is silent. Start one, or choose another output in " + whereToChoose + ".";

    return "No audio output device: Gloam2 is silent. Choose one in " + whereToChoose + ".";
}

void GloamStandaloneWindow::showProblem (const juce::String& text)
{
    if (text == problem)
        return;

    problem = text;
    problemLine->setText (text);

    if (text.isNotEmpty())
        std::cerr << "gloam2: " << text << std::endl;

    const auto wasVisible = problemLine->isVisible();
    problemLine->setVisible (text.isNotEmpty());

    // The window grows or shrinks by the line, the editor keeping its size.
    if (wasVisible != problemLine->isVisible())
        if (auto* content = getContentComponent())
            setContentComponentSize (content->getWidth(), content->getHeight());

    resized();
}
