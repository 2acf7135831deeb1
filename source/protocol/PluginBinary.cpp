#include "PluginBinary.h"

#include <cstring>

#if defined (__linux__)
 #include <sys/utsname.h>
#endif

namespace
{
// e_machine values, as <elf.h> gives them on Linux; written out so that macOS, which has no
// <elf.h>, builds this too.
struct MachineName
{
    int machine;
    const char* name;
    /** The name of the 32-bit build of a machine whose usual build is 64-bit. */
    const char* name32;
};

constexpr MachineName machineNames[] = { { 3, "32-bit x86", "32-bit x86" },
                                         { 62, "x86-64", "x32 (32-bit x86-64)" },
                                         { 183, "arm64", "32-bit arm64 (ILP32)" },
                                         { 40, "32-bit ARM", "32-bit ARM" },
                                         { 21, "ppc64", "32-bit PowerPC" },
                                         { 20, "32-bit PowerPC", "32-bit PowerPC" },
                                         { 243, "RISC-V", "32-bit RISC-V" },
                                         { 22, "s390x", "32-bit s390" },
                                         { 8, "MIPS", "32-bit MIPS" },
                                         { 258, "LoongArch", "32-bit LoongArch" },
                                         { 2, "SPARC", "SPARC" },
                                         { 43, "SPARC64", "32-bit SPARC" } };

#if defined (__x86_64__)
constexpr int thisMachine = 62;
#elif defined (__aarch64__)
constexpr int thisMachine = 183;
#elif defined (__i386__)
constexpr int thisMachine = 3;
#elif defined (__arm__)
constexpr int thisMachine = 40;
#elif defined (__powerpc64__)
constexpr int thisMachine = 21;
#elif defined (__riscv)
constexpr int thisMachine = 243;
#elif defined (__s390x__)
constexpr int thisMachine = 22;
#else
constexpr int thisMachine = 0;
#endif
constexpr int thisElfClass = sizeof (void*) == 8 ? 2 : 1;
constexpr bool thisIsLittleEndian =
   #if defined (__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
   #else
    true;
   #endif

juce::uint64 readNumber (const juce::MemoryBlock& bytes, size_t offset, size_t width, bool bigEndian)
{
    juce::uint64 value = 0;

    for (size_t i = 0; i < width; ++i)
    {
        const auto byte = (juce::uint64) (unsigned char) bytes[offset + (bigEndian ? i : width - 1 - i)];
        value = (value << 8) | byte;
    }

    return value;
}

bool looksLikeText (const juce::MemoryBlock& bytes)
{
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        const auto c = (unsigned char) bytes[i];

        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f')
            return false;
    }

    return true;
}

} // namespace

PluginBinary PluginBinary::examine (const juce::File& file)
{
    PluginBinary binary;

    if (! file.existsAsFile())
        return binary;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
    {
        binary.kind = Kind::unreadable;
        return binary;
    }

    const auto size = in.getTotalLength();
    juce::MemoryBlock head;
    in.readIntoMemoryBlock (head, 512);

    if (size == 0)
    {
        binary.kind = Kind::empty;
        return binary;
    }

    if (head.getSize() < 4 || std::memcmp (head.getData(), "\x7f" "ELF", 4) != 0)
    {
        binary.kind = looksLikeText (head) ? Kind::text : Kind::notElf;
        return binary;
    }

    binary.elfClass = head.getSize() > 4 ? (int) (unsigned char) head[4] : 0;
    binary.bigEndian = head.getSize() > 5 && head[5] == 2;
    const bool wide = binary.elfClass == 2;
    const size_t headerSize = wide ? 64 : 52;

    if (head.getSize() < headerSize)
    {
        binary.kind = Kind::cutShort;
        return binary;
    }

    binary.machine = (int) readNumber (head, 18, 2, binary.bigEndian);

    if (binary.elfClass != thisElfClass || binary.machine != thisMachine || binary.bigEndian == thisIsLittleEndian)
    {
        binary.kind = Kind::otherMachine;
        return binary;
    }

    // Where its program and section headers end: a copy or a download that stopped short ends
    // before the section headers, which linkers put last.
    const auto programHeaders = readNumber (head, wide ? 32 : 28, wide ? 8 : 4, binary.bigEndian);
    const auto sectionHeaders = readNumber (head, wide ? 40 : 32, wide ? 8 : 4, binary.bigEndian);
    const auto programEntry = readNumber (head, wide ? 54 : 42, 2, binary.bigEndian);
    const auto programCount = readNumber (head, wide ? 56 : 44, 2, binary.bigEndian);
    const auto sectionEntry = readNumber (head, wide ? 58 : 46, 2, binary.bigEndian);
    const auto sectionCount = readNumber (head, wide ? 60 : 48, 2, binary.bigEndian);
    const auto length = (juce::uint64) size;

    if (programHeaders + programEntry * programCount > length || sectionHeaders + sectionEntry * sectionCount > length)
        binary.kind = Kind::cutShort;
    else
        binary.kind = Kind::elf;

    return binary;
}

juce::String PluginBinary::describeMachine (int elfClass, int machine)
{
    for (const auto& known : machineNames)
        if (known.machine == machine)
            return elfClass == 1 ? known.name32 : known.name;

    return "another kind of processor (ELF machine " + juce::String (machine) + ", " + (elfClass == 1 ? "32" : "64") + "-bit)";
}

juce::String PluginBinary::describeThisMachine()
{
    return describeMachine (thisElfClass, thisMachine);
}

juce::String PluginBinary::describeProblem() const
{
    switch (kind)
    {
        case Kind::empty:    return "is an empty file, not a plugin library";
        case Kind::text:     return "is a text file, not a plugin library";
        case Kind::notElf:   return "is not a plugin library: not a shared library of this system (no ELF file)";
        case Kind::cutShort: return "is cut short: the file ends before its contents do (a download or copy that did not finish?)";
        case Kind::otherMachine:
        {
            const bool otherByteOrder = bigEndian == thisIsLittleEndian;
            return "is built for " + describeMachine (elfClass, machine)
                 + (otherByteOrder ? (bigEndian ? " (big-endian)" : " (little-endian)") : "") + "; this machine runs "
                 + describeThisMachine();
        }
        case Kind::missing:
        case Kind::unreadable:
        case Kind::elf:
            break;
    }

    return {};
}

juce::File PluginBinary::ofPlugin (const juce::File& plugin)
{
   #if defined (__linux__)
    utsname system {};

    if (plugin.isDirectory() && ::uname (&system) == 0)
        return plugin.getChildFile ("Contents").getChildFile (juce::String (system.machine) + "-linux")
                     .getChildFile (plugin.getFileNameWithoutExtension() + ".so");
   #endif

    return plugin;
}
