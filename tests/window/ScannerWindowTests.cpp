// The program's windows as an X window manager sees them: the smallest size it may give their
// content, and the program's icon, also once JUCE has made the window anew.

#include "MessageLoop.h"
#include "ScannerWindow.h"
#include "XEventSweep.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>

namespace
{
// A connection of the test's own, as a window manager has, to read what the program told the server.
class XReader final
{
public:
    XReader() : display (XOpenDisplay (nullptr)) {}
    ~XReader()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    // The smallest size the window's hints allow, when they say one.
    std::optional<juce::Point<int>> minimumSize (juce::Component& window) const
    {
        XSizeHints hints {};
        long supplied = 0;

        if (XGetWMNormalHints (display, windowOf (window), &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0)
            return std::nullopt;

        return juce::Point<int> (hints.min_width, hints.min_height);
    }

    // The width and height of the window's first icon, when it has one.
    std::optional<juce::Point<int>> iconSize (juce::Component& window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        const auto found = XGetWindowProperty (display, windowOf (window), XInternAtom (display, "_NET_WM_ICON", False), 0, 2, False,
                                               XA_CARDINAL, &type, &format, &items, &remaining, &data);
        std::optional<juce::Point<int>> size;

        if (found == Success && data != nullptr && format == 32 && items == 2)
        {
            const auto* words = reinterpret_cast<const long*> (data);
            size = juce::Point<int> ((int) words[0], (int) words[1]);
        }

        if (data != nullptr)
            XFree (data);

        return size;
    }

    // Moves the window as a window manager does when it places or frames one.
    void move (juce::Component& window, int x, int y) const
    {
        XMoveWindow (display, windowOf (window), x, y);
        XSync (display, False);
    }

private:
    static ::Window windowOf (juce::Component& window)
    {
        return (::Window) window.getPeer()->getNativeHandle();
    }

    ::Display* display;
};

std::unique_ptr<ScannerWindow> windowOnDesktop()
{
    auto content = std::make_unique<juce::Component>();
    content->setSize (800, 500);
    auto window = std::make_unique<ScannerWindow> ("Test", juce::DocumentWindow::closeButton, std::move (content), juce::Point<int> (510, 450));
    window->setTopLeftPosition (50, 50);
    window->addToDesktop();
    window->setVisible (true);
    return window;
}
} // namespace

// JUCE writes the limits into the window's hints whenever the X server reports the window moved or
// resized, as it does once a window manager has placed or framed it. The report may already sit in
// Xlib's queue, read there while JUCE waited for an answer; the program's sweep hands it on.
TEST (ScannerWindow, TheWindowManagerLearnsTheSmallestSizeOfTheContent)
{
    const XReader x;
    ASSERT_TRUE (x.isOpen());
    const auto window = windowOnDesktop();
    const XEventSweep sweep;

    x.move (*window, 70, 70);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return x.minimumSize (*window) == juce::Point<int> (510, 450); }, 10000))
        << (x.minimumSize (*window) ? x.minimumSize (*window)->toString() : juce::String ("no minimum"));

    // What JUCE itself makes of the limits.
    window->setBoundsConstrained ({ 60, 60, 200, 150 });
    EXPECT_EQ (window->getContentComponent()->getBounds(), juce::Rectangle<int> (0, 0, 510, 450));
}

TEST (ScannerWindow, ShowsTheProgramsIconAlsoOnAWindowJuceMadeAnew)
{
    const XReader x;
    ASSERT_TRUE (x.isOpen());
    const auto window = windowOnDesktop();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return x.iconSize (*window) == juce::Point<int> (127, 125); }, 10000));

    // A change of the drop shadow makes JUCE put the window on the desktop again, in a new X window.
    const auto* first = window->getPeer()->getNativeHandle();
    window->setDropShadowEnabled (false);
    ASSERT_NE (window->getPeer()->getNativeHandle(), first);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return x.iconSize (*window) == juce::Point<int> (127, 125); }, 10000));
}
