// Kept apart from every JUCE header: X11's own names (Time, Font, ...) clash with JUCE's.
#include <X11/Xlib.h>

namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// A bare X server has no window manager, so some of the window-manager atoms that JUCE asks for do
// not exist, and Xlib's default error handler would end the process. Hosts install their own
// handler; the test program does the same.
void installIgnoringXErrorHandler()
{
    XSetErrorHandler (ignoreXError);
}
