#include "HelperCrashGuard.h"
#include "CrashCulprit.h"
#include "DescendantProcesses.h"
#include "HelperProtocol.h"
#include "MappedFiles.h"
#include "MemoryProbe.h"
#include "PluginLibraryRecord.h"
#include "SignalRegisters.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
int reportSocket = -1;
// The helper's own process: a child a plugin forked without exec inherits the handler and the
// socket, and its crash is its own, not the helper's.
pid_t helperProcess = 0;
// Held while a frame goes out, so that a crash frame never lands inside another frame.
std::atomic_flag sending = ATOMIC_FLAG_INIT;
// The working folder the helper was given, open so that the handler can return to it.
int workingFolder = -1;

// From here to install(), what the signal handler calls: nothing that allocates, locks or may fault.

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

    // A forked child dies of its signal as it would have, saying nothing: the helper lives on.
    if (::getpid() != helperProcess)
    {
        ::signal (signalNumber, SIG_DFL);
        ::raise (signalNumber);
        errno = savedErrno;
        return;
    }

    const auto registers = SignalRegisters::of (context);
    CrashCulprit::Fault fault;
    fault.signalNumber = signalNumber;
    fault.onLoadingThread = PluginLibraryRecord::isLoadingThread();
    fault.loading = PluginLibraryRecord::loadingPlugin();
    fault.instruction = registers.instruction;
    fault.stack = registers.stack;
    fault.address = info != nullptr ? reinterpret_cast<std::uintptr_t> (info->si_addr) : 0;
    const auto* culprit = CrashCulprit::find (fault, PluginLibraryRecord::ranges());

    // Another thread's frame is let finish first. The loading thread cannot be inside one of its
    // own, bar a broken heap: it does not wait for itself. Never released: the process ends below.
    const bool mayWait = ! fault.onLoadingThread;
    bool mayWrite = ! sending.test_and_set();

    while (! mayWrite && mayWait)
    {
        std::this_thread::yield();
        mayWrite = ! sending.test_and_set();
    }

    if (mayWrite)
    {
        // Only the one thread that may write gets here.
        static char codeFile[4096];
        static char frame[16384];
        MappedFiles::describeAddress (fault.instruction, codeFile, sizeof (codeFile));

        // The pages kept where a plugin's library was unloaded hold no file, but its code was there.
        if (std::strcmp (codeFile, HelperProtocol::codeInNoFile) == 0 && PluginLibraryRecord::ranges().pluginAt (fault.instruction) != nullptr)
            std::strcpy (codeFile, HelperProtocol::codeUnloaded);

        if (const auto size = HelperProtocol::writeCrashFrame (frame, sizeof (frame), signalNumber,
                                                               culprit != nullptr ? culprit->c_str() : "", codeFile))
            sendAll (frame, size);
    }

    // Nothing a plugin started outlives the helper, whatever group or session it moved to.
    DescendantProcesses::killAll (helperProcess);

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
    helperProcess = ::getpid();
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
