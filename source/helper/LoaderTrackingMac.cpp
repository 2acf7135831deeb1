// The loader tracking on macOS, where JUCE loads a plugin's bundle through CFBundle and dyld tells
// of each image it adds or removes, on the thread that loads or unloads it. Only a Mac compiles
// this file; it has not yet run on one.

#include "LoaderTracking.h"
#include "PluginLibraryRecord.h"

#include <cstdint>
#include <dlfcn.h>
#include <mach-o/dyld.h>
#include <mach-o/loader.h>
#include <unordered_map>
#include <vector>

namespace
{
using Span = PluginRanges::Span;

// The loading thread only. The plugins' own images still loaded, with their pages, and the pages
// of those removed since the last load returned, reserved then: dyld calls back before it unmaps.
std::unordered_map<const mach_header*, Span> ownImages;
std::vector<Span> removedPages;

// The segments an image's load commands, which follow its header, map; their addresses moved by
// the image's slide. Every image of a 64-bit process is 64-bit.
template <typename Each>
void forEachSegment (const mach_header* header, std::intptr_t slide, Each&& each)
{
    if (header->magic != MH_MAGIC_64)
        return;

    const auto* command = reinterpret_cast<const load_command*> (reinterpret_cast<const mach_header_64*> (header) + 1);

    for (std::uint32_t i = 0; i < header->ncmds; ++i)
    {
        if (command->cmd == LC_SEGMENT_64)
        {
            const auto* segment = reinterpret_cast<const segment_command_64*> (command);

            if (segment->vmsize > 0 && segment->initprot != VM_PROT_NONE)
                each (Span { (std::uintptr_t) segment->vmaddr + (std::uintptr_t) slide,
                             (std::uintptr_t) (segment->vmaddr + segment->vmsize) + (std::uintptr_t) slide });
        }

        command = reinterpret_cast<const load_command*> (reinterpret_cast<const char*> (command) + command->cmdsize);
    }
}

// Before the image's initialisers run. Called at once for every image already loaded, when no
// load is on.
void onImageAdded (const mach_header* header, std::intptr_t slide)
{
    const auto* plugin = PluginLibraryRecord::loadingPlugin();
    Dl_info image {};

    if (plugin == nullptr || ! PluginLibraryRecord::isLoadingThread() || ::dladdr (header, &image) == 0
        || image.dli_fname == nullptr || ! PluginLibraryRecord::isLoadingPluginsOwn (image.dli_fname))
        return;

    Span pages;

    forEachSegment (header, slide, [&] (Span segment)
    {
        PluginLibraryRecord::ranges().record (segment, *plugin);
        pages = PluginRanges::withPagesOf (pages, segment);
    });

    if (pages.second != 0)
        ownImages[header] = pages;
}

void onImageRemoved (const mach_header* header, std::intptr_t)
{
    if (! PluginLibraryRecord::isLoadingThread())
        return;

    if (const auto found = ownImages.find (header); found != ownImages.end())
    {
        removedPages.push_back (found->second);
        ownImages.erase (found);
    }
}
} // namespace

namespace LoaderTracking
{
void start()
{
    _dyld_register_func_for_add_image (onImageAdded);
    _dyld_register_func_for_remove_image (onImageRemoved);
}

void endLoad()
{
    for (const auto& pages : removedPages)
        PluginRanges::reserveFreedPages (pages);

    removedPages.clear();
}
} // namespace LoaderTracking
