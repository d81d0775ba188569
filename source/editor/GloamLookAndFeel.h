#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's one accent colour, an opaque light blue (ARGB ff60a5ca). */
extern const juce::Colour accentColour;

/** The editor's one font, on the embedded Gothica Book typeface, at the font's
    default height. Take sized copies with withHeight(). Decoded once per module, on
    first use: decoding during static initialisation would run before the framework's
    own statics are ready. */
const juce::Font& uiFont();

/** The plug-in's style: LookAndFeel_V4's dark scheme with the accent colour on dials,
    links and the keyboard, the embedded typeface as the default sans-serif face,
    labels without outlines and thin-arc rotary dials with a pointer line. */
class GloamLookAndFeel : public juce::LookAndFeel_V4
{
public:
    GloamLookAndFeel();
    ~GloamLookAndFeel() override;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

    /** Where a dial's rings and pointer go inside its rotary area (all in pixels,
        angles in radians). */
    struct DialGeometry
    {
        float centreX = 0.0f, centreY = 0.0f;
        float radius = 0.0f;    // half the smaller side of the area shrunk by 3 on every side
        float lineWidth = 0.0f; // stroke width of both arcs
        float arcRadius = 0.0f; // radius of the arcs' centre line and length of the pointer
        float toAngle = 0.0f;   // angle of the value arc's end and of the pointer
    };

    /** The geometry drawRotarySlider uses for a rotary area and a slider position (0 to 1). */
    static DialGeometry dialGeometry (int x, int y, int width, int height,
                                      float sliderPosProportional,
                                      float rotaryStartAngle, float rotaryEndAngle) noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamLookAndFeel)
};
