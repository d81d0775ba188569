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
    if (choice.type.isNotEmpty())
        openDefaultOutputOf (choice.type);
}

void GloamStandaloneWindow::openDefaultOutputOf (const juce::String& typeName)
{
    auto& devices = getDeviceManager();

    if (devices.getCurrentAudioDevice() != nullptr || devices.getCurrentAudioDeviceType() != typeName)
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

void GloamStandaloneWindow::reopenJackWhenAServerAnswers()
{
    // A look every two seconds (a client opened and closed at once), while the server is
    // gone; the first two seconds after it stopped, none. The framework's dead device
    // still has messages of the stopped server's to handle then (its ports'
    // disconnections), which read the JACK library's shared state; a client that fails
    // to open can tear that state down when it is the only other one, and those messages
    // then abort the app in the library.
    const auto now = juce::Time::getMillisecondCounter();

    if (now - serverStoppedAtMs < 2000 || now - lastServerLookMs < 2000)
        return;

    lastServerLookMs = now;

    if (! JackLibrary::isServerRunning())
        return;

    // The dead device goes only now. Its client is the stopped server's, whose last
    // messages (the ports' disconnections) reach the device from the library's thread for
    // a while after the shutdown: deleting the device at once can crash the app, but that
    // server is long gone once another answers.
    auto& devices = getDeviceManager();
    const auto setup = devices.getAudioDeviceSetup();
    devices.closeAudioDevice();

    if (auto* type = devices.getCurrentDeviceTypeObject())
        type->scanForDevices();

    auto again = setup;

    if (devices.setAudioDeviceSetup (again, true).isNotEmpty() || devices.getCurrentAudioDevice() == nullptr)
        openDefaultOutputOf ("JACK");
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
    // tells nobody; when a server answers again, the app plays through it again.
    if (device != nullptr && device->getTypeName() == "JACK" && ! device->isOpen())
    {
        if (! jackServerStopped)
            serverStoppedAtMs = juce::Time::getMillisecondCounter();

        jackServerStopped = true;
        jackMidi.close();
        reopenJackWhenAServerAnswers();
        device = devices.getCurrentAudioDevice();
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
        // Tried again at each look; told once.
        const auto error = jackMidi.open();

        if (error.isNotEmpty() && error != jackMidiError)
            std::cerr << "gloam2: no JACK MIDI input: " << error << std::endl;

        jackMidiError = error;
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
        return "The JACK server has stopped: Gloam2 is silent until it runs again, or another output is chosen in "
               + whereToChoose + ".";

    if (auto* device = devices.getCurrentAudioDevice(); device != nullptr && device->isOpen())
        return {};

    if (devices.getCurrentAudioDeviceType() == "JACK")
        return JackLibrary::get() == nullptr
                 ? "The JACK library (libjack.so.0) is not installed: Gloam2 is silent. Install one (libjack-jackd2-0), "
                   "or choose another output in " + whereToChoose + "."
                 : "No JACK server is running: Gloam2 is silent. Start one, or choose another output in " + whereToChoose + ".";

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
