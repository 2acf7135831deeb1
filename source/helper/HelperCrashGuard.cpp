#include "HelperCrashGuard.h"
#include "HelperProtocol.h"
#include "MemoryProbe.h"
#include "PluginLibraryRecord.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

namespace
{
int reportSocket = -1;
// Held while a frame goes out, so that a crash frame never lands inside another frame.
std::atomic_flag sending = ATOMIC_FLAG_INIT;
// The working folder the helper was given, open so that the handler can return to it.
int workingFolder = -1;

// From here to install(), what the signal handler calls: nothing that allocates, locks or may fault.

// The innermost return address into a plugin's code on the crashing thread's stack: a plugin's
// thread that crashed inside the C library, say, has the plugin's code just above. Only the top
// of the stack is searched, page by page while pages are readable.
// Reads another frame's words, which a sanitizer would take for this function's own overflow.
__attribute__ ((no_sanitize ("address", "thread")))
const std::string* findPluginOnStack (std::uintptr_t stackPointer)
{
    constexpr std::uintptr_t page = 4096;
    constexpr std::uintptr_t searched = 32 * 1024;
    const auto end = stackPointer + searched;

    const auto start = stackPointer & ~(std::uintptr_t) (sizeof (void*) - 1);

    for (auto address = start; address < end; address += sizeof (void*))
    {
        // A page is readable as a whole once one of its words is.
        if ((address == start || address % page == 0) && ! MemoryProbe::isReadable (address, sizeof (void*)))
            return nullptr;

        if (const auto* plugin = PluginLibraryRecord::pluginAt (*reinterpret_cast<const std::uintptr_t*> (address)))
            return plugin;
    }

    return nullptr;
}

void instructionAndStack (void* context, std::uintptr_t& instruction, std::uintptr_t& stack)
{
    const auto* machine = static_cast<const ucontext_t*> (context);
    instruction = stack = 0;

   #if defined (__linux__) && defined (__x86_64__)
    instruction = (std::uintptr_t) machine->uc_mcontext.gregs[REG_RIP];
    stack = (std::uintptr_t) machine->uc_mcontext.gregs[REG_RSP];
   #elif defined (__linux__) && defined (__aarch64__)
    instruction = (std::uintptr_t) machine->uc_mcontext.pc;
    stack = (std::uintptr_t) machine->uc_mcontext.sp;
   #else
    juce::ignoreUnused (machine);
   #endif
}

void sendAll (const char* bytes, size_t size)
{
   #ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;
   #else
    constexpr int flags = 0;
   #endif

    while (size > 0)
    {
        const auto sent = ::send (reportSocket, bytes, size, flags);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent <= 0)
            return;

        bytes += sent;
        size -= (size_t) sent;
    }
}

extern "C" void onFatalSignal (int signalNumber, siginfo_t* info, void* context)
{
    const auto savedErrno = errno;
    const std::string* culprit = nullptr;

    if (PluginLibraryRecord::isLoadingThread())
    {
        culprit = PluginLibraryRecord::loadingPlugin();
    }
    else
    {
        std::uintptr_t instruction = 0, stack = 0;
        instructionAndStack (context, instruction, stack);
        culprit = PluginLibraryRecord::pluginAt (instruction);

        // A thread that outlived its library's unloading faults on the library's code or data,
        // also from the C++ runtime's code that started it.
        if (culprit == nullptr && (signalNumber == SIGSEGV || signalNumber == SIGBUS) && info != nullptr)
            culprit = PluginLibraryRecord::pluginAt (reinterpret_cast<std::uintptr_t> (info->si_addr));

        if (culprit == nullptr && stack != 0 && MemoryProbe::isOpen())
            culprit = findPluginOnStack (stack);
    }

    // Another thread's frame is let finish first. The loading thread cannot be inside one of its
    // own, bar a broken heap: it does not wait for itself. Never released: the process ends below.
    const bool mayWait = ! PluginLibraryRecord::isLoadingThread();
    bool mayWrite = ! sending.test_and_set();

    while (! mayWrite && mayWait)
    {
        std::this_thread::yield();
        mayWrite = ! sending.test_and_set();
    }

    if (mayWrite)
    {
        static char frame[16384];

        if (const auto size = HelperProtocol::writeCrashFrame (frame, sizeof (frame), signalNumber,
                                                               culprit != nullptr ? culprit->c_str() : ""))
            sendAll (frame, size);
    }

    // A core file, when core dumps are on, lands in the helper's own folder, not in the folder of
    // the plugin that was loading, which the format made the working folder meanwhile.
    if (workingFolder >= 0)
    {
        // Should that fail, the core file lands where it would have without this handler.
        [[maybe_unused]] const auto entered = ::fchdir (workingFolder);
    }

    // The signal ends the process as it would have without this handler, once the handler returns.
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
    errno = savedErrno;
}
} // namespace

//==============================================================================
namespace HelperCrashGuard
{
void install (int socket)
{
    reportSocket = socket;
    workingFolder = ::open (".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    MemoryProbe::open();

    // The loading thread's handler has a stack of its own, for a plugin that overflows it.
    static char alternateStack[64 * 1024];
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof (alternateStack);
    ::sigaltstack (&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);

    for (const int signalNumber : HelperProtocol::faultSignals)
        ::sigaction (signalNumber, &action, nullptr);

    PluginLibraryRecord::setLoadingThread();
}

void beginLoad (const juce::String& identifier, const juce::String& ownPath)
{
    PluginLibraryRecord::beginLoad (identifier, ownPath);
}

void endLoad()
{
    PluginLibraryRecord::endLoad();
}

bool sendFrame (const juce::MemoryBlock& frame)
{
    // Taken only by a crash report, whose process ends in a moment.
    while (sending.test_and_set (std::memory_order_acquire))
        std::this_thread::yield();

    const bool sent = HelperProtocol::writeFrame (reportSocket, frame);
    sending.clear (std::memory_order_release);
    return sent;
}
} // namespace HelperCrashGuard
