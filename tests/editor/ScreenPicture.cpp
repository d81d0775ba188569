/*
 * Copies a part of the X screen into an image: it opens a connection, grabs the pixels from the
 * root window and converts them one by one. Nothing is kept between calls, and an empty area or a
 * failed grab also gives a null image.
 */
#include "ScreenPicture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

juce::Image captureScreen (juce::Rectangle<int> area)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    const auto screen = DefaultScreen (display);
    const juce::Rectangle<int> screenArea (DisplayWidth (display, screen), DisplayHeight (display, screen));
    juce::Image picture;

    // Checked first because XGetImage on an area that leaves the screen raises an X error, which
    // by default ends the program.
    if (! area.isEmpty() && screenArea.contains (area))
    {
        if (auto* grabbed = XGetImage (display, RootWindow (display, screen), area.getX(), area.getY(),
                                       (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap))
        {
            // A 24-bit TrueColor screen, as the test command's Xvfb has: the masks say where each colour lies.
            const auto channel = [] (unsigned long pixel, unsigned long mask)
            {
                // With the mask 0xff0000, the loop shifts 16 times and leaves 0xff, so the pixel
                // 0x336699 gives 0x33.
                int shift = 0;

                while (mask != 0 && (mask & 1) == 0)
                {
                    mask >>= 1;
                    ++shift;
                }

                return (juce::uint8) ((pixel >> shift) & mask);
            };

            picture = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    const auto pixel = XGetPixel (grabbed, x, y);
                    picture.setPixelAt (x, y, juce::Colour (channel (pixel, grabbed->red_mask), channel (pixel, grabbed->green_mask),
                                                            channel (pixel, grabbed->blue_mask)));
                }

            XDestroyImage (grabbed);
        }
    }

    XCloseDisplay (display);
    return picture;
}
