#include "editor/GloamAudioProcessorEditor.h"

#include "editor/Links.h"
#include "editor/ValueFollower.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"

#include <BinaryData.h>

namespace
{
    void placeLink (juce::HyperlinkButton& link, const juce::String& text, const char* url, const juce::String& tooltip)
    {
        link.setButtonText (text);
        link.setURL (juce::URL (url));
        link.setFont (uiFont().withHeight (24.0f), false, juce::Justification::horizontallyCentred);
        link.setTooltip (tooltip);
    }
}

GloamAudioProcessorEditor::GloamAudioProcessorEditor (GloamAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      waveformDisplay (p.scope),
      keyboard (p.keyboardState),
      oscDisplay (p.parameters),
      delayDisplay (p.parameters),
      ampEnvEditor (p.parameters, ParameterIDs::amplitude + ".", "Amp Env"),
      filterEnvEditor (p.parameters, ParameterIDs::filter + ".", "Filter Env"),
      oscillatorGroup ("Oscillator", p.parameters,
                       { ParameterIDs::unison, ParameterIDs::spread, ParameterIDs::shape }, &oscDisplay),
      filterGroup ("Filter", p.parameters,
                   { ParameterIDs::cutoff, ParameterIDs::resonance, ParameterIDs::filterEnv }, nullptr),
      phaserGroup ("Phaser", p.parameters,
                   { ParameterIDs::phaserDepth, ParameterIDs::phaserRate, ParameterIDs::phaserMix }, nullptr),
      delayGroup ("Delay", p.parameters,
                  { ParameterIDs::delayTime, ParameterIDs::delayFeedback, ParameterIDs::delayMix }, &delayDisplay),
      dirtAndSpaceGroup ("Void", p.parameters, { ParameterIDs::dirt, ParameterIDs::space }, nullptr),
      globalsGroup ("Globals", p.parameters, { ParameterIDs::pitchBendRange, ParameterIDs::master }, nullptr),
      tooltipWindow (this, 700),
      presetBrowser (p, *this, presetBox),
      followedOscillatorChoice ({ [&p] { return (float) p.oscillatorChoice.get(); } }, [this] { showOscillatorChoice(); })
{
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText ("GLOAM", juce::dontSendNotification);
    titleLabel.setFont (uiFont().withHeight (40.0f));
    // No vertical flag: the title sits at the top of the header.
    titleLabel.setJustificationType (juce::Justification::horizontallyCentred);

    setSize (1000, panelHeight);
    setResizable (true, true);
    setResizeLimits (800, panelHeight, 1000, panelHeight);

    for (auto* child : std::initializer_list<juce::Component*> { &ampEnvEditor, &filterEnvEditor, &oscillatorGroup,
                                                                &filterGroup, &phaserGroup, &delayGroup, &dirtAndSpaceGroup,
                                                                &globalsGroup, &titleLabel, &waveformDisplay })
        addAndMakeVisible (child);

    // The box holds no items: its menu and its text are the preset browser's.
    addAndMakeVisible (presetBox);
    presetBox.setTextWhenNothingSelected ("-- presets --");

    for (auto [button, direction] : { std::pair { &previousPresetButton, -1 }, std::pair { &nextPresetButton, 1 } })
    {
        button->setTooltip (button->getName());
        button->onClick = [this, direction = direction] { presetBrowser.step (direction); };
        addAndMakeVisible (*button);
    }

    placeLink (artistLink, "elm hollow", GloamLinks::artistPage, {});
    placeLink (makerLink, "brennow", GloamLinks::makerHomePage, {});
    placeLink (contributeLink, "contribute", GloamLinks::contributePage,
               "If you find this plugin useful, please contribute a few euros to the development of this and future plugins");
    addAndMakeVisible (artistLink);
    addAndMakeVisible (makerLink);
    addAndMakeVisible (contributeLink);

    keyboardToggle.addListener (this);
    addAndMakeVisible (keyboardToggle);
    addAndMakeVisible (keyboard);

    keyboard.setVisible (keyboardShown);
    keyboard.setBounds (0, panelHeight, 1000, keyboardHeight);

    // Right clicks on the oscillator picture reach the window, like those on the group.
    oscDisplay.setInterceptsMouseClicks (false, false);
    showOscillatorChoice();

    resized();
}

GloamAudioProcessorEditor::~GloamAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
}

void GloamAudioProcessorEditor::paint (juce::Graphics& g)
{
    // ImageCache keeps the decoded picture, so this does not decode on every paint.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::bg_jpg, BinaryData::bg_jpgSize);

    if (background.isValid())
        g.drawImageWithin (background, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::fillDestination);
}

void GloamAudioProcessorEditor::resized()
{
    const auto width = getWidth();
    auto area = getLocalBounds();
    auto header = area.removeFromTop (50);

    if (keyboardShown)
        keyboard.setBounds (area.removeFromBottom (keyboardHeight));

    titleLabel.setBounds (header.getX() + width / 2 - 102, header.getY(), 200, header.getHeight());
    artistLink.setBounds (width - 250, header.getY(), 150, header.getHeight());
    makerLink.setBounds (width - 100, header.getY(), header.getRight() - (width - 100), header.getHeight());
    contributeLink.setBounds (width - 350, header.getY(), 100, header.getHeight());
    presetBox.setBounds (header.removeFromLeft (200).reduced (10));

    // Two small arrows right of the box, level with its middle.
    previousPresetButton.setBounds (presetBox.getRight() + 4, presetBox.getY() + 7, 16, 16);
    nextPresetButton.setBounds (previousPresetButton.getRight() + 6, presetBox.getY() + 7, 16, 16);

    auto left = area.removeFromLeft (400);
    auto right = area.removeFromRight (400);
    waveformDisplay.setBounds (area.withTop (area.getY() - 8));

    const auto layOutColumn = [] (juce::Rectangle<int> column, std::initializer_list<std::pair<juce::Component*, int>> items)
    {
        juce::StretchableLayoutManager layout;
        juce::Array<juce::Component*> components;
        int index = 0;

        for (const auto& [component, size] : items)
        {
            layout.setItemLayout (index++, size, size, size);
            components.add (component);
        }

        layout.layOutComponents (components.getRawDataPointer(), components.size(),
                                 column.getX(), column.getY(), column.getWidth(), column.getHeight(),
                                 true, true);
    };

    layOutColumn (left, { { &oscillatorGroup, 250 }, { &ampEnvEditor, 200 }, { &filterGroup, 125 } });

    // The envelope slot holds both envelope editors side by side.
    const auto envelopeSlot = ampEnvEditor.getBounds();
    ampEnvEditor.setBounds (envelopeSlot.withWidth (envelopeSlot.getWidth() / 2));
    filterEnvEditor.setBounds (envelopeSlot.withLeft (ampEnvEditor.getRight()));

    layOutColumn (right, { { &phaserGroup, 125 }, { &delayGroup, 200 }, { &dirtAndSpaceGroup, 125 }, { &globalsGroup, 125 } });

    // The keyboard button sits in the gap to the right of the narrowed "Globals" group.
    globalsGroup.setSize (juce::jmax (0, globalsGroup.getWidth() - 50), globalsGroup.getHeight());
    keyboardToggle.setBounds (globalsGroup.getRight(), globalsGroup.getY() + 30, 50, 50);
}

void GloamAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button != &keyboardToggle)
        return;

    keyboardShown = ! keyboardShown;

    const auto height = panelHeight + (keyboardShown ? keyboardHeight : 0);
    setResizeLimits (800, height, 1000, height);

    keyboard.setVisible (keyboardShown);
    keyboardToggle.keyboardShown = keyboardShown;
    keyboardToggle.repaint();
    resized();
}

juce::String GloamAudioProcessorEditor::oscillatorGroupTitle (OscillatorKind kind)
{
    return kind == OscillatorKind::smooth ? "Oscillator (smooth)" : "Oscillator";
}

void GloamAudioProcessorEditor::showOscillatorChoice()
{
    // Only the title's text changes: the group's frame leaves room for any title, and
    // nothing else moves.
    oscillatorGroup.setText (oscillatorGroupTitle (audioProcessor.oscillatorChoice.get()));
}

juce::PopupMenu GloamAudioProcessorEditor::createOscillatorMenu() const
{
    const auto current = audioProcessor.oscillatorChoice.get();
    juce::PopupMenu menu;
    menu.addItem (plainOscillatorsItem, "Plain oscillators", true, current == OscillatorKind::plain);
    menu.addItem (smoothOscillatorsItem, "Smooth oscillators (alias-suppressed)", true, current == OscillatorKind::smooth);
    return menu;
}

void GloamAudioProcessorEditor::oscillatorMenuItemChosen (int itemID)
{
    if (itemID == plainOscillatorsItem)
        audioProcessor.chooseOscillators (OscillatorKind::plain);
    else if (itemID == smoothOscillatorsItem)
        audioProcessor.chooseOscillators (OscillatorKind::smooth);
    else
        return;

    showOscillatorChoice();
}

void GloamAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    // The window itself receives the clicks on its background and, since neither the
    // groups nor the oscillator picture take clicks, on the "Oscillator" group too; the
    // other groups' frames count as background.
    if (! event.mods.isPopupMenu())
        return;

    juce::Component::SafePointer<GloamAudioProcessorEditor> editor (this);
    createOscillatorMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this)
                                                                    .withTargetScreenArea ({ event.getScreenX(), event.getScreenY(), 1, 1 }),
                                          [editor] (int itemID)
                                          {
                                              if (editor != nullptr)
                                                  editor->oscillatorMenuItemChosen (itemID);
                                          });
}
