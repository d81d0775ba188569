#include "editor/GloamAudioProcessorEditor.h"

#include "editor/Links.h"
#include "editor/ValueFollower.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
    // Sets content only; the bounds come from resized(). The false keeps the font at its given
    // height instead of fitting it to the button.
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
      // In the panel, so that tips are drawn at the zoom too.
      tooltipWindow (&panel, 700),
      presetBrowser (p, panel, presetBox),
      followedOscillatorChoice ({ [&p] { return (float) p.oscillatorChoice.get(); } }, [this] { showOscillatorChoice(); }),
      midiLearn (p.midiBindings)
{
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText ("GLOAM", juce::dontSendNotification);
    titleLabel.setFont (uiFont().withHeight (40.0f));
    // No vertical flag: the title sits at the top of the header.
    titleLabel.setJustificationType (juce::Justification::horizontallyCentred);

    // The panel takes no clicks itself: those on its background reach the window's
    // mouseDown, as they did before the widgets moved onto it.
    panel.setInterceptsMouseClicks (false, true);
    addAndMakeVisible (panel);
    zoomPercent = WindowZoom::loadRemembered();
    panel.setTransform (juce::AffineTransform::scale (zoom()));

    setSize (zoomed (maximumWidth), zoomed (panelHeight));
    setResizable (true, true);
    applySizeLimits();

    for (auto* child : std::initializer_list<juce::Component*> { &ampEnvEditor, &filterEnvEditor, &oscillatorGroup,
                                                                &filterGroup, &phaserGroup, &delayGroup, &dirtAndSpaceGroup,
                                                                &globalsGroup, &titleLabel, &waveformDisplay })
        panel.addAndMakeVisible (child);

    // The box holds no items: its menu and its text are the preset browser's.
    panel.addAndMakeVisible (presetBox);
    presetBox.setTextWhenNothingSelected ("-- presets --");

    for (auto [button, direction] : { std::pair { &previousPresetButton, -1 }, std::pair { &nextPresetButton, 1 } })
    {
        button->setTooltip (button->getName());
        button->onClick = [this, direction = direction] { presetBrowser.step (direction); };
        panel.addAndMakeVisible (*button);
    }

    placeLink (artistLink, "elm hollow", GloamLinks::artistPage, {});
    placeLink (makerLink, "brennow", GloamLinks::makerHomePage, {});
    placeLink (contributeLink, "contribute", GloamLinks::contributePage,
               "If you find this plugin useful, please contribute a few euros to the development of this and future plugins");
    panel.addAndMakeVisible (artistLink);
    panel.addAndMakeVisible (makerLink);
    panel.addAndMakeVisible (contributeLink);

    keyboardToggle.addListener (this);
    panel.addAndMakeVisible (keyboardToggle);
    panel.addAndMakeVisible (keyboard);

    keyboard.setVisible (keyboardShown);
    keyboard.setBounds (0, panelHeight, 1000, keyboardHeight);

    // Right clicks on the oscillator picture reach the window, like those on the group.
    oscDisplay.setInterceptsMouseClicks (false, false);
    showOscillatorChoice();
    midiLearn.takeOverDialsIn (*this);

    resized();
}

GloamAudioProcessorEditor::~GloamAudioProcessorEditor()
{
    // The member lookAndFeel is destroyed before the base class, so the component must let go of
    // it first.
    setLookAndFeel (nullptr);
}

void GloamAudioProcessorEditor::paint (juce::Graphics& g)
{
    // ImageCache keeps the decoded picture, so this does not decode on every paint. It is
    // drawn into the window's own pixels, the zoom's included, straight from the 1536 x
    // 1024 source: sharp up to 150 %, enlarged 1.3 times at 200 % (a texture, no edges).
    const auto background = juce::ImageCache::getFromMemory (BinaryData::bg_jpg, BinaryData::bg_jpgSize);

    // A picture that can't be decoded comes back invalid, and the background is then left undrawn.
    if (background.isValid())
        g.drawImageWithin (background, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::fillDestination);
}

void GloamAudioProcessorEditor::resized()
{
    // The window's width, brought back to 100 %, is the panel's; rounding down keeps the
    // zoomed panel inside the window.
    const auto width = (int) std::floor ((float) getWidth() / zoom() + 0.001f);
    panel.setBounds (0, 0, juce::jlimit (minimumWidth, maximumWidth, width), panelHeightNow());
    layOutPanel();
}

void GloamAudioProcessorEditor::layOutPanel()
{
    const auto width = panel.getWidth();
    auto area = panel.getLocalBounds();
    auto header = area.removeFromTop (50);

    if (keyboardShown)
        keyboard.setBounds (area.removeFromBottom (keyboardHeight));

    // The title sits 2 pixels left of the centre where that leaves it clear of the links
    // (from 896 pixels wide); narrower, it moves left just enough to end where
    // "contribute" begins.
    const auto contributeX = width - 350;
    titleLabel.setBounds (juce::jmin (header.getX() + width / 2 - 102, contributeX - 200), header.getY(), 200, header.getHeight());
    artistLink.setBounds (width - 250, header.getY(), 150, header.getHeight());
    makerLink.setBounds (width - 100, header.getY(), header.getRight() - (width - 100), header.getHeight());
    contributeLink.setBounds (contributeX, header.getY(), 100, header.getHeight());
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
    applySizeLimits();

    keyboard.setVisible (keyboardShown);
    keyboardToggle.keyboardShown = keyboardShown;
    keyboardToggle.repaint();
    resized();
}

// Any kind other than smooth gets the unmarked title.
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

// Built anew for each opening, so the tick reflects the processor's choice at that moment.
juce::PopupMenu GloamAudioProcessorEditor::createOscillatorMenu() const
{
    const auto current = audioProcessor.oscillatorChoice.get();
    juce::PopupMenu menu;
    menu.addItem (plainOscillatorsItem, "Plain oscillators", true, current == OscillatorKind::plain);
    menu.addItem (smoothOscillatorsItem, "Smooth oscillators (alias-suppressed)", true, current == OscillatorKind::smooth);
    return menu;
}

// A dismissed menu reports 0, which matches neither item and leaves both choice and title alone.
void GloamAudioProcessorEditor::oscillatorMenuItemChosen (int itemID)
{
    if (itemID == plainOscillatorsItem)
        audioProcessor.chooseOscillators (OscillatorKind::plain);
    else if (itemID == smoothOscillatorsItem)
        audioProcessor.chooseOscillators (OscillatorKind::smooth);
    else
        return;

    // Updates the title at once instead of at the next tick, reading the choice back from the
    // processor rather than from the item.
    showOscillatorChoice();
}

void GloamAudioProcessorEditor::addMidiControllerMenu (juce::PopupMenu& menu) const
{
    menu.addSeparator();
    menu.addSubMenu ("MIDI controllers", midiLearn.createWindowMenu());
}

bool GloamAudioProcessorEditor::midiControllerMenuItemChosen (int itemID)
{
    return midiLearn.windowMenuItemChosen (itemID);
}

void GloamAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    // The window itself receives the clicks on its background and, since neither the
    // groups nor the oscillator picture take clicks, on the "Oscillator" group too; the
    // other groups' frames count as background.
    if (! event.mods.isPopupMenu())
        return;

    // Aimed at the panel, the menu is drawn at the window's zoom.
    juce::Component::SafePointer<GloamAudioProcessorEditor> editor (this);
    createWindowMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&panel)
                                                                .withTargetScreenArea ({ event.getScreenX(), event.getScreenY(), 1, 1 }),
                                      [editor] (int itemID)
                                      {
                                          if (editor != nullptr)
                                              editor->windowMenuItemChosen (itemID);
                                      });
}

juce::PopupMenu GloamAudioProcessorEditor::createWindowMenu() const
{
    auto menu = createOscillatorMenu();
    menu.addSeparator();
    menu.addSubMenu ("Zoom", createZoomMenu());
    addMidiControllerMenu (menu);
    return menu;
}

void GloamAudioProcessorEditor::windowMenuItemChosen (int itemID)
{
    if (midiControllerMenuItemChosen (itemID))
        return;

    oscillatorMenuItemChosen (itemID);
    zoomMenuItemChosen (itemID);
}

//==============================================================================
juce::PopupMenu GloamAudioProcessorEditor::createZoomMenu() const
{
    juce::PopupMenu menu;

    for (const auto percent : WindowZoom::percentSteps)
        menu.addItem (zoomItem (percent), juce::String (percent) + " %", true, percent == zoomPercent);

    return menu;
}

void GloamAudioProcessorEditor::zoomMenuItemChosen (int itemID)
{
    for (const auto percent : WindowZoom::percentSteps)
    {
        if (itemID == zoomItem (percent))
        {
            setZoomPercent (percent);
            // A settings directory that cannot be written leaves this window zoomed all the same.
            WindowZoom::remember (percent);
            return;
        }
    }
}

void GloamAudioProcessorEditor::setZoomPercent (int percent)
{
    if (! WindowZoom::isStep (percent))
        return;

    // Taken first: the new limits may squeeze the window before it takes its new size.
    const auto width = panel.getWidth();

    zoomPercent = percent;
    panel.setTransform (juce::AffineTransform::scale (zoom()));
    applySizeLimits();
    setSize (zoomed (width), zoomed (panelHeightNow()));
    resized();
    repaint();
}

int GloamAudioProcessorEditor::zoomed (int panelPixels) const noexcept
{
    // Rounding up: the window covers the whole panel (75 % of 625 is 468.75).
    return (int) std::ceil ((float) panelPixels * zoom() - 0.001f);
}

void GloamAudioProcessorEditor::applySizeLimits()
{
    // Only the width can change; the height is the panel's, with the keyboard or without.
    const auto height = zoomed (panelHeightNow());
    setResizeLimits (zoomed (minimumWidth), height, zoomed (maximumWidth), height);
}

void GloamAudioProcessorEditor::setScaleFactor (float newScale)
{
    // The framework makes the host's scale the window's transform, and a transform of 0
    // or of no number has no inverse: every conversion of coordinates would go wrong.
    hostScale = std::isfinite (newScale) && newScale > 0.0f ? juce::jlimit (0.5f, 4.0f, newScale) : 1.0f;
    juce::AudioProcessorEditor::setScaleFactor (hostScale);
}
