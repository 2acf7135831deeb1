// What this process has mapped at an address, as the crash guard reads it from /proc/self/maps.

#include "HelperProtocol.h"
#include "MappedFiles.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// What describeAddress says of an address, or "<none>" when it says nothing.
std::string describe (std::uintptr_t address, size_t capacity = 4096)
{
    std::string what (capacity, 'x');
    const bool said = MappedFiles::describeAddress (address, what.data(), capacity);
    return said ? std::string (what.c_str()) : "<none>";
}

std::string realPath (const juce::File& file)
{
    char resolved[PATH_MAX];
    return ::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr ? resolved : "<unresolved>";
}

// A function of this test program's own code.
__attribute__ ((noinline)) int codeOfThisProgram (int x) { return x * 3 + 1; }

std::uintptr_t pageSize() { return (std::uintptr_t) ::sysconf (_SC_PAGESIZE); }
} // namespace

// Code lies in the file it was loaded from: the C library's, this program's own.
TEST (MappedFiles, NamesTheFileCodeLiesIn)
{
    // Looked up in the C library itself: a sanitizer's runtime stands in for its functions otherwise.
    auto* libc = ::dlopen ("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE (libc, nullptr);
    const auto inLibc = describe (reinterpret_cast<std::uintptr_t> (::dlsym (libc, "write")));
    ::dlclose (libc);
    EXPECT_NE (inLibc.find ("/libc.so"), std::string::npos) << inLibc;

    EXPECT_EQ (describe (reinterpret_cast<std::uintptr_t> (&codeOfThisProgram)),
               realPath (juce::File::getSpecialLocation (juce::File::currentExecutableFile)));
}

// A path runs to the end of its line, spaces and all.
TEST (MappedFiles, NamesAMappedFileWhosePathHasSpaces)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("a folder/with  spaces");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("mapped file.bin");
    ASSERT_TRUE (file.replaceWithText ("mapped"));

    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (descriptor, 0);
    auto* mapped = ::mmap (nullptr, pageSize(), PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close (descriptor);
    ASSERT_NE (mapped, MAP_FAILED);

    EXPECT_EQ (describe (reinterpret_cast<std::uintptr_t> (mapped) + 3), realPath (file));
    ::munmap (mapped, pageSize());
    folder.getParentDirectory().deleteRecursively();
}

// Memory of no file (a stack, a fresh anonymous mapping) and memory no longer mapped, as a crash
// frame names them.
TEST (MappedFiles, NamesWhatIsNoFile)
{
    int onTheStack = 0;
    EXPECT_EQ (describe (reinterpret_cast<std::uintptr_t> (&onTheStack)), HelperProtocol::codeInNoFile);

    // Three pages, the middle one then unmapped: a hole between two anonymous mappings.
    const auto page = pageSize();
    auto* memory = static_cast<char*> (::mmap (nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (memory, MAP_FAILED);
    const auto start = reinterpret_cast<std::uintptr_t> (memory);

    EXPECT_EQ (describe (start + page + 8), HelperProtocol::codeInNoFile);
    ASSERT_EQ (::munmap (memory + page, page), 0);
    EXPECT_EQ (describe (start + page + 8), HelperProtocol::codeUnloaded);
    EXPECT_EQ (describe (start + page - 1), HelperProtocol::codeInNoFile);
    EXPECT_EQ (describe (start + 2 * page), HelperProtocol::codeInNoFile);

    ::munmap (memory, page);
    ::munmap (memory + 2 * page, page);
}

// What does not fit with its ending zero is not said at all, not said cut short.
TEST (MappedFiles, SaysNothingThatDoesNotFit)
{
    const auto address = reinterpret_cast<std::uintptr_t> (&codeOfThisProgram);
    const auto path = describe (address);
    ASSERT_NE (path, "<none>");

    EXPECT_EQ (describe (address, path.size() + 1), path);
    EXPECT_EQ (describe (address, path.size()), "<none>");

    char what[] = "untouched";
    EXPECT_FALSE (MappedFiles::describeAddress (address, what, 4));
    EXPECT_EQ (what[0], 0);

    int onTheStack = 0;
    const auto noFileLength = std::string (HelperProtocol::codeInNoFile).size();
    EXPECT_EQ (describe (reinterpret_cast<std::uintptr_t> (&onTheStack), noFileLength + 1), HelperProtocol::codeInNoFile);
    EXPECT_EQ (describe (reinterpret_cast<std::uintptr_t> (&onTheStack), noFileLength), "<none>");
}
