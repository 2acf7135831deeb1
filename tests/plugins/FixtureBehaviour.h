#pragma once

// What a test plugin does when the host calls its entry point. Each fixture is one build of
// Vst2Fixture.cpp or Vst3Fixture.cpp with ZQ_FIXTURE_BEHAVIOUR set to one of the names below;
// CMake also passes ZQ_FIXTURE_NAME, ZQ_FIXTURE_VENDOR and ZQ_FIXTURE_VERSION, so that what the
// binary reports and what its bundle's moduleinfo.json says come from one place.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#define ZQ_FIXTURE_describe 1
#define ZQ_FIXTURE_slow 2
#define ZQ_FIXTURE_hang 3
#define ZQ_FIXTURE_crash 4
#define ZQ_FIXTURE_throw 5
#define ZQ_FIXTURE_noEntry 6
#define ZQ_FIXTURE_shell 7
#define ZQ_FIXTURE_lateCrash 8
#define ZQ_FIXTURE_lateAbort 9
#define ZQ_FIXTURE_chatty 10
#define ZQ_FIXTURE_latin1Vendor 11
#define ZQ_FIXTURE_cutName 12
#define ZQ_FIXTURE_wait 13

#define ZQ_FIXTURE_PASTE_TOKENS(a, b) a##b
#define ZQ_FIXTURE_PASTE(a, b) ZQ_FIXTURE_PASTE_TOKENS (a, b)
#define ZQ_FIXTURE_SELECTED ZQ_FIXTURE_PASTE (ZQ_FIXTURE_, ZQ_FIXTURE_BEHAVIOUR)
#define ZQ_FIXTURE_IS(name) (ZQ_FIXTURE_SELECTED == ZQ_FIXTURE_##name)

#if ! defined (ZQ_FIXTURE_BEHAVIOUR) || ! defined (ZQ_FIXTURE_NAME) || ! defined (ZQ_FIXTURE_VENDOR) || ! defined (ZQ_FIXTURE_VERSION)
    #error "A fixture needs ZQ_FIXTURE_BEHAVIOUR, ZQ_FIXTURE_NAME, ZQ_FIXTURE_VENDOR and ZQ_FIXTURE_VERSION"
#elif ! (ZQ_FIXTURE_SELECTED > 0)
    #error "ZQ_FIXTURE_BEHAVIOUR names no known behaviour"
#endif

// The libraries are built with hidden visibility: only what a host looks up is exported.
#define ZQ_FIXTURE_EXPORT __attribute__ ((visibility ("default")))

namespace zq::fixture
{
inline constexpr const char* name = ZQ_FIXTURE_NAME;
inline constexpr const char* vendor = ZQ_FIXTURE_VENDOR;
inline constexpr const char* version = ZQ_FIXTURE_VERSION;

// What the plugin says its maker is: some makers' names reach hosts in Latin-1, not UTF-8.
#if ZQ_FIXTURE_IS (latin1Vendor)
inline constexpr const char* reportedVendor = "Soci\xe9t\xe9 Sonore";
#else
inline constexpr const char* reportedVendor = vendor;
#endif

// The lateCrash fixture's entry point gives the host nothing, so the host unloads it at once.
inline constexpr bool givesPlugin = ! ZQ_FIXTURE_IS (lateCrash);

// Part `index` of a dotted version such as "1.2.3"; VST2 reports its version as a number.
constexpr int versionPart (const char* text, int index)
{
    int value = 0;

    for (; *text != 0; ++text)
    {
        if (*text == '.')
        {
            if (index-- == 0)
                return value;

            value = 0;
        }
        else
        {
            value = value * 10 + (*text - '0');
        }
    }

    return index == 0 ? value : 0;
}

// The path of this very library, or an empty string.
inline std::string ownPath()
{
    Dl_info info {};

    // Any address inside this library tells dladdr which file it came from.
    if (dladdr (reinterpret_cast<const void*> (&ownPath), &info) == 0 || info.dli_fname == nullptr)
        return {};

    return info.dli_fname;
}

// A hang must end when a test says so, or the test could never unload the library it hangs in.
// The signal is a file named after this very library: "<path of this .so>.release".
inline void waitForRelease()
{
    const auto path = ownPath();

    if (path.empty())
    {
        for (;;)
            std::this_thread::sleep_for (std::chrono::seconds (1));
    }

    const auto releaseFile = path + ".release";

    while (access (releaseFile.c_str(), F_OK) != 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
}

// The sanitizers would report the store before it happens (or trap on it): it has to reach the
// kernel as a genuine SIGSEGV, like a broken plugin's would. The pointer itself is volatile so
// that the compiler cannot prove it null and turn the store into a trap instruction.
__attribute__ ((no_sanitize ("address", "thread", "undefined"))) inline void crash()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// A thread that outlives the load and crashes 500 ms later, while the host loads another plugin.
// lateCrash's library is unloaded by then, so the thread returns into code that is gone; lateAbort
// keeps its library loaded and aborts from its own code.
inline void leaveThreadThatCrashes()
{
    if (ZQ_FIXTURE_IS (lateAbort))
        dlopen (ownPath().c_str(), RTLD_NOW | RTLD_NODELETE);

    // The entry point returns only once the thread runs this library's code.
    static std::atomic<bool> started { false };

    std::thread ([]
    {
        started = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (500));

        if (ZQ_FIXTURE_IS (lateAbort))
            std::abort();

        crash();
    }).detach();

    while (! started)
        std::this_thread::yield();
}

// Far more than a pipe holds, on both of the process's outputs.
inline void chatter()
{
    const std::string line (1023, '#');

    for (int i = 0; i < 1024; ++i)
        for (const int output : { STDOUT_FILENO, STDERR_FILENO })
            if (write (output, (line + "\n").data(), line.size() + 1) < 0)
                return;
}

// Called first thing in the entry point, before the plugin builds anything.
inline void misbehaveOnEntry()
{
   #if ZQ_FIXTURE_IS (slow)
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
   #elif ZQ_FIXTURE_IS (wait)
    // As a plugin waiting on its disk or its licence server does.
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
   #elif ZQ_FIXTURE_IS (hang)
    waitForRelease();
   #elif ZQ_FIXTURE_IS (crash)
    crash();
   #elif ZQ_FIXTURE_IS (throw)
    throw std::runtime_error (std::string (name) + " throws from its entry point");
   #elif ZQ_FIXTURE_IS (lateCrash) || ZQ_FIXTURE_IS (lateAbort)
    leaveThreadThatCrashes();
   #elif ZQ_FIXTURE_IS (chatty)
    chatter();
   #endif
}
} // namespace zq::fixture
