// The window's zoom: at each step the window, its limits and its pictures are the
// panel's times the zoom; a thin line is as much wider and as crisp, text is drawn as
// the framework draws the 100 % window at that scale (a picture stretched from 100 % is
// not), the scope draws at the zoom's resolution; the header's title clears the links
// at every width; the zoom menu, the remembered zoom and the host's display scale. The
// snapshots are left in the build tree's snapshot folder as editor-zoom-PERCENT.png.

#include "EditorFixture.h"
#include "editor/GloamAudioProcessorEditor.h"
#include "editor/WaveformDisplay.h"
#include "editor/WindowZoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    using namespace EditorTestSupport;

    int zoomed (int pixels, int percent) { return (int) std::ceil (pixels * percent / 100.0 - 0.001); }

    /** An editor test that leaves no remembered zoom behind for the next one. */
    class ZoomTest : public EditorTest
    {
    protected:
        void SetUp() override
        {
            WindowZoom::settingsFile().deleteFile();
            EditorTest::SetUp();
        }

        void TearDown() override { WindowZoom::settingsFile().deleteFile(); }

        GloamAudioProcessorEditor& gloam() { return dynamic_cast<GloamAudioProcessorEditor&> (window()); }

        void reopen()
        {
            editor.reset();
            editor = openEditor (processor);
        }

        /** Where a component lies in the window's pixels, the zoom applied. */
        juce::Rectangle<float> inWindow (juce::Component& c)
        {
            return window().getLocalArea (&c, c.getLocalBounds().toFloat());
        }

        /** The window as the host's screen shows it: the scope drawn once at the scale
            it was painted at (a first snapshot tells it the scale). */
        juce::Image snapshot()
        {
            auto* scope = findOne<WaveformDisplay> (window());
            window().createComponentSnapshot (window().getLocalBounds(), true, 1.0f);
            scope->timerCallback();
            return window().createComponentSnapshot (window().getLocalBounds(), true, 1.0f);
        }
    };

    /** Pixels of an area neither dark like the background nor bright like the text: the
        anti-aliased edges of text. Sharp text has one or two such pixels across an edge
        at any size, so their count grows about as the zoom (the edges' length), a little
        faster where the zoom puts edges between pixels; text stretched from a smaller
        picture has wider edges, and the count grows much faster. */
    int blurredPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto b = brightness (image.getPixelAt (x, y));
                count += b > 0.3f && b < 0.7f ? 1 : 0;
            }

        return count;
    }

    /** The 100 % picture stretched as a bitmap to the zoom: what the zoom must not look like. */
    juce::Image stretched (const juce::Image& picture, int width, int height)
    {
        return picture.rescaled (width, height, juce::Graphics::highResamplingQuality);
    }

    void save (const juce::Image& image, const juce::String& name)
    {
        ASSERT_TRUE (snapshotDirectory().createDirectory());
        const auto file = snapshotDirectory().getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    }

    class ZoomStepTest : public ZoomTest,
                         public ::testing::WithParamInterface<int>
    {
    };

    TEST_P (ZoomStepTest, WindowAndLimitsAreThePanelsTimesTheZoom)
    {
        const auto percent = GetParam();
        gloam().setZoomPercent (percent);
        EXPECT_EQ (gloam().getZoomPercent(), percent);
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, zoomed (1000, percent), zoomed (625, percent)));

        for (const auto keyboardShown : { false, true })
        {
            SCOPED_TRACE (keyboardShown ? "keyboard shown" : "keyboard hidden");
            const auto height = zoomed (keyboardShown ? 700 : 625, percent);
            EXPECT_EQ (window().getHeight(), height);

            // The height cannot be dragged, the width stays within 800 to 1000 at 100 %.
            window().setBoundsConstrained ({ 0, 0, 5000, 5000 });
            EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, zoomed (1000, percent), height));
            EXPECT_EQ (gloam().getPanel().getWidth(), 1000);
            window().setBoundsConstrained ({ 0, 0, 10, 10 });
            EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, zoomed (800, percent), height));
            EXPECT_EQ (gloam().getPanel().getWidth(), 800);
            window().setSize (zoomed (1000, percent), height);

            // The whole panel is shown, scaled by the zoom.
            const auto panelInWindow = window().getLocalArea (&gloam().getPanel(), gloam().getPanel().getLocalBounds().toFloat());
            EXPECT_NEAR (panelInWindow.getWidth(), 1000.0f * (float) percent / 100.0f, 0.01f);
            EXPECT_NEAR (panelInWindow.getHeight(), (keyboardShown ? 700.0f : 625.0f) * (float) percent / 100.0f, 0.01f);
            EXPECT_LE (panelInWindow.getBottom(), (float) window().getHeight());

            if (! keyboardShown)
                clickKeyboardButton();
        }
    }

    // At every width of the window, at every zoom: the title's rectangle meets none of
    // the links', nor the preset box, in the panel and in the window's pixels. Every
    // width from 800 to 1000 is met at 100 % and above (at 75 % the window has fewer
    // pixels than the panel, so some are skipped; 800, 900 and 1000 are met). Before the
    // title moved left below 896 pixels it overlapped "contribute" there.
    TEST_P (ZoomStepTest, HeaderTitleClearsTheLinksAtEveryWidth)
    {
        const auto percent = GetParam();
        gloam().setZoomPercent (percent);
        std::vector<juce::HyperlinkButton*> links { link ("contribute"), link ("elm hollow"), link ("brennow") };
        auto* box = findOne<juce::ComboBox> (window());
        std::set<int> widths;

        for (int windowWidth = zoomed (800, percent); windowWidth <= zoomed (1000, percent); ++windowWidth)
        {
            window().setSize (windowWidth, window().getHeight());
            const auto width = gloam().getPanel().getWidth();
            widths.insert (width);
            ASSERT_NE (title(), nullptr);

            for (auto* l : links)
            {
                ASSERT_NE (l, nullptr);
                EXPECT_FALSE (title()->getBounds().intersects (l->getBounds()))
                    << "width " << width << ": title " << title()->getBounds().toString() << ", " << l->getButtonText() << " "
                    << l->getBounds().toString();
                EXPECT_FALSE (inWindow (*title()).intersects (inWindow (*l))) << "width " << width << " " << l->getButtonText();
            }

            EXPECT_FALSE (title()->getBounds().intersects (box->getBounds())) << "width " << width;

            // Where there is room the title stays where it was, 2 pixels left of the centre.
            if (width >= 896)
                EXPECT_EQ (title()->getX(), width / 2 - 102) << "width " << width;
        }

        EXPECT_EQ (*widths.begin(), 800);
        EXPECT_EQ (*widths.rbegin(), 1000);
        EXPECT_EQ (widths.count (900), 1u);

        if (percent >= 100)
            EXPECT_EQ (widths.size(), 201u);
    }

    // Snapshots of the window at the zoom against pictures at 100 %: the size; a thin
    // line (the envelope's 1-pixel grid lines, on the viewer's black) as many pixels wide
    // as the zoom makes it and as crisp; the title's text as the framework draws the
    // 100 % window at that scale, and its edges no blurrier, where the 100 % picture
    // stretched to the size differs and blurs; the scope's picture at the zoom's
    // resolution.
    TEST_P (ZoomStepTest, SnapshotIsDrawnAtTheZoomNotStretched)
    {
        const auto percent = GetParam();
        const auto zoom = (float) percent / 100.0f;
        auto* viewer = findOne<ADSREditor::Viewer> (window());
        ASSERT_NE (viewer, nullptr);

        // The default envelope (A 0.02 s, D 0.2 s, R 0.5 s) has eight grid lines; the
        // viewer's rows below its curve hold only them. The line at x = 0 meets the
        // curve and is left out.
        constexpr int gridLines = 7;
        const auto lineBrightness = brightness (juce::Colours::black.overlaidWith (juce::Colours::darkgrey.withAlpha (0.7f)));

        struct GridRows
        {
            double inkPerLine = 0.0;  // in pixels: each line's width
            int partialPixels = 0;    // pixels neither dark nor a line's full brightness
        };

        const auto gridRows = [&] (const juce::Image& picture, float scale)
        {
            const auto area = gloam().getPanel().getLocalArea (viewer, viewer->getLocalBounds()).toFloat() * scale;
            GridRows rows;
            int count = 0;

            for (auto y = (int) std::ceil (area.getBottom() - 3.0f * scale); y < (int) std::floor (area.getBottom() - 0.5f * scale); ++y, ++count)
                for (auto x = (int) std::ceil (area.getX() + 4.0f * scale); x < (int) std::floor (area.getRight()); ++x)
                {
                    const auto ink = brightness (picture.getPixelAt (x, y)) / lineBrightness;
                    rows.inkPerLine += ink / gridLines;
                    rows.partialPixels += ink > 0.1f && ink < 0.9f ? 1 : 0;
                }

            rows.inkPerLine /= juce::jmax (1, count);
            return rows;
        };

        const auto reference = snapshot();
        const auto referenceRows = gridRows (reference, 1.0f);
        EXPECT_NEAR (referenceRows.inkPerLine, 1.0, 0.01) << "1 pixel wide at 100 %";
        EXPECT_EQ (referenceRows.partialPixels, 0);

        // The framework's own drawing of the 100 % window at the zoom's scale.
        const auto vectorReference = window().createComponentSnapshot (window().getLocalBounds(), true, zoom);

        gloam().setZoomPercent (percent);
        const auto picture = snapshot();
        save (picture, "editor-zoom-" + juce::String (percent) + ".png");

        ASSERT_EQ (picture.getWidth(), zoomed (1000, percent));
        ASSERT_EQ (picture.getHeight(), zoomed (625, percent));

        // Rectangles on whole pixels are drawn on the pixels the scaled rectangle touches:
        // a line is from the zoom to one pixel more wide, never blurred.
        const auto bitmap = stretched (reference, picture.getWidth(), picture.getHeight());
        const auto rows = gridRows (picture, zoom);
        EXPECT_GE (rows.inkPerLine, zoom - 0.01);
        EXPECT_LE (rows.inkPerLine, zoom + 1.01);
        EXPECT_EQ (rows.partialPixels, 0) << "grid lines drawn crisp";

        if (percent != 100 && percent != 200)
            EXPECT_GT (gridRows (bitmap, zoom).partialPixels, gridLines) << "a stretched picture blurs them";

        const auto titleArea = inWindow (*title()).getSmallestIntegerContainer();
        const auto referenceTitleArea = (title()->getBounds().toFloat() * zoom).getSmallestIntegerContainer();
        ASSERT_EQ (titleArea, referenceTitleArea);

        const auto differing = [&] (const juce::Image& a)
        {
            int count = 0;

            for (int y = titleArea.getY(); y < titleArea.getBottom(); ++y)
                for (int x = titleArea.getX(); x < titleArea.getRight(); ++x)
                    count += std::abs (brightness (a.getPixelAt (x, y)) - brightness (vectorReference.getPixelAt (x, y))) > 0.2f ? 1 : 0;

            return count;
        };

        // Measured: no pixel of the title differs from the framework's drawing; the
        // stretched picture differs in 67 (75 %) to 1363 (200 %).
        EXPECT_LE (differing (picture), 10);

        if (percent != 100)
            EXPECT_GT (differing (bitmap), 50);

        // Anti-aliased edges, per unit of their length, at most twice as wide as at 100 %
        // (which sits on whole pixels; the zooms put edges between them). Measured: 224
        // blurred pixels at 100 %, 154, 428, 406 and 669 at 75 to 200 %; stretched from
        // 100 %, 884 at 150 % and 1383 at 200 %.
        const auto sharpBound = 2.0 * zoom * blurredPixels (reference, title()->getBounds());
        EXPECT_LE (blurredPixels (picture, titleArea), sharpBound);

        if (percent >= 150)
            EXPECT_GT (blurredPixels (bitmap, titleArea), sharpBound);

        // The scope's picture is drawn at the zoom's resolution.
        const auto* scope = findOne<WaveformDisplay> (window());
        EXPECT_FLOAT_EQ (scope->getPixelScale(), zoom);
        EXPECT_EQ (scope->getImage().getWidth(), juce::roundToInt (200.0f * zoom));
        EXPECT_EQ (scope->getImage().getHeight(), juce::roundToInt (500.0f * zoom));

        // The whole window is drawn: the background reaches its bottom right corner.
        EXPECT_EQ (picture.getPixelAt (picture.getWidth() - 1, picture.getHeight() - 1).getAlpha(), 255);
    }

    INSTANTIATE_TEST_SUITE_P (Steps, ZoomStepTest, ::testing::ValuesIn (WindowZoom::percentSteps),
                              [] (const auto& info) { return "Percent" + std::to_string (info.param); });

    //==============================================================================
    // The window's menu holds the oscillator choices and the "Zoom" submenu, every step
    // with the current one ticked; choosing one zooms this window and the next one opened.
    TEST_F (ZoomTest, ZoomMenuTicksTheZoomAndAChoiceIsRemembered)
    {
        const auto ticked = [&]
        {
            std::vector<std::tuple<int, juce::String, bool>> items;
            const auto menu = gloam().createZoomMenu();

            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                items.emplace_back (it.getItem().itemID, it.getItem().text, it.getItem().isTicked);

            return items;
        };

        const auto expected = [] (int current)
        {
            std::vector<std::tuple<int, juce::String, bool>> items;

            for (const auto percent : WindowZoom::percentSteps)
                items.emplace_back (GloamAudioProcessorEditor::zoomItem (percent), juce::String (percent) + " %", percent == current);

            return items;
        };

        EXPECT_EQ (ticked(), expected (100));

        // The window's menu: the two oscillator items, then "Zoom" with the steps (and
        // "MIDI controllers").
        juce::StringArray top;
        const juce::PopupMenu* zoomMenu = nullptr;
        const auto windowMenu = gloam().createWindowMenu();

        for (juce::PopupMenu::MenuItemIterator it (windowMenu); it.next();)
        {
            if (! it.getItem().isSeparator)
                top.add (it.getItem().text);

            if (it.getItem().text == "Zoom")
                zoomMenu = it.getItem().subMenu.get();
        }

        EXPECT_EQ (top, juce::StringArray ({ "Plain oscillators", "Smooth oscillators (alias-suppressed)", "Zoom", "MIDI controllers" }));
        ASSERT_NE (zoomMenu, nullptr);
        int steps = 0;

        for (juce::PopupMenu::MenuItemIterator it (*zoomMenu); it.next();)
            ++steps;

        EXPECT_EQ (steps, (int) WindowZoom::percentSteps.size());

        // Choosing through the window's menu, as a click does.
        gloam().windowMenuItemChosen (GloamAudioProcessorEditor::zoomItem (150));
        EXPECT_EQ (gloam().getZoomPercent(), 150);
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1500, 938));
        EXPECT_EQ (ticked(), expected (150));
        EXPECT_EQ (processor.oscillatorChoice.get(), OscillatorKind::plain) << "a zoom item chooses no oscillators";
        EXPECT_EQ (WindowZoom::settingsFile().loadFileAsString().trim(),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<window zoom=\"150\"/>");

        // The oscillator items do not zoom; items that are neither do nothing.
        gloam().windowMenuItemChosen (GloamAudioProcessorEditor::smoothOscillatorsItem);
        EXPECT_EQ (gloam().getZoomPercent(), 150);
        EXPECT_EQ (processor.oscillatorChoice.get(), OscillatorKind::smooth);

        for (const auto item : { 0, GloamAudioProcessorEditor::zoomItem (10000), GloamAudioProcessorEditor::zoomItem (0), 999 })
            gloam().windowMenuItemChosen (item);

        EXPECT_EQ (gloam().getZoomPercent(), 150);

        // Keyboard shown and width 900: a new zoom keeps both.
        clickKeyboardButton();
        window().setSize (1350, window().getHeight());
        gloam().zoomMenuItemChosen (GloamAudioProcessorEditor::zoomItem (200));
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1800, 1400));
        EXPECT_EQ (gloam().getPanel().getWidth(), 900);

        // The next window opens at the remembered zoom, keyboard hidden as always.
        reopen();
        EXPECT_EQ (gloam().getZoomPercent(), 200);
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 2000, 1250));
        EXPECT_EQ (ticked(), expected (200));

        gloam().zoomMenuItemChosen (GloamAudioProcessorEditor::zoomItem (100));
        reopen();
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1000, 625));
    }

    // A settings file that is not one Gloam2 reads opens the window at 100 %; a settings
    // directory that cannot be written still zooms the window. (WindowZoomTests has the
    // table of bad files.)
    TEST_F (ZoomTest, BadOrUnwritableSettingsOpenAtOneHundredPercent)
    {
        for (const auto* text : { "<window zoom=\"10000\"/>", "<window zoom=\"150\"", "{ \"zoom\": 150 }" })
        {
            ASSERT_TRUE (WindowZoom::settingsFile().getParentDirectory().createDirectory());
            ASSERT_TRUE (WindowZoom::settingsFile().replaceWithText (text));
            reopen();
            EXPECT_EQ (gloam().getZoomPercent(), 100) << text;
            EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1000, 625)) << text;
        }

        // Gloam2's directory is a file: nothing can be written under it.
        WindowZoom::settingsFile().deleteFile();
        const auto directory = WindowZoom::settingsFile().getParentDirectory();
        ASSERT_TRUE (directory.deleteRecursively());
        ASSERT_TRUE (directory.replaceWithText ("in the way"));

        gloam().zoomMenuItemChosen (GloamAudioProcessorEditor::zoomItem (125));
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1250, 782));
        EXPECT_EQ (directory.loadFileAsString(), "in the way");
        reopen();
        EXPECT_EQ (gloam().getZoomPercent(), 100);

        ASSERT_TRUE (directory.deleteFile());
    }

    // The host's display scale becomes the window's transform, over the zoom; a scale no
    // display has is not applied as it is.
    TEST_F (ZoomTest, HostScaleIsTheWindowsTransformAndOddScalesAreClamped)
    {
        gloam().setZoomPercent (150);

        const std::pair<float, float> cases[] {
            { 2.0f, 2.0f }, { 1.25f, 1.25f }, { 0.0f, 1.0f }, { -2.0f, 1.0f },
            { std::numeric_limits<float>::quiet_NaN(), 1.0f }, { std::numeric_limits<float>::infinity(), 1.0f },
            { 1.0e9f, 4.0f }, { 0.01f, 0.5f }, { 1.0f, 1.0f },
        };

        for (const auto& [asked, applied] : cases)
        {
            gloam().setScaleFactor (asked);
            EXPECT_EQ (gloam().getHostScale(), applied) << asked;
            EXPECT_EQ (window().getTransform(), juce::AffineTransform::scale (applied)) << asked;

            // The window keeps its size in its own pixels; on the screen it is that times the scale.
            EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1500, 938)) << asked;
            EXPECT_EQ (window().getBoundsInParent(), juce::Rectangle<int> (0, 0, 1500, 938).toFloat()
                                                         .transformedBy (juce::AffineTransform::scale (applied))
                                                         .getSmallestIntegerContainer()) << asked;
        }

        // Drawn at the zoom times the host's scale, as a host shows it, the scope's picture
        // follows both.
        gloam().setScaleFactor (2.0f);
        window().createComponentSnapshot (window().getLocalBounds(), true, gloam().getHostScale());
        findOne<WaveformDisplay> (window())->timerCallback();
        EXPECT_FLOAT_EQ (findOne<WaveformDisplay> (window())->getPixelScale(), 3.0f);
        EXPECT_EQ (findOne<WaveformDisplay> (window())->getImage().getWidth(), 600);
    }
}
