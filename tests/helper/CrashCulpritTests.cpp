// Whose code crashed, from a fault's registers and the stack they point at, over synthetic
// library ranges and stacks.

#include "CrashCulprit.h"
#include "MemoryProbe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace
{
const std::string pluginA = "/plugins/A.so", pluginB = "/plugins/B.so", pluginC = "/plugins/C.vst3";

// An address inside each plugin's library on record, and one in none.
constexpr std::uintptr_t inA = 0x10000040, inB = 0x20000040, inC = 0x30000040, inNone = 0x40000040;

const std::string* const A = &pluginA;
const std::string* const B = &pluginB;
const std::string* const C = &pluginC;

// Words to write into the synthetic stack: at a byte offset from its start, an address.
using StackWords = std::vector<std::pair<std::uintptr_t, std::uintptr_t>>;

// Eleven pages standing for a thread's stack, the tenth unreadable.
class SyntheticStack : public ::testing::Test
{
protected:
    static constexpr size_t pages = 11, unreadablePage = 9;

    static void SetUpTestSuite() { MemoryProbe::open(); }

    void SetUp() override
    {
        ranges.record ({ 0x10000000, 0x10001000 }, pluginA);
        ranges.record ({ 0x20000000, 0x20001000 }, pluginB);
        ranges.record ({ 0x30000000, 0x30001000 }, pluginC);

        memory = ::mmap (nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE (memory, MAP_FAILED);
    }

    void TearDown() override
    {
        if (memory != MAP_FAILED)
            ::munmap (memory, pages * page);
    }

    // Writes the words, then makes the tenth page unreadable; returns the address `offset` bytes in.
    std::uintptr_t stackAt (std::uintptr_t offset, const StackWords& words)
    {
        const auto base = (std::uintptr_t) memory;

        for (const auto& [at, word] : words)
            *reinterpret_cast<std::uintptr_t*> (base + at) = word;

        EXPECT_EQ (::mprotect (static_cast<char*> (memory) + unreadablePage * page, page, PROT_NONE), 0);
        return base + offset;
    }

    const std::uintptr_t page = PluginRanges::pageSize();
    PluginRanges ranges { 4 };
    void* memory = MAP_FAILED;
};

struct StackCase
{
    const char* name;
    std::uintptr_t stackPointer; // bytes into the stack
    StackWords words;
    const std::string* culprit;
};

void PrintTo (const StackCase& c, std::ostream* os) { *os << c.name; }

class StackSearch : public SyntheticStack, public ::testing::WithParamInterface<StackCase> {};

// Pages as the search sees them, on a system with 4 KiB pages.
constexpr std::uintptr_t kiB = 1024, stackPage = 4 * kiB;
} // namespace

TEST_P (StackSearch, FindsTheInnermostPluginAddressInTheTopOfTheStack)
{
    ASSERT_EQ (page, stackPage);
    const auto& c = GetParam();
    EXPECT_EQ (CrashCulprit::findOnStack (stackAt (c.stackPointer, c.words), ranges), c.culprit);
}

INSTANTIATE_TEST_SUITE_P (Stacks, StackSearch, ::testing::Values (
    StackCase { "TheInnermostFirst", 0, { { 40, inB }, { 72, inA } }, B },
    StackCase { "PastWordsInNoPlugin", 0, { { 0, inNone }, { 8, 12345 }, { 200, inC } }, C },
    StackCase { "NothingBelowTheStackPointer", 8, { { 0, inA } }, nullptr },
    StackCase { "AMisalignedStackPointerReadsWholeWords", 11, { { 16, inB } }, B },
    StackCase { "TheLastWordOfThe32KiBSearched", 8, { { 8 + 32 * kiB - 8, inA } }, A },
    StackCase { "NothingBeyondThe32KiBSearched", 8, { { 8 + 32 * kiB, inA } }, nullptr },
    StackCase { "UpToAnUnreadablePage", 8 * stackPage + 16, { { 9 * stackPage - 8, inA } }, A },
    StackCase { "NothingBeyondAnUnreadablePage", 8 * stackPage + 16, { { 10 * stackPage, inA } }, nullptr },
    StackCase { "NothingFromAStackPointerInAnUnreadablePage", 9 * stackPage + 8, { { 10 * stackPage, inA } }, nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

namespace
{
struct FaultCase
{
    const char* name;
    bool onLoadingThread;
    const std::string* loading;
    int signalNumber;
    std::uintptr_t instruction, address;
    StackWords words; // on a stack that the fault's stack pointer points at, when there are any
    const std::string* culprit;
};

void PrintTo (const FaultCase& c, std::ostream* os) { *os << c.name; }

class CulpritOfFault : public SyntheticStack, public ::testing::WithParamInterface<FaultCase> {};
} // namespace

TEST_P (CulpritOfFault, IsThePluginWhoseCodeCrashed)
{
    const auto& c = GetParam();
    CrashCulprit::Fault fault;
    fault.signalNumber = c.signalNumber;
    fault.onLoadingThread = c.onLoadingThread;
    fault.loading = c.loading;
    fault.instruction = c.instruction;
    fault.address = c.address;
    fault.stack = c.words.empty() ? 0 : stackAt (0, c.words);

    EXPECT_EQ (CrashCulprit::find (fault, ranges), c.culprit);
}

INSTANTIATE_TEST_SUITE_P (Faults, CulpritOfFault, ::testing::Values (
    FaultCase { "TheLoadingThreadsCrashIsThePluginLoadings", true, A, SIGSEGV, inB, inC, { { 0, inC } }, A },
    FaultCase { "TheLoadingThreadsCrashBetweenLoadsIsNoPluginsKnown", true, nullptr, SIGSEGV, inB, inC, {}, nullptr },
    FaultCase { "TheLibraryHoldingTheInstruction", false, A, SIGSEGV, inB, inC, { { 0, inC } }, B },
    FaultCase { "TheLibraryHoldingTheInstructionForAnySignal", false, A, SIGABRT, inB, 0, { { 0, inC } }, B },
    FaultCase { "TheLibraryASegmentationFaultCouldNotReach", false, A, SIGSEGV, inNone, inC, { { 0, inB } }, C },
    FaultCase { "TheLibraryABusErrorCouldNotReach", false, A, SIGBUS, inNone, inC, { { 0, inB } }, C },
    FaultCase { "NotTheAddressOfAnIllegalInstruction", false, A, SIGILL, inNone, inC, { { 0, inB } }, B },
    FaultCase { "AReturnAddressOnTheStack", false, A, SIGSEGV, inNone, inNone, { { 8, inNone }, { 16, inB } }, B },
    FaultCase { "NoneWhenNothingPointsIntoAPlugin", false, A, SIGSEGV, inNone, inNone, { { 0, inNone } }, nullptr },
    FaultCase { "NoneWithoutAStackPointer", false, A, SIGFPE, 0, 0, {}, nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });
