#include "HelperCrashGuard.h"
#include "HelperProtocol.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#if defined (__linux__)
 #include <dlfcn.h>
 #include <link.h>
#endif

namespace
{
// What the signal handler reads is only ever appended to, and published with a release store
// after it is written, so the handler needs no lock.
struct Range
{
    std::uintptr_t start = 0, end = 0;
    const std::string* plugin = nullptr;
};

// A plugin's own libraries take a few ranges each, so this serves tens of thousands of loads; what
// does not fit goes unrecorded, and names no culprit.
constexpr size_t maxRanges = 1 << 17;
Range ranges[maxRanges];
std::atomic<size_t> rangeCount { 0 };

// One identifier per load, never freed: a range may name it long after.
std::deque<std::string> loadedPlugins;
std::atomic<const std::string*> loading { nullptr };

pthread_t mainThread {};
std::atomic<bool> installed { false };
int reportSocket = -1;
// Held while a frame goes out, so that a crash frame never lands inside another frame.
std::atomic_flag sending = ATOMIC_FLAG_INIT;
// Memory is read through this pipe where it may be unreadable: write() then fails with EFAULT
// where a plain read would fault.
int probe[2] = { -1, -1 };
// The working folder the helper was given, open so that the handler can return to it.
int workingFolder = -1;

bool isMainThread()
{
    return installed.load() && pthread_equal (pthread_self(), mainThread) != 0;
}

#if defined (__linux__)
using Library = std::pair<std::string, std::uintptr_t>; // name and base address

// Main thread only: the libraries on record, and those put on the current load's record.
std::set<Library> recordedLibraries;
std::set<Library> recordedThisLoad;

struct LoadedLibrary
{
    Library library;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments; // code and data
};

std::vector<LoadedLibrary> listLibraries()
{
    std::vector<LoadedLibrary> found;

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
    {
        LoadedLibrary library { { info->dlpi_name != nullptr ? info->dlpi_name : "", info->dlpi_addr }, {} };

        for (int i = 0; i < info->dlpi_phnum; ++i)
        {
            const auto& segment = info->dlpi_phdr[i];

            if (segment.p_type == PT_LOAD)
                library.segments.emplace_back (info->dlpi_addr + segment.p_vaddr, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
        }

        static_cast<std::vector<LoadedLibrary>*> (data)->push_back (std::move (library));
        return 0;
    }, &found);

    return found;
}

// The plugin's own libraries: its file, or the files inside its bundle. The system's libraries it
// brings along (a graphics or FFT library, say) are shared with other plugins, and a crash in
// them is not the first plugin's that loaded them: the stack search finds whose code called them.
bool isPluginsOwn (const std::string& library, const std::string& plugin)
{
    return library == plugin || (library.size() > plugin.size() && library.compare (0, plugin.size(), plugin) == 0
                                 && library[plugin.size()] == '/');
}

// Puts the plugin's own libraries that are loaded now on the loading plugin's record.
void recordNewLibraries()
{
    const auto* plugin = loading.load();

    if (plugin == nullptr)
        return;

    for (const auto& library : listLibraries())
    {
        if (! isPluginsOwn (library.library.first, *plugin) || ! recordedThisLoad.insert (library.library).second)
            continue;

        recordedLibraries.insert (library.library);

        for (const auto& [start, end] : library.segments)
        {
            const auto index = rangeCount.load (std::memory_order_relaxed);

            if (index == maxRanges)
                return;

            ranges[index] = { start, end, plugin };
            rangeCount.store (index + 1, std::memory_order_release);
        }
    }
}
#endif

//==============================================================================
// From here on, what the signal handler calls: nothing that allocates, locks or may fault.

// Newest first: when a library took the place of an unloaded one, the address is the new one's.
const std::string* findPlugin (std::uintptr_t address)
{
    for (auto i = rangeCount.load (std::memory_order_acquire); i-- > 0;)
        if (address >= ranges[i].start && address < ranges[i].end)
            return ranges[i].plugin;

    return nullptr;
}

// The system call itself: a sanitizer's write() would check the bytes as this program's own.
bool isReadable (std::uintptr_t address, size_t size)
{
    if (::syscall (SYS_write, probe[1], address, size) != (long) size)
        return false;

    char drained[64];
    ::syscall (SYS_read, probe[0], drained, size);
    return true;
}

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
        if ((address == start || address % page == 0) && ! isReadable (address, sizeof (void*)))
            return nullptr;

        if (const auto* plugin = findPlugin (*reinterpret_cast<const std::uintptr_t*> (address)))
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

    if (isMainThread())
    {
        culprit = loading.load();
    }
    else
    {
        std::uintptr_t instruction = 0, stack = 0;
        instructionAndStack (context, instruction, stack);
        culprit = findPlugin (instruction);

        // A thread that outlived its library's unloading faults on the library's code or data,
        // also from the C++ runtime's code that started it.
        if (culprit == nullptr && (signalNumber == SIGSEGV || signalNumber == SIGBUS) && info != nullptr)
            culprit = findPlugin (reinterpret_cast<std::uintptr_t> (info->si_addr));

        if (culprit == nullptr && stack != 0 && probe[1] >= 0)
            culprit = findPluginOnStack (stack);
    }

    // Another thread's frame is let finish first. The loading thread cannot be inside one of its
    // own, bar a broken heap: it does not wait for itself. Never released: the process ends below.
    const bool mayWait = ! isMainThread();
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
        ::fchdir (workingFolder);

    // The signal ends the process as it would have without this handler, once the handler returns.
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
    errno = savedErrno;
}
} // namespace

//==============================================================================
#if defined (__linux__)
// JUCE opens and closes every plugin library through dlopen and dlclose; the helper is linked with
// --wrap=dlopen,--wrap=dlclose, so its calls come here. A library's code is on record before the
// plugin's entry point runs. Once a plugin's library is unloaded, its addresses are reserved, so
// that no later library takes them: a thread left running there then faults where the record
// names it, rather than running whatever code came to lie there.
extern "C" void* __real_dlopen (const char* file, int mode);
extern "C" int __real_dlclose (void* handle);

namespace
{
void reserveUnloaded (const std::vector<LoadedLibrary>& before)
{
    std::set<Library> still;

    for (const auto& library : listLibraries())
        still.insert (library.library);

    const auto page = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);

    for (const auto& library : before)
    {
        if (still.count (library.library) != 0 || recordedLibraries.erase (library.library) == 0)
            continue;

        for (const auto& [start, end] : library.segments)
        {
            const auto first = start & ~(page - 1);
            const auto last = (end + page - 1) & ~(page - 1);

            // Only where nothing else has been mapped since: MAP_FIXED_NOREPLACE fails otherwise.
            ::mmap (reinterpret_cast<void*> (first), last - first, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        }
    }
}
} // namespace

extern "C" int __wrap_dlclose (void* handle)
{
    if (! isMainThread())
        return __real_dlclose (handle);

    const auto before = listLibraries();
    const auto result = __real_dlclose (handle);
    reserveUnloaded (before);
    return result;
}

extern "C" void* __wrap_dlopen (const char* file, int mode)
{
    auto* handle = __real_dlopen (file, mode);

    if (handle != nullptr && isMainThread())
        recordNewLibraries();

    return handle;
}
#endif

namespace HelperCrashGuard
{
void install (int socket)
{
    reportSocket = socket;
    mainThread = pthread_self();
    workingFolder = ::open (".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (::pipe (probe) == 0)
        for (const int end : probe)
            ::fcntl (end, F_SETFD, FD_CLOEXEC);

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

    for (const int signalNumber : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP })
        ::sigaction (signalNumber, &action, nullptr);

    installed.store (true);
}

void beginLoad (const juce::String& identifier)
{
   #if defined (__linux__)
    recordedThisLoad.clear();
   #endif

    loadedPlugins.push_back (identifier.toStdString());
    loading.store (&loadedPlugins.back());
}

void endLoad()
{
   #if defined (__linux__)
    recordNewLibraries();
   #endif

    loading.store (nullptr);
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
