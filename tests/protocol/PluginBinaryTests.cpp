// What a plugin's binary is by its first bytes, over files written here from a test plugin's own
// library: whole, cut, patched for another machine.

#include "PluginBinary.h"
#include "TestHelpers.h"

#include <sys/utsname.h>

namespace
{
using Kind = PluginBinary::Kind;

juce::MemoryBlock realLibrary()
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (juce::File (ZQ_TEST_PLUGINS_DIR).getChildFile ("vst2/ZQTestDescribe.so").loadFileAsData (bytes));
    EXPECT_GT (bytes.getSize(), 3000u);
    return bytes;
}

juce::MemoryBlock firstBytes (const juce::MemoryBlock& bytes, size_t count)
{
    return { bytes.getData(), juce::jmin (count, bytes.getSize()) };
}

// The library with its ELF class, machine (written in the byte order given) and byte order changed.
juce::MemoryBlock patched (juce::MemoryBlock bytes, int elfClass, int machine, bool bigEndian)
{
    bytes[4] = (char) elfClass;
    bytes[5] = (char) (bigEndian ? 2 : 1);
    bytes[bigEndian ? 19 : 18] = (char) (machine & 0xff);
    bytes[bigEndian ? 18 : 19] = (char) (machine >> 8);
    return bytes;
}

template <size_t size>
juce::MemoryBlock bytesOf (const char (&text)[size])
{
    return { text, size - 1 };
}

bool onArm() { return PluginBinary::describeThisMachine() == "arm64"; }

int thisMachine() { return onArm() ? 183 : 62; }

juce::String uname()
{
    utsname system {};
    EXPECT_EQ (::uname (&system), 0);
    return system.machine;
}
} // namespace

class PluginBinaryTest : public HostFolderTest
{
protected:
    static juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder (name);
        // replaceWithData deletes the file when given no bytes.
        EXPECT_TRUE (bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }
};

// Each kind of file a plugin's binary may turn out to be, and the words for what is wrong with it.
TEST_F (PluginBinaryTest, TellsWhatAFileIsByItsFirstBytes)
{
    const auto library = realLibrary();
    const auto otherMachine = onArm() ? 62 : 183;
    const juce::String thisMachineName = onArm() ? "arm64" : "x86-64";

    const struct
    {
        const char* name;
        std::optional<juce::MemoryBlock> bytes; // none: no file
        Kind kind;
        int elfClass, machine;
        bool bigEndian;
        juce::String problem;
    } cases[] = {
        { "no file", std::nullopt, Kind::missing, 0, 0, false, {} },
        { "an empty file", juce::MemoryBlock(), Kind::empty, 0, 0, false, "is an empty file, not a plugin library" },
        { "a script", bytesOf ("#!/bin/sh\r\n\techo plugin\f\n"), Kind::text, 0, 0, false, "is a text file, not a plugin library" },
        { "a zip archive", bytesOf ("PK\x03\x04\x14\x00\x00\x00"), Kind::notElf, 0, 0, false,
          "is not a plugin library: not a shared library of this system (no ELF file)" },
        { "the ELF magic alone", bytesOf ("\x7f" "ELF"), Kind::cutShort, 0, 0, false,
          "is cut short: the file ends before its contents do (a download or copy that did not finish?)" },
        { "a library cut within its header", firstBytes (library, 40), Kind::cutShort, 2, 0, false,
          "is cut short: the file ends before its contents do (a download or copy that did not finish?)" },
        { "a library cut after its header", firstBytes (library, 3000), Kind::cutShort, 2, thisMachine(), false,
          "is cut short: the file ends before its contents do (a download or copy that did not finish?)" },
        { "a whole library", library, Kind::elf, 2, thisMachine(), false, {} },
        { "another machine's", patched (library, 2, otherMachine, false), Kind::otherMachine, 2, otherMachine, false,
          onArm() ? "is built for x86-64; this machine runs arm64" : "is built for arm64; this machine runs x86-64" },
        { "32-bit x86", patched (library, 1, 3, false), Kind::otherMachine, 1, 3, false,
          "is built for 32-bit x86; this machine runs " + thisMachineName },
        { "the other byte order", patched (library, 2, thisMachine(), true), Kind::otherMachine, 2, thisMachine(), true,
          "is built for " + thisMachineName + " (big-endian); this machine runs " + thisMachineName },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = "binary" + juce::String (index++) + ".so";
        const auto file = c.bytes.has_value() ? write (name, *c.bytes) : folder (name);

        const auto binary = PluginBinary::examine (file);
        EXPECT_EQ (binary.kind, c.kind);
        EXPECT_EQ (binary.elfClass, c.elfClass);
        EXPECT_EQ (binary.machine, c.machine);
        EXPECT_EQ (binary.bigEndian, c.bigEndian);
        EXPECT_EQ (binary.describeProblem(), c.problem);
    }
}

// A file this user may not read is not mistaken for one that is broken.
TEST_F (PluginBinaryTest, AFileThatCannotBeReadIsUnreadable)
{
    const auto file = write ("Locked.so", realLibrary());
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);

    ScopedUnprivilegedUser nobody;
    const auto binary = PluginBinary::examine (file);
    EXPECT_EQ (binary.kind, Kind::unreadable);
    EXPECT_EQ (binary.describeProblem(), "");
}

// Machines as their users name them, whichever word size the file says.
TEST (PluginBinary, NamesMachinesAsTheirUsersDo)
{
    const struct
    {
        int elfClass, machine;
        const char* words;
    } cases[] = {
        { 1, 3, "32-bit x86" },
        { 2, 62, "x86-64" },
        { 1, 62, "x32 (32-bit x86-64)" },
        { 2, 183, "arm64" },
        { 1, 40, "32-bit ARM" },
        { 2, 21, "ppc64" },
        { 2, 4242, "another kind of processor (ELF machine 4242, 64-bit)" },
        { 1, 4242, "another kind of processor (ELF machine 4242, 32-bit)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.words);
        EXPECT_EQ (PluginBinary::describeMachine (c.elfClass, c.machine), c.words);
    }
}

// The file JUCE loads: a VST3 bundle's binary for this machine, where JUCE looks for it.
TEST_F (PluginBinaryTest, APluginsBinaryIsWhereJuceLoadsItFrom)
{
    const auto vst2 = write ("Plugin.so", bytesOf ("x"));
    EXPECT_EQ (PluginBinary::ofPlugin (vst2).getFullPathName(), vst2.getFullPathName());
    EXPECT_EQ (PluginBinary::ofPlugin (folder ("Gone.so")).getFullPathName(), folder ("Gone.so").getFullPathName());

    const auto bundle = folder ("My.Plugin.vst3");
    ASSERT_TRUE (bundle.createDirectory());
    EXPECT_EQ (PluginBinary::ofPlugin (bundle).getFullPathName(),
               bundle.getFullPathName() + "/Contents/" + uname() + "-linux/My.Plugin.so");
}
