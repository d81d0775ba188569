/*
 * Sets Xlib's process-wide threading and error handling when DISPLAY is set.
 */
#include "HostWindowSupport.h"

#include <X11/Xlib.h>

#include <cstdlib>

void prepareXlibAsHostsDo()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
