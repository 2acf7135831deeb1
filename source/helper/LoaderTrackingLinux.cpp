// The loader tracking on Linux, where glibc's loader keeps a list of the objects it loaded. The
// helper is linked with --wrap=dlopen,--wrap=dlclose,--wrap=dlsym, so that JUCE's calls come here.

#include "LoaderCalls.h"
#include "LoaderTracking.h"
#include "MemoryProbe.h"
#include "PluginLibraryRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <list>
#include <sys/mman.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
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

using Span = PluginRanges::Span;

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

    if (MemoryProbe::isReadable (base, sizeof (ElfW(Ehdr))) && std::memcmp (header->e_ident, ELFMAG, SELFMAG) == 0
        && header->e_phentsize == sizeof (ElfW(Phdr)))
    {
        const auto table = base + header->e_phoff;
        const auto tableEnd = table + header->e_phnum * sizeof (ElfW(Phdr));
        bool readable = true;

        for (auto page = table & ~(PluginRanges::pageSize() - 1); readable && page < tableEnd; page += PluginRanges::pageSize())
            readable = MemoryProbe::isReadable (std::max (page, table), 1);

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

//==============================================================================
// The loading thread only, from here to the end of the wrapped calls. The loader appends each
// object it loads to its list, so all that a load brought lies after the first object it loaded:
// the plugin's file, which JUCE holds open until its dlclose, which comes here. What a dlclose
// unloaded is looked for among the objects the handle's load brought, which are kept for that,
// the system's too.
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

void note (const link_map& object, const std::string& plugin)
{
    Loaded loaded { &object, (std::uintptr_t) object.l_ld & ~(PluginRanges::pageSize() - 1), {} };

    if (object.l_name != nullptr && PluginLibraryRecord::isLoadingPluginsOwn (object.l_name))
    {
        for (const auto& segment : segmentsOf (object))
        {
            PluginLibraryRecord::ranges().record (segment, plugin);
            loaded.ownPages = PluginRanges::withPagesOf (loaded.ownPages, segment);
        }
    }

    if (loadBatch == batches.end())
        loadBatch = batches.emplace (batches.end());

    loadBatch->objects.push_back (loaded);
}

// Under the loader's lock: notes what the load brought since the last look.
void noteNewObjects (LoaderCounts now)
{
    const auto* plugin = PluginLibraryRecord::loadingPlugin();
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
            PluginRanges::reserveFreedPages (loaded->ownPages);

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
} // namespace

//==============================================================================
// The helper's own dlopen, dlclose and dlsym calls come here, JUCE's for every plugin file among
// them; a plugin's own calls do not. A library's code is on record before the plugin's entry point
// runs, and once unloaded its addresses are reserved. A call that loaded or unloaded nothing costs
// a look at the loader's counts. A dlopen that failed, and the entry points looked up, are noted
// in LoaderCalls, which tells why a load failed.
extern "C" void* __real_dlopen (const char* file, int mode);
extern "C" int __real_dlclose (void* handle);
extern "C" void* __real_dlsym (void* handle, const char* symbol);

extern "C" void* __wrap_dlsym (void* handle, const char* symbol)
{
    auto* address = __real_dlsym (handle, symbol);

    if (PluginLibraryRecord::isLoadingThread() && PluginLibraryRecord::loadingPlugin() != nullptr && symbol != nullptr)
        LoaderCalls::ofThisLoad().lookups.push_back ({ juce::String::fromUTF8 (symbol), address != nullptr });

    return address;
}

extern "C" int __wrap_dlclose (void* handle)
{
    if (! PluginLibraryRecord::isLoadingThread())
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
    if (! PluginLibraryRecord::isLoadingThread())
        return __real_dlopen (file, mode);

    const auto before = loaderCounts();
    auto* handle = __real_dlopen (file, mode);

    if (PluginLibraryRecord::loadingPlugin() == nullptr)
        return handle;

    if (handle != nullptr)
    {
        noteOpened (handle, before);
    }
    else
    {
        // Read at once: the next failure would replace it. JUCE never reads it itself.
        const auto* message = ::dlerror();
        LoaderCalls::ofThisLoad().refusals.push_back ({ juce::String::fromUTF8 (file != nullptr ? file : ""),
                                                        juce::String::fromUTF8 (message != nullptr ? message : "") });
    }

    return handle;
}

//==============================================================================
namespace LoaderTracking
{
// The wrapped calls need no setting up.
void start() {}

void endLoad()
{
    lookForNewObjects();
    loadBatch = batches.end();
    firstOfLoad = nullptr;
    notedThisLoad.clear();
}
} // namespace LoaderTracking
