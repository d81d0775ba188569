#pragma once

/** Prepares Xlib the way Linux hosts do before they show a plug-in's editor: made
    thread-safe first thing (the framework calls XInitThreads only in a standalone
    application), and with X errors ignored (with no window manager running, the
    framework sets a window property with atom 0, which Xlib's default handler answers
    by ending the process). Call at the start of main, before any other X call. Does
    nothing without a display. */
void prepareXlibAsHostsDo();
