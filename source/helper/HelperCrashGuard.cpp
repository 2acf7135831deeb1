#include "HelperCrashGuard.h"
#include "HelperProtocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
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

// At most 64 bytes; safe in the signal handler too. The system call itself: a sanitizer's write()
// would check the bytes as this program's own.
bool isReadable (std::uintptr_t address, size_t size)
{
    if (::syscall (SYS_write, probe[1], address, size) != (long) size)
        return false;

    char drained[64];
    ::syscall (SYS_read, probe[0], drained, size);
    return true;
}

bool isMainThread()
{
    return installed.load() && pthread_equal (pthread_self(), mainThread) != 0;
}

#if defined (__linux__)
// The loader's counts of objects loaded and unloaded since the process started.
struct LoaderCounts
{
    unsigned long long adds = 0, subs = 0;
};

// Runs `work` with the loader's counts while the loader's list of objects cannot change
// (dl_iterate_phdr holds the loader's lock through its callbacks). Only the first report, which
// carries the counts, is taken: this costs the same however many libraries are loaded.
template <typename Work>
LoaderCounts withLoaderHeld (Work&& work)
{
    struct Call
    {
        Work& work;
        LoaderCounts counts;
    } call { work, {} };

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
    {
        auto& held = *static_cast<Call*> (data);
        held.counts = { info->dlpi_adds, info->dlpi_subs };
        held.work (held.counts);
        return 1;
    }, &call);

    return call.counts;
}

LoaderCounts loaderCounts()
{
    return withLoaderHeld ([] (LoaderCounts) {});
}

using Span = std::pair<std::uintptr_t, std::uintptr_t>;

std::uintptr_t pageSize()
{
    static const auto size = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    return size;
}

std::vector<Span> loadSegments (std::uintptr_t base, const ElfW(Phdr)* headers, size_t count)
{
    std::vector<Span> segments;

    for (size_t i = 0; i < count; ++i)
        if (headers[i].p_type == PT_LOAD)
            segments.emplace_back (base + headers[i].p_vaddr, base + headers[i].p_vaddr + headers[i].p_memsz);

    return segments;
}

// A library's code and data, from its program headers. Every linker maps a library's first page,
// ELF header and program headers included, at the address it was loaded to; the dynamic section
// the loader names confirms that these are its headers. Else the loader's list has them, walked.
std::vector<Span> segmentsOf (const link_map& library)
{
    const auto base = (std::uintptr_t) library.l_addr;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*> (base);

    if (isReadable (base, sizeof (ElfW(Ehdr))) && std::memcmp (header->e_ident, ELFMAG, SELFMAG) == 0
        && header->e_phentsize == sizeof (ElfW(Phdr)))
    {
        const auto table = base + header->e_phoff;
        const auto tableEnd = table + header->e_phnum * sizeof (ElfW(Phdr));
        bool readable = true;

        for (auto page = table & ~(pageSize() - 1); readable && page < tableEnd; page += pageSize())
            readable = isReadable (std::max (page, table), 1);

        const auto* headers = reinterpret_cast<const ElfW(Phdr)*> (table);

        for (size_t i = 0; readable && i < header->e_phnum; ++i)
            if (headers[i].p_type == PT_DYNAMIC && base + headers[i].p_vaddr == (std::uintptr_t) library.l_ld)
                return loadSegments (base, headers, header->e_phnum);
    }

    struct Search
    {
        const link_map& library;
        std::vector<Span> segments;
    } search { library, {} };

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
    {
        auto& found = *static_cast<Search*> (data);

        if (info->dlpi_addr != found.library.l_addr || info->dlpi_name != found.library.l_name)
            return 0;

        found.segments = loadSegments (info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum);
        return 1;
    }, &search);

    return search.segments;
}

// The plugin's own libraries: its file, or the files inside its bundle. The system's libraries it
// brings along (a graphics or FFT library, say) are shared with other plugins, and a crash in
// them is not the first plugin's that loaded them: the stack search finds whose code called them.
bool isPluginsOwn (std::string_view library, const std::string& plugin)
{
    return library == plugin || (library.size() > plugin.size() && library.compare (0, plugin.size(), plugin) == 0
                                 && library[plugin.size()] == '/');
}

//==============================================================================
// Main thread only, from here to the handler's code. The loader appends each object it loads to
// its list, so all that a load brought lies after the first object it loaded: the plugin's file,
// which JUCE holds open until its dlclose, which comes here. What a dlclose unloaded is looked
// for among the objects the handle's load brought, which are kept for that, the system's too.
struct Loaded
{
    const link_map* object = nullptr; // names it only while it is loaded
    std::uintptr_t dataPage = 0;      // a page of its dynamic section, mapped while it is loaded
    Span ownPages;                    // a plugin's own library: its pages, to reserve once unloaded
};

struct Batch
{
    std::vector<Loaded> objects; // what one load brought that is still loaded
    std::vector<void*> handles;  // the handles JUCE opened them by
};

std::list<Batch> batches;
std::unordered_map<void*, std::list<Batch>::iterator> batchOfHandle;

// The current load's: its batch (or none yet), its first new object, and what it has noted.
std::list<Batch>::iterator loadBatch = batches.end();
const link_map* firstOfLoad = nullptr;
std::unordered_set<const link_map*> notedThisLoad;
// The loader's counts at the last look for new objects: until they change, there are none.
LoaderCounts looked;

void record (Span segment, const std::string* plugin)
{
    const auto index = rangeCount.load (std::memory_order_relaxed);

    if (index == maxRanges)
        return;

    ranges[index] = { segment.first, segment.second, plugin };
    rangeCount.store (index + 1, std::memory_order_release);
}

void note (const link_map& object, const std::string& plugin)
{
    const auto page = pageSize();
    Loaded loaded { &object, (std::uintptr_t) object.l_ld & ~(page - 1), {} };

    if (object.l_name != nullptr && isPluginsOwn (object.l_name, plugin))
    {
        for (const auto& segment : segmentsOf (object))
        {
            record (segment, &plugin);
            const auto first = segment.first & ~(page - 1), last = (segment.second + page - 1) & ~(page - 1);
            loaded.ownPages = loaded.ownPages.second == 0 ? Span { first, last }
                                                          : Span { std::min (first, loaded.ownPages.first), std::max (last, loaded.ownPages.second) };
        }
    }

    if (loadBatch == batches.end())
        loadBatch = batches.emplace (batches.end());

    loadBatch->objects.push_back (loaded);
}

// Under the loader's lock: notes what the load brought since the last look.
void noteNewObjects (LoaderCounts now)
{
    const auto* plugin = loading.load();
    const bool added = now.adds != looked.adds;
    looked = now;

    if (plugin == nullptr || firstOfLoad == nullptr || ! added)
        return;

    for (const auto* object = firstOfLoad; object != nullptr; object = object->l_next)
        if (object->l_ld != nullptr && notedThisLoad.insert (object).second)
            note (*object, *plugin);
}

LoaderCounts lookForNewObjects()
{
    return withLoaderHeld (noteNewObjects);
}

// Whether the object that was opened lies at the end of the loader's list among the `added`
// objects the call added: a handle to an object loaded before would lie further up.
bool isAmongLast (const link_map* object, unsigned long long added)
{
    for (; object != nullptr; object = object->l_next)
        if (added-- == 0)
            return false;

    return true;
}

void noteOpened (void* handle, LoaderCounts before)
{
    link_map* object = nullptr;

    if (::dlinfo (handle, RTLD_DI_LINKMAP, &object) != 0 || object == nullptr)
        return;

    withLoaderHeld ([&] (LoaderCounts now)
    {
        if (firstOfLoad == nullptr && now.adds != before.adds && isAmongLast (object, now.adds - before.adds))
            firstOfLoad = object;

        noteNewObjects (now);
    });

    if (loadBatch == batches.end() || notedThisLoad.count (object) == 0)
        return;

    auto& batch = batchOfHandle[handle];

    if (batch != loadBatch)
    {
        batch = loadBatch;
        loadBatch->handles.push_back (handle);
    }
}

bool isUnloaded (const Loaded& loaded)
{
    unsigned char resident = 0;
    return ::mincore (reinterpret_cast<void*> (loaded.dataPage), 1, &resident) != 0 && errno == ENOMEM;
}

// Keeps an unloaded plugin library's addresses from later libraries, so that a thread left
// running there faults where the record names it, rather than running whatever came to lie there.
void reserve (Span pages)
{
    // Only where nothing else has been mapped since: MAP_FIXED_NOREPLACE fails otherwise.
    auto* wanted = reinterpret_cast<void*> (pages.first);
    auto* reserved = ::mmap (wanted, pages.second - pages.first, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);

    // A kernel older than the flag takes the address as a mere hint.
    if (reserved != MAP_FAILED && reserved != wanted)
        ::munmap (reserved, pages.second - pages.first);
}

// Takes what has been unloaded off the batch, reserving the pages of the plugins' own libraries
// among it, and returns how many objects that was.
unsigned long long sweep (std::list<Batch>::iterator batch)
{
    unsigned long long unloaded = 0;
    auto& objects = batch->objects;

    for (auto loaded = objects.begin(); loaded != objects.end();)
    {
        if (! isUnloaded (*loaded))
        {
            ++loaded;
            continue;
        }

        if (loaded->ownPages.second != 0)
            reserve (loaded->ownPages);

        // The loader may give a later object the same address.
        if (batch == loadBatch)
        {
            notedThisLoad.erase (loaded->object);

            if (loaded->object == firstOfLoad)
                firstOfLoad = nullptr;
        }

        ++unloaded;
        loaded = objects.erase (loaded);
    }

    if (objects.empty())
    {
        for (auto* handle : batch->handles)
            if (const auto found = batchOfHandle.find (handle); found != batchOfHandle.end() && found->second == batch)
                batchOfHandle.erase (found);

        if (batch == loadBatch)
            loadBatch = batches.end();

        batches.erase (batch);
    }

    return unloaded;
}

void noteClosed (void* handle, unsigned long long unloaded)
{
    if (const auto found = batchOfHandle.find (handle); found != batchOfHandle.end())
        unloaded -= std::min (unloaded, sweep (found->second));

    // Something else went too: a library kept loaded until then by another, or by a thread's
    // thread_local objects, say. Rare, so every batch is looked through.
    if (unloaded > 0)
        for (auto batch = batches.begin(); batch != batches.end();)
            sweep (batch++);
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
// plugin's entry point runs, and once unloaded its addresses are reserved. A call that loaded or
// unloaded nothing costs a look at the loader's counts.
extern "C" void* __real_dlopen (const char* file, int mode);
extern "C" int __real_dlclose (void* handle);

extern "C" int __wrap_dlclose (void* handle)
{
    if (! isMainThread())
        return __real_dlclose (handle);

    // What the plugin loaded itself is noted while it is still there.
    const auto before = lookForNewObjects();
    const auto result = __real_dlclose (handle);
    const auto after = loaderCounts();

    if (after.subs != before.subs)
        noteClosed (handle, after.subs - before.subs);

    return result;
}

extern "C" void* __wrap_dlopen (const char* file, int mode)
{
    if (! isMainThread())
        return __real_dlopen (file, mode);

    const auto before = loaderCounts();
    auto* handle = __real_dlopen (file, mode);

    if (handle != nullptr && loading.load() != nullptr)
        noteOpened (handle, before);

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

    for (const int signalNumber : HelperProtocol::faultSignals)
        ::sigaction (signalNumber, &action, nullptr);

    installed.store (true);
}

void beginLoad (const juce::String& identifier)
{
    loadedPlugins.push_back (identifier.toStdString());
    loading.store (&loadedPlugins.back());
}

void endLoad()
{
   #if defined (__linux__)
    lookForNewObjects();
    loadBatch = batches.end();
    firstOfLoad = nullptr;
    notedThisLoad.clear();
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
