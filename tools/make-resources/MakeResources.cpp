// Draws the editor's two pictures and the application icon and writes them into the
// resources directory:
//  - bg.jpg: 1536 x 1024 progressive JPEG, a very dark slate-stone texture, almost black
//    with a faint blue-green cast and darker towards the edges;
//  - keyboard-icon.png: 128 x 128, a keyboard symbol in the alpha channel (white pixels);
//  - linux/icons/hicolor/SIZExSIZE/apps/gloam2.png at 48, 128 and 256 pixels: the app's
//    icon for the desktop menu, a fan of detuned saw waves in the editor's accent colour
//    on a dark rounded square. The tree mirrors where the package installs them.
//
// Everything is computed from integer hashes, so the output is the same on every run
// and every machine with the same libjpeg and zlib.
//
// Usage: gloam2-make-resources RESOURCES_DIRECTORY

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include <jpeglib.h>

namespace
{
    constexpr int backgroundWidth = 1536, backgroundHeight = 1024;
    constexpr int iconSize = 128;

    /** A well-mixed 32-bit hash of a lattice point and a layer number. */
    juce::uint32 hash (juce::int32 x, juce::int32 y, juce::uint32 layer)
    {
        auto h = (juce::uint32) x * 0x8da6b343u ^ (juce::uint32) y * 0xd8163841u ^ layer * 0xcb1ab31fu;
        h ^= h >> 16;
        h *= 0x7feb352du;
        h ^= h >> 15;
        h *= 0x846ca68bu;
        h ^= h >> 16;
        return h;
    }

    double latticeValue (juce::int32 x, juce::int32 y, juce::uint32 layer)
    {
        return (double) hash (x, y, layer) / 4294967295.0;
    }

    /** Smoothly interpolated value noise in 0..1. */
    double valueNoise (double x, double y, juce::uint32 layer)
    {
        const auto x0 = std::floor (x), y0 = std::floor (y);
        const auto fx = x - x0, fy = y - y0;
        const auto sx = fx * fx * (3.0 - 2.0 * fx), sy = fy * fy * (3.0 - 2.0 * fy);
        const auto ix = (juce::int32) x0, iy = (juce::int32) y0;

        const auto top = juce::jmap (sx, latticeValue (ix, iy, layer), latticeValue (ix + 1, iy, layer));
        const auto bottom = juce::jmap (sx, latticeValue (ix, iy + 1, layer), latticeValue (ix + 1, iy + 1, layer));
        return juce::jmap (sy, top, bottom);
    }

    /** Fractal sum of octaves, roughly in 0..1. */
    double fractalNoise (double x, double y, int octaves, juce::uint32 layer)
    {
        double sum = 0.0, amplitude = 0.5, norm = 0.0;

        for (int octave = 0; octave < octaves; ++octave)
        {
            sum += amplitude * valueNoise (x, y, layer + (juce::uint32) octave);
            norm += amplitude;
            x *= 2.03;
            y *= 2.03;
            amplitude *= 0.5;
        }

        return sum / norm;
    }

    /** Slate: broad cloudy variation, thin layers running almost horizontally (the
        stone's cleavage), a few faint cracks and a fine grain, then a vignette. */
    std::vector<juce::uint8> drawBackground()
    {
        std::vector<juce::uint8> rgb ((size_t) backgroundWidth * backgroundHeight * 3);

        for (int y = 0; y < backgroundHeight; ++y)
        {
            for (int x = 0; x < backgroundWidth; ++x)
            {
                const auto u = x / 256.0, v = y / 256.0;

                const auto clouds = fractalNoise (u, v, 6, 1);
                // Stretched noise gives the stone's thin, nearly horizontal layers.
                const auto warp = fractalNoise (u * 0.7, v * 0.7, 3, 20);
                const auto layers = fractalNoise (u * 0.25 + 0.8 * warp, v * 5.0 + 2.5 * warp, 5, 30);
                const auto speckle = fractalNoise (u * 12.0, v * 12.0, 3, 60);
                const auto crackField = std::abs (fractalNoise (u * 0.9, v * 0.9, 5, 40) - 0.5);
                const auto crack = juce::jlimit (0.0, 1.0, 1.0 - crackField * 150.0);
                const auto grain = latticeValue (x, y, 99) - 0.5;

                auto level = 0.040 + 0.045 * clouds + 0.040 * layers + 0.020 * speckle
                             - 0.012 * crack + 0.014 * grain;

                const auto dx = (x + 0.5) / backgroundWidth - 0.5, dy = (y + 0.5) / backgroundHeight - 0.5;
                const auto distance = std::sqrt (dx * dx * 1.3 + dy * dy * 1.8);
                level *= juce::jlimit (0.25, 1.0, 1.0 - 1.05 * distance * distance);

                // A faint blue-green cast.
                const auto red = level * 0.82, green = level * 1.0, blue = level * 1.06;
                const auto index = ((size_t) y * backgroundWidth + (size_t) x) * 3;
                rgb[index + 0] = (juce::uint8) juce::jlimit (0, 255, (int) std::lround (red * 255.0));
                rgb[index + 1] = (juce::uint8) juce::jlimit (0, 255, (int) std::lround (green * 255.0));
                rgb[index + 2] = (juce::uint8) juce::jlimit (0, 255, (int) std::lround (blue * 255.0));
            }
        }

        return rgb;
    }

    bool writeProgressiveJpeg (const juce::File& file, const std::vector<juce::uint8>& rgb)
    {
        auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");

        if (out == nullptr)
            return false;

        jpeg_compress_struct info {};
        jpeg_error_mgr errors {};
        info.err = jpeg_std_error (&errors);
        jpeg_create_compress (&info);
        jpeg_stdio_dest (&info, out);

        info.image_width = backgroundWidth;
        info.image_height = backgroundHeight;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults (&info);
        jpeg_set_quality (&info, 88, TRUE);
        jpeg_simple_progression (&info);
        info.optimize_coding = TRUE;

        jpeg_start_compress (&info, TRUE);

        while (info.next_scanline < info.image_height)
        {
            auto* row = const_cast<JSAMPLE*> (rgb.data() + (size_t) info.next_scanline * backgroundWidth * 3);
            jpeg_write_scanlines (&info, &row, 1);
        }

        jpeg_finish_compress (&info);
        jpeg_destroy_compress (&info);
        return std::fclose (out) == 0;
    }

    /** A square outline holding three white keys, with two black keys in their upper part. */
    juce::Image drawKeyboardIcon()
    {
        juce::Image icon (juce::Image::ARGB, iconSize, iconSize, true);
        juce::Graphics g (icon);
        g.setColour (juce::Colours::white);

        const juce::Rectangle<float> frame (10.0f, 10.0f, 108.0f, 108.0f);
        const auto stroke = 8.0f;
        g.drawRoundedRectangle (frame.reduced (stroke / 2.0f), 6.0f, stroke);

        const auto inner = frame.reduced (stroke);
        const auto keyWidth = inner.getWidth() / 3.0f;

        for (int i = 1; i < 3; ++i)
            g.fillRect (juce::Rectangle<float> (inner.getX() + keyWidth * (float) i - 2.5f, inner.getY(), 5.0f, inner.getHeight()));

        for (int i = 1; i < 3; ++i)
        {
            const auto centre = inner.getX() + keyWidth * (float) i;
            g.fillRect (juce::Rectangle<float> (centre - keyWidth * 0.32f, inner.getY(), keyWidth * 0.64f, inner.getHeight() * 0.58f));
        }

        return icon;
    }

    /** The application icon at size x size pixels, drawn from the same shapes at any size:
        a dark rounded square and, across it, two periods of five saw waves spread
        slightly in pitch, brightest in the middle, as the unison bank sounds. */
    juce::Image drawAppIcon (int size)
    {
        juce::Image icon (juce::Image::ARGB, size, size, true);
        juce::Graphics g (icon);
        const auto scale = (float) size / 256.0f;
        const juce::Colour accent (0xff60a5ca);

        const auto tile = juce::Rectangle<float> (8.0f, 8.0f, 240.0f, 240.0f) * scale;
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1d252b), tile.getTopLeft(),
                                                 juce::Colour (0xff0b0e10), tile.getBottomRight(), false));
        g.fillRoundedRectangle (tile, 44.0f * scale);
        g.setColour (accent.withAlpha (0.35f));
        g.drawRoundedRectangle (tile.reduced (2.0f * scale), 42.0f * scale, 4.0f * scale);

        const auto left = 40.0f * scale, right = 216.0f * scale;
        const auto top = 84.0f * scale, bottom = 172.0f * scale;

        // Each wave rises from the bottom to the top over a period and drops back; the
        // outer waves are a little sharp or flat, so their teeth drift apart.
        for (const auto wave : { 0, 4, 1, 3, 2 })
        {
            const auto offset = (float) (wave - 2);
            const auto periodWidth = (right - left) / (2.0f + 0.09f * offset);
            const auto lift = offset * 13.0f * scale;
            juce::Path saw;
            saw.startNewSubPath (left, bottom + lift);
            auto x = left + periodWidth;

            for (; x < right; x += periodWidth)
            {
                saw.lineTo (x, top + lift);
                saw.lineTo (x, bottom + lift);
            }

            const auto fraction = (right - (x - periodWidth)) / periodWidth;
            saw.lineTo (right, bottom + lift + (top - bottom) * fraction);

            g.setColour (accent.withAlpha (1.0f - 0.28f * std::abs (offset)));
            g.strokePath (saw, juce::PathStrokeType ((wave == 2 ? 9.0f : 5.0f) * scale, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
        }

        return icon;
    }

    constexpr int appIconSizes[] { 48, 128, 256 };

    bool writePng (const juce::File& file, const juce::Image& image)
    {
        file.deleteFile();
        juce::FileOutputStream stream (file);
        return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: gloam2-make-resources RESOURCES_DIRECTORY\n";
        return 2;
    }

    const juce::File directory (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! directory.isDirectory())
    {
        std::cerr << "not a directory: " << argv[1] << "\n";
        return 1;
    }

    if (! writeProgressiveJpeg (directory.getChildFile ("bg.jpg"), drawBackground()))
    {
        std::cerr << "could not write bg.jpg\n";
        return 1;
    }

    if (! writePng (directory.getChildFile ("keyboard-icon.png"), drawKeyboardIcon()))
    {
        std::cerr << "could not write keyboard-icon.png\n";
        return 1;
    }

    for (const auto size : appIconSizes)
    {
        const auto name = "linux/icons/hicolor/" + juce::String (size) + "x" + juce::String (size) + "/apps/gloam2.png";
        const auto file = directory.getChildFile (name);

        if (! file.getParentDirectory().createDirectory() || ! writePng (file, drawAppIcon (size)))
        {
            std::cerr << "could not write " << name << "\n";
            return 1;
        }
    }

    return 0;
}
