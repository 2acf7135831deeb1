#include "PluginRanges.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

PluginRanges::PluginRanges (size_t capacity)
{
    ranges.reserve (capacity);
}

void PluginRanges::record (Span span, const std::string& plugin)
{
    const auto index = count.load (std::memory_order_relaxed);

    if (index == ranges.capacity())
        return;

    ranges.push_back ({ span, &plugin });
    count.store (index + 1, std::memory_order_release);
}

const std::string* PluginRanges::pluginAt (std::uintptr_t address) const
{
    for (auto i = count.load (std::memory_order_acquire); i-- > 0;)
        if (address >= ranges[i].span.first && address < ranges[i].span.second)
            return ranges[i].plugin;

    return nullptr;
}

bool PluginRanges::isOwnLibrary (std::string_view library, std::string_view plugin)
{
    return library == plugin || (library.size() > plugin.size() && library.compare (0, plugin.size(), plugin) == 0
                                 && library[plugin.size()] == '/');
}

std::uintptr_t PluginRanges::pageSize()
{
    static const auto size = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    return size;
}

PluginRanges::Span PluginRanges::withPagesOf (Span pages, Span span)
{
    const auto page = pageSize();
    const auto first = span.first & ~(page - 1), last = (span.second + page - 1) & ~(page - 1);
    return pages.second == 0 ? Span { first, last } : Span { std::min (first, pages.first), std::max (last, pages.second) };
}

void PluginRanges::reserveFreedPages (Span pages)
{
    // Only where nothing else has been mapped since: MAP_FIXED_NOREPLACE fails otherwise. A
    // system without the flag, or a kernel older than it, takes the address as a mere hint.
   #ifdef MAP_FIXED_NOREPLACE
    constexpr int exactly = MAP_FIXED_NOREPLACE;
   #else
    constexpr int exactly = 0;
   #endif

    auto* wanted = reinterpret_cast<void*> (pages.first);
    auto* reserved = ::mmap (wanted, pages.second - pages.first, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | exactly, -1, 0);

    if (reserved != MAP_FAILED && reserved != wanted)
        ::munmap (reserved, pages.second - pages.first);
}
