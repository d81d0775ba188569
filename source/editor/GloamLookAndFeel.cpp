/*
 * Gives the editor its colours, its font and its own drawing of labels and rotary dials. The
 * constructor fills the colour table that the drawing methods and the framework's widgets later
 * read through findColour, and installs the embedded typeface both here and in the default look
 * and feel. Drawing a dial goes through dialGeometry, which turns the area and slider position
 * into plain numbers without touching any graphics state. The font lives in a lazily created
 * holder that the framework deletes at shutdown.
 */
#include "editor/GloamLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <BinaryData.h>

// A const at namespace scope would normally be private to this file; the extern declaration in the
// header is what lets the other files link to it. It is built during static initialisation, so
// static initialisers in other files must not read it.
const juce::Colour accentColour = juce::Colour::fromString ("ff60a5ca");

namespace
{
    // Owned by the framework's shutdown list rather than by a static, so that the
    // typeface and its glyph cache are gone before the framework's leak checks run.
    struct UiFontHolder : juce::DeletedAtShutdown
    {
        // Resets the singleton pointer when the framework deletes the holder; otherwise
        // getInstance() would go on handing out the deleted object.
        ~UiFontHolder() override { clearSingletonInstance(); }

        const juce::Font font { juce::Typeface::createSystemTypefaceFor (BinaryData::GothicaBook_ttf,
                                                                         (size_t) BinaryData::GothicaBook_ttfSize) };

        // This variant creates the instance without a lock, so first use must not happen on two
        // threads at once.
        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (UiFontHolder)
    };

    JUCE_IMPLEMENT_SINGLETON (UiFontHolder)
}

// The reference points into the holder and dies with it at shutdown, so nothing that lives longer
// may keep it.
const juce::Font& uiFont()
{
    return UiFontHolder::getInstance()->font;
}

GloamLookAndFeel::GloamLookAndFeel()
{
    namespace Colours = juce::Colours;
    using Keys = juce::MidiKeyboardComponent;

    setColour (juce::Slider::thumbColourId, accentColour);
    setColour (juce::Slider::trackColourId, Colours::orange);
    setColour (juce::Slider::backgroundColourId, Colours::black);
    setColour (juce::Slider::rotarySliderFillColourId, accentColour);
    setColour (juce::Slider::rotarySliderOutlineColourId, Colours::black);
    setColour (juce::Slider::textBoxOutlineColourId, Colours::transparentBlack);
    setColour (juce::Label::outlineColourId, Colours::transparentBlack);
    setColour (juce::HyperlinkButton::textColourId, accentColour);
    // The usual key colours are turned round: the white keys are filled with black, so the black
    // keys take a darkened accent and the separator lines mark the edges between keys.
    setColour (Keys::blackNoteColourId, accentColour.darker (0.6f));
    setColour (Keys::whiteNoteColourId, Colours::black);
    setColour (Keys::keySeparatorLineColourId, accentColour);
    setColour (Keys::mouseOverKeyOverlayColourId, accentColour);
    setColour (Keys::keyDownOverlayColourId, accentColour);
    setColour (Keys::textLabelColourId, accentColour);
    setColour (Keys::shadowColourId, Colours::transparentWhite);

    setDefaultSansSerifTypeface (uiFont().getTypefacePtr());

    // The framework resolves every font that names no typeface through the default look
    // and feel alone, whichever look and feel a component has; without this the window's
    // group titles, value boxes, menus and tooltips would fall back to a system font.
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (uiFont().getTypefacePtr());
}

GloamLookAndFeel::~GloamLookAndFeel() = default;

void GloamLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // Unlike the standard label there is no outline: labels float over the background picture.
    if (label.isBeingEdited())
        return;

    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
    const juce::Font font (getLabelFont (label));

    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
    g.setFont (font);

    const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

    // The line limit is the number of whole font heights that fit: an area 40 high with a font of
    // height 15 allows 2 lines. An area lower than one line would give 0, so the limit is held at
    // 1 or more.
    g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

// For a 66 x 86 area at the origin, the shrunk area is 60 x 80, the centre (33, 43), the radius
// 30, the line width 6 and the arc radius 28.8. The stroke then ends 31.8 from the centre. With
// the line width capped at 8 the overshoot is at most 2.4, so it stays inside the margin of 3.
// Areas smaller than 6 give a radius of 0, not a negative one.
GloamLookAndFeel::DialGeometry GloamLookAndFeel::dialGeometry (int x, int y, int width, int height,
                                                              float sliderPosProportional,
                                                              float rotaryStartAngle, float rotaryEndAngle) noexcept
{
    const auto left = (float) x + 3.0f;
    const auto top = (float) y + 3.0f;
    const auto w = (float) juce::jmax (0, width - 6);
    const auto h = (float) juce::jmax (0, height - 6);

    DialGeometry geometry;
    geometry.centreX = left + w / 2.0f;
    geometry.centreY = top + h / 2.0f;
    geometry.radius = juce::jmin (w, h) / 2.0f;
    geometry.toAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    geometry.lineWidth = juce::jmin (geometry.radius * 0.2f, 8.0f);
    // The stroke reaches 0.3 line widths beyond the radius on the outside.
    geometry.arcRadius = geometry.radius - geometry.lineWidth * 0.2f;
    return geometry;
}

void GloamLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPosProportional, float rotaryStartAngle,
                                         float rotaryEndAngle, juce::Slider& slider)
{
    const auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const auto d = dialGeometry (x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle);
    const juce::PathStrokeType stroke (d.lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (d.centreX, d.centreY, d.arcRadius, d.arcRadius, 0.0f,
                              rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (outline);
    g.strokePath (background, stroke);

    // The value arc has the same radius and stroke as the ring, so it covers the ring exactly up
    // to the value. A disabled dial shows just the ring and the pointer.
    if (slider.isEnabled())
    {
        juce::Path valueArc;
        valueArc.addCentredArc (d.centreX, d.centreY, d.arcRadius, d.arcRadius, 0.0f,
                                rotaryStartAngle, d.toAngle, true);
        g.setColour (fill);
        g.strokePath (valueArc, stroke);
    }

    // Arc angles run clockwise from twelve o'clock, while cos and sin count from three o'clock,
    // hence the quarter turn. An angle of 0 becomes -pi/2, which points straight up because y
    // grows downwards.
    const auto pointerAngle = d.toAngle - juce::MathConstants<float>::halfPi;
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.drawLine (d.centreX, d.centreY,
                d.centreX + d.arcRadius * std::cos (pointerAngle),
                d.centreY + d.arcRadius * std::sin (pointerAngle),
                2.0f);
}
