/* Asks an X11 window to close the way a window manager does: a WM_DELETE_WINDOW client message.
   Usage: close_window <window id>
          close_window --hold
   A program only asks for WM_DELETE_WINDOW if the atom exists when it starts, which a running
   window manager ensures. A bare X server forgets its atoms whenever its last client leaves, so
   --hold creates them and then stays connected, as a window manager would, until it is killed. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s <window id> | --hold\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);

    if (display == NULL)
    {
        fprintf (stderr, "close_window: cannot open the display\n");
        return 1;
    }

    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);

    if (strcmp (argv[1], "--hold") == 0)
    {
        XSync (display, False);
        pause();
        return 0;
    }

    XEvent event = { 0 };
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) strtoul (argv[1], NULL, 0);
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) deleteWindow;
    event.xclient.data.l[1] = CurrentTime;

    const Status sent = XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay (display);
    return sent != 0 ? 0 : 1;
}
