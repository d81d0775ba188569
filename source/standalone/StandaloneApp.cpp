/*
 * Settles which audio system the app starts with, and takes the app from start to quit.
 * initialise() asks once whether a JACK server runs and uses that answer both to choose the system
 * and to rewrite the saved setup, before the window that opens the setup exists. On quit the
 * processor's state is saved while the window is still there, and shutdown() follows once no
 * dialog is open.
 */
#include "standalone/StandaloneApp.h"

#include "processor/CheckedXml.h"

StandaloneApp::StandaloneApp (juce::String requested)
    : requestedSystem (std::move (requested))
{
    // Where the framework's Standalone keeps its settings: ~/.config/Gloam2.settings.
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = "~/.config";
    appProperties.setStorageParameters (options);
}

void StandaloneApp::initialise (const juce::String&)
{
    auto* settings = appProperties.getUserSettings();
    const auto jackServerRuns = JackLibrary::isServerRunning();
    const auto choice = chooseAudioSystem (requestedSystem, *settings, jackServerRuns);
    writeChoiceIntoSavedSetup (choice, *settings, jackServerRuns);

    mainWindow = std::make_unique<GloamStandaloneWindow> (settings, choice, jackMidi);
    mainWindow->setVisible (true);
}

void StandaloneApp::shutdown()
{
    // The window goes before the save: it uses these settings, and what it changes in them while
    // closing still reaches the disk.
    mainWindow = nullptr;
    appProperties.saveIfNeeded();
}

void StandaloneApp::systemRequestedQuit()
{
    // As the framework's Standalone app quits: the sound is saved first, and open dialogs
    // are closed before the app goes.
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    // True when a dialog was open. Dialogs close asynchronously, so the quit is tried again after
    // 100 ms, and again until none is left.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, []
        {
            // Looked up afresh, since the app may be gone when the delay ends.
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
    else
    {
        quit();
    }
}

//==============================================================================
AudioSystemChoice StandaloneApp::chooseAudioSystem (const juce::String& requested, juce::PropertySet& settings,
                                                    bool jackServerRuns)
{
    if (requested.isNotEmpty())
        return { requested, true };

    const auto chosenBefore = settings.getValue (GloamStandaloneWindow::audioSystemKey);

    // Exact, upper-case matches only: any other stored text counts as no choice.
    if (chosenBefore == "JACK" || chosenBefore == "ALSA")
        return { chosenBefore, true };

    if (jackServerRuns)
        return { "JACK", false };

    return {};
}

void StandaloneApp::writeChoiceIntoSavedSetup (const AudioSystemChoice& choice, juce::PropertySet& settings,
                                               bool jackServerRuns)
{
    if (choice.type.isEmpty())
        return;

    const auto savedText = settings.getValue ("audioSetup").toStdString();
    const auto saved = CheckedXml::parse (savedText.data(), savedText.size());
    // Points into saved, which must live as long. Missing or unreadable text, or another root tag,
    // counts as no saved setup.
    const auto* savedSetup = saved.element != nullptr && saved.element->hasTagName ("DEVICESETUP") ? saved.element.get()
                                                                                                     : nullptr;

    const auto namesSameSystem = savedSetup != nullptr && savedSetup->getStringAttribute ("deviceType") == choice.type;

    // Without a server the saved JACK device cannot open, and the framework would then fall
    // back to another system: the line says instead that no server runs.
    if (namesSameSystem && (choice.type != "JACK" || jackServerRuns))
        return;

    // Built anew, so that nothing of the old device carries over: a saved ALSA setup with JACK
    // chosen becomes deviceType "JACK" with no device names.
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", choice.type);

    if (savedSetup != nullptr)
    {
        for (const auto* name : { "defaultMidiOutput", "defaultMidiOutputDevice" })
            if (savedSetup->hasAttribute (name))
                setup.setAttribute (name, savedSetup->getStringAttribute (name));

        // Copies, because setup takes ownership of its children while savedSetup still owns the
        // originals.
        for (const auto* input : savedSetup->getChildWithTagNameIterator ("MIDIINPUT"))
            setup.addChildElement (new juce::XmlElement (*input));
    }

    settings.setValue ("audioSetup", &setup);
}
