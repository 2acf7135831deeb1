#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

// Read by LeakSanitizer in the sanitizer builds. Only third-party code may be listed here.
extern "C" const char* __lsan_default_suppressions()
{
    // The shared core of Debian's LSP plugins allocates in its static initialisers for good.
    return "leak:lsp-plugins-vst2-\n";
}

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

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
