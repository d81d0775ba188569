/*
 * Drives the real X11 pointer through the XTest extension: each move or button call queues one
 * fake event, then flush() waits for the server to process it.
 */
#include "ScreenPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{
    Display* asDisplay (void* display) { return static_cast<Display*> (display); }
}

ScreenPointer::ScreenPointer()
{
    auto* opened = XOpenDisplay (nullptr);

    if (opened == nullptr)
        return;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;

    if (! XTestQueryExtension (opened, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay (opened);
        return;
    }

    // Set only once both the server and XTest have answered; the move and button methods do
    // nothing while it is null.
    display = opened;
}

ScreenPointer::~ScreenPointer()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

void ScreenPointer::moveTo (int x, int y)
{
    if (display == nullptr)
        return;

    // Coordinates are absolute on the default screen; CurrentTime means no delay.
    XTestFakeMotionEvent (asDisplay (display), DefaultScreen (asDisplay (display)), x, y, CurrentTime);
    flush();
}

void ScreenPointer::pressLeftButton()
{
    if (display == nullptr)
        return;

    XTestFakeButtonEvent (asDisplay (display), Button1, True, CurrentTime);
    flush();
}

void ScreenPointer::releaseLeftButton()
{
    if (display == nullptr)
        return;

    XTestFakeButtonEvent (asDisplay (display), Button1, False, CurrentTime);
    flush();
}

// Callers check display for null first. False keeps events already queued.
void ScreenPointer::flush()
{
    XSync (asDisplay (display), False);
}
