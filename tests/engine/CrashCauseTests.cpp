// A crash in words: the signal, and whose code the crashing instruction lay in, as the helper
// found it; a helper that exited; the system's loader crashing on a broken binary.

#include "CrashCause.h"
#include "HelperProtocol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace
{
using Cause = LoadFailure::Cause;

ScanHelper::Crash crashIn (int signalNumber, const juce::String& codeFile, bool inHelperCode = false)
{
    ScanHelper::Crash crash;
    crash.signal = signalNumber;
    crash.codeFile = codeFile;
    crash.inHelperCode = inHelperCode;
    return crash;
}

// A signal by its name and the system's words for it, which differ between systems.
juce::String named (const char* name, int signalNumber)
{
    return juce::String (name) + ", " + juce::String (::strsignal (signalNumber));
}
} // namespace

// Whose code crashed, in the words a user reads, and the signal and file in the details.
TEST (CrashCause, SaysWhoseCodeCrashed)
{
    const auto segv = named ("SIGSEGV", SIGSEGV);
    const auto abrt = named ("SIGABRT", SIGABRT);
    const auto bus = named ("SIGBUS", SIGBUS);
    const juce::String libc = "/usr/lib/x86_64-linux-gnu/libc.so.6";

    const struct
    {
        const char* name;
        ScanHelper::Crash crash;
        const char* ownPath;
        juce::String summary, signal;
    } cases[] = {
        { "its own file", crashIn (SIGSEGV, "/plugins/Acme.so"), "/plugins/Acme.so", "crashed (" + segv + ") in its own code (Acme.so)", segv },
        { "a file in its bundle", crashIn (SIGSEGV, "/plugins/Acme.vst3/Contents/x86_64-linux/Acme.so"), "/plugins/Acme.vst3",
          "crashed (" + segv + ") in its own code (Acme.so)", segv },
        { "a folder beside its bundle", crashIn (SIGSEGV, "/plugins/Acme.vst3-libs/libdsp.so"), "/plugins/Acme.vst3",
          "crashed (" + segv + ") in libdsp.so, a library it loaded (/plugins/Acme.vst3-libs)", segv },
        { "the system's library", crashIn (SIGSEGV, libc), "/plugins/Acme.so", "crashed (" + segv + ") in the system's library libc.so.6", segv },
        { "a system folder's", crashIn (SIGSEGV, "/usr/lib/libasound.so.2"), "/plugins/Acme.so",
          "crashed (" + segv + ") in the system's library libasound.so.2", segv },
        { "another library", crashIn (SIGSEGV, "/opt/plugins/libfoo.so"), "/plugins/Acme.so",
          "crashed (" + segv + ") in libfoo.so, a library it loaded (/opt/plugins)", segv },
        { "the helper's hosting code", crashIn (SIGSEGV, "/usr/libexec/zq-host-plugin-scanner/ZQHostPluginScannerHelper", true), "/plugins/Acme.so",
          "crashed (" + segv + ") in the scanner's helper, in JUCE's code hosting the plugin", segv },
        { "code no longer loaded", crashIn (SIGSEGV, HelperProtocol::codeUnloaded), "/plugins/Acme.so",
          "crashed (" + segv + ") in code that was no longer loaded (a thread it left running after its library was unloaded?)", segv },
        { "memory of no file", crashIn (SIGSEGV, HelperProtocol::codeInNoFile), "/plugins/Acme.so",
          "crashed (" + segv + ") in memory that holds no library's code (code made as it ran, or a jump to nowhere)", segv },
        { "nowhere said", crashIn (SIGSEGV, {}), "/plugins/Acme.so", "crashed (" + segv + ")", segv },
        // abort() raises its signal in the C library, whoever called it.
        { "an abort", crashIn (SIGABRT, libc), "/plugins/Acme.so",
          "aborted (" + abrt + "): it called abort(), or a check in its code or in a library's failed", abrt },
        { "an abort nowhere said", crashIn (SIGABRT, {}), "/plugins/Acme.so",
          "aborted (" + abrt + "): it called abort(), or a check in its code or in a library's failed", abrt },
        { "an abort signal raised in its own code", crashIn (SIGABRT, "/plugins/Acme.so"), "/plugins/Acme.so",
          "crashed (" + abrt + ") in its own code (Acme.so)", abrt },
        { "a bus error", crashIn (SIGBUS, "/opt/plugins/libfoo.so"), "/plugins/Acme.so",
          "crashed (" + bus + ") in libfoo.so, a library it loaded (/opt/plugins)", bus },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto failure = CrashCause::describe (c.crash, c.ownPath);
        EXPECT_EQ (failure.cause, Cause::crashed);
        EXPECT_EQ (failure.summary, c.summary);
        EXPECT_EQ (failure.details, "Signal: " + c.signal + " (" + juce::String (c.crash.signal) + ")"
                                        + (c.crash.codeFile.isNotEmpty() ? "\nThe crashing instruction lay in: " + c.crash.codeFile : juce::String()));
    }
}

// A helper that ended by calling exit() did not crash.
TEST (CrashCause, AHelperThatExitedSaysItsStatus)
{
    ScanHelper::Crash crash;
    crash.exitStatus = 3;
    crash.codeFile = "/plugins/Acme.so";

    const auto failure = CrashCause::describe (crash, "/plugins/Acme.so");
    EXPECT_EQ (failure.cause, Cause::exited);
    EXPECT_EQ (failure.summary, "ended its helper by calling exit() (status 3)");
}

// The system's loader crashing as it maps a broken binary is the binary's fault, and says what is
// wrong with it; with the binary whole or not there, it is the loader's crash like any other.
TEST (CrashCause, TheLoaderCrashingOnABrokenBinarySaysWhatIsWrongWithIt)
{
    const juce::String loader = "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2";
    const auto bus = named ("SIGBUS", SIGBUS);

    juce::TemporaryFile empty (".so");
    ASSERT_TRUE (empty.getFile().create().wasOk());

    auto failure = CrashCause::describe (crashIn (SIGBUS, loader), empty.getFile().getFullPathName());
    EXPECT_EQ (failure.cause, Cause::notALibrary);
    EXPECT_EQ (failure.summary, "is an empty file, not a plugin library, and the system's loader crashed (" + bus + ") reading it");
    EXPECT_TRUE (failure.details.contains (bus)) << failure.details;
    EXPECT_TRUE (failure.details.contains (loader)) << failure.details;

    juce::TemporaryFile gone (".so");
    failure = CrashCause::describe (crashIn (SIGBUS, loader), gone.getFile().getFullPathName());
    EXPECT_EQ (failure.cause, Cause::crashed);
    EXPECT_EQ (failure.summary, "crashed (" + bus + ") in the system's library ld-linux-x86-64.so.2");
}
