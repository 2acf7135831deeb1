// The crash guard's table of where plugins' own libraries lie, old and new.

#include "PluginRanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <sys/mman.h>
#include <thread>

namespace
{
const std::string pluginA = "/plugins/A.so", pluginB = "/plugins/B.vst3", pluginC = "/plugins/C.vst3";

struct LookupCase
{
    const char* name;
    std::uintptr_t address;
    const std::string* plugin;
};

void PrintTo (const LookupCase& c, std::ostream* os) { *os << c.name; }

class PluginRangesLookup : public ::testing::TestWithParam<LookupCase> {};
} // namespace

// C, recorded last, took the place of B's end, as a library mapped where an unloaded one was.
TEST_P (PluginRangesLookup, NamesTheNewestRangeHoldingTheAddress)
{
    PluginRanges ranges (8);
    ranges.record ({ 0x1000, 0x2000 }, pluginA);
    ranges.record ({ 0x5000, 0x6000 }, pluginB);
    ranges.record ({ 0x5800, 0x7000 }, pluginC);

    EXPECT_EQ (ranges.pluginAt (GetParam().address), GetParam().plugin);
}

INSTANTIATE_TEST_SUITE_P (Addresses, PluginRangesLookup, ::testing::Values (
    LookupCase { "ItsFirstByte", 0x1000, &pluginA },
    LookupCase { "ItsLastByte", 0x1fff, &pluginA },
    LookupCase { "JustPastItsEnd", 0x2000, nullptr },
    LookupCase { "JustBeforeItsStart", 0x0fff, nullptr },
    LookupCase { "AnOlderRangeWhereNoNewerOneLies", 0x57ff, &pluginB },
    LookupCase { "WhereANewerRangeTookTheOldOnesPlace", 0x5800, &pluginC },
    LookupCase { "TheNewerRangeBeyondTheOld", 0x6fff, &pluginC },
    LookupCase { "NoAddress", 0, nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PluginRanges, AFullTableRecordsNothingMoreAndKeepsWhatItHas)
{
    PluginRanges ranges (2);
    ranges.record ({ 0x1000, 0x2000 }, pluginA);
    ranges.record ({ 0x3000, 0x4000 }, pluginB);
    ranges.record ({ 0x1000, 0x5000 }, pluginC);

    EXPECT_EQ (ranges.pluginAt (0x1000), &pluginA);
    EXPECT_EQ (ranges.pluginAt (0x3000), &pluginB);
    EXPECT_EQ (ranges.pluginAt (0x4800), nullptr);
}

// The signal handler reads on another thread while the loading thread records: each range it
// sees is whole. ThreadSanitizer tells a range read before it was published.
TEST (PluginRanges, AnotherThreadSeesEachRangeWholeOnceRecorded)
{
    constexpr int count = 20000;
    PluginRanges ranges (count);
    std::deque<std::string> plugins;

    for (int i = 0; i < count; ++i)
        plugins.push_back ("/plugins/" + std::to_string (i) + ".so");

    std::atomic<bool> done { false };
    int wrong = 0;

    std::thread reader ([&]
    {
        while (! done.load())
            for (int i = 0; i < count; i += 97)
                if (const auto* plugin = ranges.pluginAt (0x10000 + (std::uintptr_t) i * 0x100 + 0x80))
                    wrong += plugin != &plugins[(size_t) i] ? 1 : 0;
    });

    for (int i = 0; i < count; ++i)
        ranges.record ({ 0x10000 + (std::uintptr_t) i * 0x100, 0x10000 + (std::uintptr_t) (i + 1) * 0x100 }, plugins[(size_t) i]);

    done.store (true);
    reader.join();

    EXPECT_EQ (wrong, 0);
    EXPECT_EQ (ranges.pluginAt (0x10000 + (std::uintptr_t) (count - 1) * 0x100), &plugins.back());
}

namespace
{
struct OwnLibraryCase
{
    const char* name;
    const char* library;
    const char* plugin;
    bool own;
};

void PrintTo (const OwnLibraryCase& c, std::ostream* os) { *os << c.name; }

class PluginRangesOwnLibrary : public ::testing::TestWithParam<OwnLibraryCase> {};
} // namespace

TEST_P (PluginRangesOwnLibrary, IsThePluginsFileOrInsideItsBundle)
{
    EXPECT_EQ (PluginRanges::isOwnLibrary (GetParam().library, GetParam().plugin), GetParam().own);
}

INSTANTIATE_TEST_SUITE_P (Libraries, PluginRangesOwnLibrary, ::testing::Values (
    OwnLibraryCase { "ThePluginsFile", "/p/A.so", "/p/A.so", true },
    OwnLibraryCase { "AFileInItsBundle", "/p/A.vst3/Contents/x86_64-linux/A.so", "/p/A.vst3", true },
    OwnLibraryCase { "AFileInABundleWhoseNameItBegins", "/p/A.vst3x/Contents/x86_64-linux/A.so", "/p/A.vst3", false },
    OwnLibraryCase { "AFileWhoseNameItBegins", "/p/A.so.1", "/p/A.so", false },
    OwnLibraryCase { "TheFolderItLiesIn", "/p", "/p/A.so", false },
    OwnLibraryCase { "ASystemLibrary", "/usr/lib/x86_64-linux-gnu/libfftw3f.so.3", "/p/A.vst3", false }),
    [] (const auto& info) { return std::string (info.param.name); });

namespace
{
struct PagesCase
{
    const char* name;
    // In pages; the span's ends lie 16 bytes into the pages named.
    PluginRanges::Span pages, span, expected;
};

void PrintTo (const PagesCase& c, std::ostream* os) { *os << c.name; }

class PluginRangesPages : public ::testing::TestWithParam<PagesCase> {};
} // namespace

TEST_P (PluginRangesPages, AreTheWholePagesHoldingBoth)
{
    const auto page = PluginRanges::pageSize();
    const auto bytes = [page] (PluginRanges::Span s) { return PluginRanges::Span { s.first * page, s.second * page }; };
    const auto& c = GetParam();
    const PluginRanges::Span span { c.span.first * page + 16, c.span.second * page + 16 };
    EXPECT_EQ (PluginRanges::withPagesOf (bytes (c.pages), span), bytes (c.expected));
}

INSTANTIATE_TEST_SUITE_P (Spans, PluginRangesPages, ::testing::Values (
    PagesCase { "ASpanAlone", { 0, 0 }, { 3, 5 }, { 3, 6 } },
    PagesCase { "ASpanAfterThePages", { 1, 3 }, { 4, 5 }, { 1, 6 } },
    PagesCase { "ASpanBeforeThePages", { 7, 9 }, { 3, 5 }, { 3, 9 } },
    PagesCase { "ASpanInsideThePages", { 1, 9 }, { 3, 5 }, { 1, 9 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PluginRanges, ReservingAnUnloadedLibrarysPagesKeepsThemFromLaterMappings)
{
    const auto size = 2 * PluginRanges::pageSize();
    auto* freed = ::mmap (nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (freed, MAP_FAILED);
    ASSERT_EQ (::munmap (freed, size), 0);

    PluginRanges::reserveFreedPages ({ (std::uintptr_t) freed, (std::uintptr_t) freed + size });

    auto* later = ::mmap (freed, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_EQ (later, MAP_FAILED);
    unsigned char resident[2] {};
    EXPECT_EQ (::mincore (freed, size, resident), 0) << "nothing is mapped there";

    if (later != MAP_FAILED)
        ::munmap (later, size);

    ::munmap (freed, size);
}

TEST (PluginRanges, ReservingPagesSomethingElseTookLeavesThatAlone)
{
    const auto size = PluginRanges::pageSize();
    auto* taken = static_cast<char*> (::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE ((void*) taken, MAP_FAILED);
    std::strcpy (taken, "still here");

    PluginRanges::reserveFreedPages ({ (std::uintptr_t) taken, (std::uintptr_t) taken + size });

    EXPECT_STREQ (taken, "still here");
    ::munmap (taken, size);
}
