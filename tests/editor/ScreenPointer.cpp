/*
 * Feeds pointer moves and button clicks to the X server over one connection, held for as long as
 * the object lives. The constructor keeps that connection only if the server has XTest; otherwise
 * display stays null and moves and clicks do nothing. Each event sent is followed by flush().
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

    XTestFakeMotionEvent (asDisplay (display), DefaultScreen (asDisplay (display)), x, y, CurrentTime);
    flush();
}

void ScreenPointer::pressLeftButton()     { button (Button1, true); }
void ScreenPointer::releaseLeftButton()   { button (Button1, false); }
void ScreenPointer::pressRightButton()    { button (Button3, true); }
void ScreenPointer::releaseRightButton()  { button (Button3, false); }

void ScreenPointer::turnWheel (bool up)
{
    // X reports a wheel's notches as clicks of buttons 4 (up) and 5 (down).
    button (up ? Button4 : Button5, true);
    button (up ? Button4 : Button5, false);
}

void ScreenPointer::button (unsigned int which, bool down)
{
    if (display == nullptr)
        return;

    XTestFakeButtonEvent (asDisplay (display), which, down ? True : False, CurrentTime);
    flush();
}

void ScreenPointer::flush()
{
    // XSync waits until the server has handled the requests, where XFlush would only send them.
    // False keeps events already queued on this connection.
    XSync (asDisplay (display), False);
}
