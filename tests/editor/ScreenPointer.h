#pragma once

/** The X display's pointer, moved and clicked through the XTest extension as a user
    moves and clicks it: the events reach whichever window lies under it, a plug-in's
    own window embedded in a host's included. For tests of editors shown on screen. */
class ScreenPointer
{
public:
    /** Opens a connection of its own to the display named by DISPLAY. */
    ScreenPointer();
    ~ScreenPointer();

    /** False without a display or without XTest on it. */
    bool isAvailable() const noexcept { return display != nullptr; }

    /** Moves to a point of the screen, in pixels. */
    void moveTo (int x, int y);
    void pressLeftButton();
    void releaseLeftButton();

    /** The right button, which opens context menus. */
    void pressRightButton();
    void releaseRightButton();

    /** One notch of the wheel, up (away from the user) or down. */
    void turnWheel (bool up);

private:
    void button (unsigned int which, bool down);
    void flush();

    void* display = nullptr;

    ScreenPointer (const ScreenPointer&) = delete;
    ScreenPointer& operator= (const ScreenPointer&) = delete;
};
