#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/**
    The address ranges of plugins' own libraries, each with the plugin it belongs to, for the
    crash guard to look up in its signal handler. A range stays on record after its library is
    unloaded, for a thread left running there; reserve() keeps such a library's pages from later
    libraries, so that the thread faults at an address on record. The same on every system: what
    differs is how the loader tracking learns of the libraries.

    Threads: record on one thread at a time (the loading thread); pluginAt on any thread, and in
    a signal handler: it neither allocates, locks nor faults. The rest on any thread.
*/
class PluginRanges final
{
public:
    /** From one address up to, not including, another. */
    using Span = std::pair<std::uintptr_t, std::uintptr_t>;

    /** Room for `capacity` ranges, taken now, so that recording never moves them. */
    explicit PluginRanges (size_t capacity);

    /** Puts `span` of `plugin`'s own code or data on record; once full, it records nothing more.
        `plugin` must outlive this table.
    */
    void record (Span span, const std::string& plugin);

    /** The plugin whose library holds, or held, `address`: the newest on record, since a library
        may have taken the place of an unloaded one. nullptr for none.
    */
    const std::string* pluginAt (std::uintptr_t address) const;

    /** Whether the library at path `library` is a plugin's own: the plugin's file at `plugin`, or
        a file inside its bundle. The system's libraries a plugin brings along are shared with other
        plugins, and a crash in them is not the first plugin's that loaded them.
    */
    static bool isOwnLibrary (std::string_view library, std::string_view plugin);

    /** The system's page size. */
    static std::uintptr_t pageSize();

    /** The whole pages that hold both `pages` (empty when its end is 0) and `span`. */
    static Span withPagesOf (Span pages, Span span);

    /** Maps `pages` of an unloaded library inaccessible where nothing else has been mapped since,
        so that no later library takes them.
    */
    static void reserveFreedPages (Span pages);

private:
    struct Range
    {
        Span span;
        const std::string* plugin = nullptr;
    };

    // Only ever appended to, each range published by a release store of the count after it is
    // written, so that the signal handler needs no lock.
    std::vector<Range> ranges;
    std::atomic<size_t> count { 0 };
};
