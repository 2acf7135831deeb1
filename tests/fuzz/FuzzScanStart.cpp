// libFuzzer target: a scan start reads one of the host data folder's three files, made by the
// fuzzer. Built once per file, ZQ_FUZZ_FILE naming it; scripts/faults.sh runs the three.

#include "PluginScanner.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A home of its own, so that the user's real files are never touched.
    char home[] = "/tmp/zq-fuzz-XXXXXX";

    if (mkdtemp (home) == nullptr || setenv ("HOME", home, 1) != 0)
        std::abort();

    // Never shut down: libFuzzer ends the process from exit handlers, in which JUCE's own
    // statics may already be gone.
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto folder = HostDataFolder::getZQHostDirectory();
    folder.deleteRecursively();
    folder.createDirectory();
    // No bytes means no file, which is one of the cases too.
    folder.getChildFile (HostDataFolder::ZQ_FUZZ_FILE).replaceWithData (data, size);

    // Reads all three files, turns a marker into an exclusion, cleans the exclude list and
    // removes excluded plugins from the cache; with no folders to scan, nothing is loaded.
    PluginScanner scanner;
    scanner.startScan ({});
    return 0;
}
