#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

#include <cstdlib>
#include <sys/stat.h>

// Read by LeakSanitizer in the sanitizer builds. Only third-party code may be listed here.
extern "C" const char* __lsan_default_suppressions()
{
    // The shared core of Debian's LSP plugins allocates in its static initialisers for good.
    return "leak:lsp-plugins-vst2-\n";
}

#if JUCE_LINUX
namespace
{
// JUCE only looks up the window-manager atoms, never creates them, and a window of its own then
// fails with BadAtom on a bare X server such as the tests run under. A window manager would have
// made them; this connection does, and stays open for the whole run, as a window manager's would.
::Display* windowManagerStandIn = nullptr;

void provideWindowManagerAtoms()
{
    windowManagerStandIn = XOpenDisplay (nullptr);

    if (windowManagerStandIn == nullptr)
        return;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                        "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                        "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_MOVERESIZE",
                        "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                        "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE" })
        XInternAtom (windowManagerStandIn, name, False);

    XSync (windowManagerStandIn, False);
}
} // namespace
#endif

int main (int argc, char** argv)
{
    // The tests never touch the real user folders: JUCE resolves "~" and the application-data
    // folder through HOME, so every run gets a fresh one. It is open to all users so that tests
    // can read files as an unprivileged user (see ScopedUnprivilegedUser).
    char home[] = "/tmp/zq-tests-XXXXXX";

    if (mkdtemp (home) == nullptr || chmod (home, 0755) != 0)
        return 2;

    setenv ("HOME", home, 1);
    unsetenv ("VST_PATH");

    ::testing::InitGoogleTest (&argc, argv);
   #if JUCE_LINUX
    provideWindowManagerAtoms();
   #endif

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
