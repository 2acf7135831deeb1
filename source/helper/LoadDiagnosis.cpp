#include "LoadDiagnosis.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <initializer_list>
#include <memory>

#if defined (__linux__)
 #include <sys/utsname.h>
#endif

namespace
{
using Cause = LoadFailure::Cause;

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

// What a plugin's binary is, by its first bytes.
struct Binary
{
    enum class Kind
    {
        missing,
        unreadable,
        empty,
        text,
        notElf,
        cutShort,
        otherMachine,
        elf
    };

    Kind kind = Kind::missing;
    int elfClass = 0;
    int machine = 0;
    bool bigEndian = false;
};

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

Binary examine (const juce::File& file)
{
    Binary binary;

    if (! file.existsAsFile())
        return binary;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
    {
        binary.kind = Binary::Kind::unreadable;
        return binary;
    }

    const auto size = in.getTotalLength();
    juce::MemoryBlock head;
    in.readIntoMemoryBlock (head, 512);

    if (size == 0)
    {
        binary.kind = Binary::Kind::empty;
        return binary;
    }

    if (head.getSize() < 4 || std::memcmp (head.getData(), "\x7f" "ELF", 4) != 0)
    {
        binary.kind = looksLikeText (head) ? Binary::Kind::text : Binary::Kind::notElf;
        return binary;
    }

    binary.elfClass = head.getSize() > 4 ? (int) (unsigned char) head[4] : 0;
    binary.bigEndian = head.getSize() > 5 && head[5] == 2;
    const bool wide = binary.elfClass == 2;
    const size_t headerSize = wide ? 64 : 52;

    if (head.getSize() < headerSize)
    {
        binary.kind = Binary::Kind::cutShort;
        return binary;
    }

    binary.machine = (int) readNumber (head, 18, 2, binary.bigEndian);

    if (binary.elfClass != thisElfClass || binary.machine != thisMachine || binary.bigEndian == thisIsLittleEndian)
    {
        binary.kind = Binary::Kind::otherMachine;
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
        binary.kind = Binary::Kind::cutShort;
    else
        binary.kind = Binary::Kind::elf;

    return binary;
}

juce::String describeMachineOf (const Binary& binary)
{
    const bool otherByteOrder = binary.bigEndian == thisIsLittleEndian;
    return LoadDiagnosis::describeMachine (binary.elfClass, binary.machine)
         + (otherByteOrder ? (binary.bigEndian ? " (big-endian)" : " (little-endian)") : "");
}

LoadFailure failure (Cause cause, const juce::String& summary, const juce::String& details = {})
{
    LoadFailure made;
    made.cause = cause;
    made.summary = summary;
    made.details = details;
    return made;
}

juce::String demangled (const juce::String& symbol)
{
    int status = 0;
    const std::unique_ptr<char, decltype (&std::free)> name (abi::__cxa_demangle (symbol.toRawUTF8(), nullptr, nullptr, &status),
                                                              &std::free);
    return status == 0 && name != nullptr ? juce::String::fromUTF8 (name.get()) : symbol;
}

// A symbol version of the C or C++ library, which only a newer system brings.
LoadFailure versionFailure (const juce::String& version, const juce::String& library, const juce::String& details)
{
    const auto libraryName = juce::File::createFileWithoutCheckingPath (library).getFileName();
    const auto of = " (" + version + (libraryName.isNotEmpty() ? " of " + libraryName : juce::String()) + ")";

    if (version.startsWith ("GLIBC_"))
        return failure (Cause::systemTooOld, "needs a newer C library than this system has" + of, details);

    if (version.startsWith ("GLIBCXX_") || version.startsWith ("CXXABI_"))
        return failure (Cause::systemTooOld, "needs a newer C++ library than this system has" + of, details);

    if (version.startsWith ("GCC_"))
        return failure (Cause::systemTooOld, "needs a newer GCC runtime library than this system has" + of, details);

    return failure (Cause::missingSymbol,
                    "needs version " + version + " of " + (libraryName.isNotEmpty() ? libraryName : juce::String ("a library"))
                        + ", which the one installed does not have",
                    details);
}

// What the binary itself is, when the loader refused it for what it is.
LoadFailure binaryFailure (const juce::File& file, const Binary& binary, const juce::String& loaderSaid, const juce::String& details)
{
    switch (binary.kind)
    {
        case Binary::Kind::empty:
            return failure (Cause::notALibrary, "is an empty file, not a plugin library", details);
        case Binary::Kind::text:
            return failure (Cause::notALibrary, "is a text file, not a plugin library", details);
        case Binary::Kind::notElf:
            return failure (Cause::notALibrary, "is not a plugin library: not a shared library of this system (no ELF file)", details);
        case Binary::Kind::cutShort:
            return failure (Cause::notALibrary, "is cut short: the file ends before its contents do (a download or copy that did not finish?)",
                            details);
        case Binary::Kind::otherMachine:
            return failure (Cause::wrongArchitecture,
                            "is built for " + describeMachineOf (binary) + "; this machine runs " + LoadDiagnosis::describeThisMachine(),
                            details);
        case Binary::Kind::missing:
            return failure (Cause::loaderError, "could not be loaded: its file " + file.getFullPathName() + " is not there", details);
        case Binary::Kind::unreadable:
            return failure (Cause::loaderError, "could not be loaded: its file cannot be read (" + loaderSaid + ")", details);
        case Binary::Kind::elf:
            break;
    }

    return failure (Cause::loaderError, "was refused by the system's loader: " + loaderSaid, details);
}
} // namespace

juce::String LoadDiagnosis::describeMachine (int elfClass, int machine)
{
    for (const auto& known : machineNames)
        if (known.machine == machine)
            return elfClass == 1 ? known.name32 : known.name;

    return "another kind of processor (ELF machine " + juce::String (machine) + ", " + (elfClass == 1 ? "32" : "64") + "-bit)";
}

juce::String LoadDiagnosis::describeThisMachine()
{
    return describeMachine (thisElfClass, thisMachine);
}

LoadFailure LoadDiagnosis::readLoaderMessage (const juce::File& binary, const juce::String& message)
{
    const auto details = "The system's loader said: " + message;

    // "<object>: <what>", where the object is the file the loader was loading then: the plugin's
    // binary, or a library it needs.
    const auto binaryPath = binary.getFullPathName();
    const bool aboutBinary = message.startsWith (binaryPath + ": ");
    const auto object = aboutBinary ? binaryPath : message.upToFirstOccurrenceOf (": ", false, false);
    const auto what = aboutBinary ? message.substring (binaryPath.length() + 2) : message.fromFirstOccurrenceOf (": ", false, false);
    const auto objectName = juce::File::createFileWithoutCheckingPath (object).getFileName();

    if (what.startsWith ("undefined symbol: "))
    {
        const auto symbol = what.fromFirstOccurrenceOf ("undefined symbol: ", false, false);
        const auto name = symbol.upToFirstOccurrenceOf (", version ", false, false);
        const auto version = symbol.fromFirstOccurrenceOf (", version ", false, false);

        if (version.isNotEmpty())
            return versionFailure (version, {}, details);

        return failure (Cause::missingSymbol, "needs the symbol " + demangled (name) + ", which none of its libraries provides", details);
    }

    // "version `GLIBC_2.38' not found (required by /path/Plugin.so)", of the library that lacks it.
    if (what.startsWith ("version `"))
        return versionFailure (what.fromFirstOccurrenceOf ("`", false, false).upToFirstOccurrenceOf ("'", false, false), object, details);

    // "symbol foo version BAR not defined in file libbar.so.1 with link time reference"
    if (what.startsWith ("symbol ") && what.contains (" not defined in file "))
        return versionFailure (what.fromFirstOccurrenceOf (" version ", false, false).upToFirstOccurrenceOf (" ", false, false),
                               what.fromFirstOccurrenceOf (" not defined in file ", false, false).upToFirstOccurrenceOf (" ", false, false),
                               details);

    if (! aboutBinary && object.isNotEmpty())
    {
        if (what.startsWith ("cannot open shared object file: No such file or directory"))
            return failure (Cause::missingLibrary, "needs " + objectName + ", which is not installed", details);

        if (what.startsWith ("wrong ELF class"))
            return failure (Cause::missingLibrary, "needs " + objectName + " for this machine; the one installed is built for another word size",
                            details);

        return failure (Cause::missingLibrary, "needs " + objectName + ", which could not be loaded: " + what, details);
    }

    return binaryFailure (binary, examine (binary), what, details);
}

namespace
{
// The entry points a format looks up, in its order, and what a user calls them.
struct EntryPoints
{
    const char* format;
    std::initializer_list<const char*> names;
    const char* what;
};

const EntryPoints entryPoints[] = { { "VST", { "VSTPluginMain", "main" }, "VST entry point" },
                                    { "VST3", { "GetPluginFactory" }, "VST3 entry point" } };

bool isOneOf (const juce::String& name, std::initializer_list<const char*> names)
{
    return std::any_of (names.begin(), names.end(), [&] (const char* n) { return name == n; });
}

// What the look-ups of entry points say of a library that loaded.
LoadFailure entryFailure (const juce::String& formatName, const std::vector<LoaderCalls::Lookup>& lookups)
{
    const EntryPoints* known = nullptr;

    for (const auto& entries : entryPoints)
        if (formatName == entries.format)
            known = &entries;

    juce::StringArray asked, found;

    for (const auto& lookup : lookups)
    {
        if (known != nullptr && ! isOneOf (lookup.symbol, known->names))
            continue;

        asked.addIfNotAlreadyThere (lookup.symbol);

        if (lookup.found)
            found.addIfNotAlreadyThere (lookup.symbol);
    }

    const auto lookedUp = "It looked up: " + asked.joinIntoString (", ") + (found.isEmpty() ? ", and found none" : "; found " + found.joinIntoString (", "));

    if (! found.isEmpty())
        return failure (Cause::noPlugin, "loads, but its entry point " + found[0] + " gave no plugin that could be described", lookedUp);

    if (! asked.isEmpty())
    {
        const auto what = known != nullptr ? juce::String (known->what) : juce::String ("entry point");
        return failure (Cause::notAPlugin, "not a plugin: it has no " + what + " (" + asked.joinIntoString (" or ") + ")", lookedUp);
    }

    // A VST3 module's own start refused: JUCE asks for the factory only after it.
    for (const auto& lookup : lookups)
        if (lookup.symbol == "ModuleEntry" && lookup.found)
            return failure (Cause::noPlugin, "loads, but its ModuleEntry function refused to start it");

    return {};
}

// A VST3 bundle without a binary where JUCE looks for this machine's, Contents/<machine>-linux
// (uname's machine): which machines' it holds instead. Unknown elsewhere than on Linux.
LoadFailure missingBundleBinary ([[maybe_unused]] const juce::File& bundle)
{
   #if defined (__linux__)
    utsname system {};

    if (! bundle.isDirectory() || ::uname (&system) != 0)
        return {};

    const auto contents = bundle.getChildFile ("Contents");
    const auto folder = juce::String (system.machine) + "-linux";
    const auto expected = contents.getChildFile (folder).getChildFile (bundle.getFileNameWithoutExtension() + ".so");

    if (expected.existsAsFile())
        return {};

    juce::StringArray others;

    for (const auto& child : contents.findChildFiles (juce::File::findDirectories, false))
    {
        const auto name = child.getFileName();

        if (name.endsWith ("-linux") || name.endsWith ("-win"))
            others.add (name);
        else if (name == "MacOS")
            others.add ("macOS");
    }

    others.sort (true);
    const auto details = "JUCE loads " + expected.getFullPathName() + ", which is not there.";

    if (others.isEmpty())
        return failure (Cause::noBinary, "has no binary at all: its bundle holds none for this machine (" + folder + ") or any other", details);

    return failure (Cause::noBinary, "has no binary for this machine (" + folder + "), only for " + others.joinIntoString (", "), details);
   #else
    return {};
   #endif
}

// A VST3 bundle's moduleinfo.json, which describes it without loading it, that could not serve.
juce::String moduleInfoProblem (const juce::File& bundle)
{
    for (const auto* place : { "Contents/Resources/moduleinfo.json", "Contents/moduleinfo.json" })
    {
        const auto file = bundle.getChildFile (place);

        if (! file.existsAsFile())
            continue;

        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes))
            return juce::String ("its ") + place + " cannot be read";

        juce::var parsed;
        const auto result = juce::JSON::parse (bytes.toString(), parsed);

        if (result.failed())
            return juce::String ("its ") + place + " is not valid JSON (" + result.getErrorMessage() + ")";
    }

    return {};
}
} // namespace

LoadFailure LoadDiagnosis::diagnose (const juce::String& formatName, const juce::String& identifier, const LoaderCalls& calls)
{
    const auto plugin = juce::File::isAbsolutePath (identifier) ? juce::File (identifier) : juce::File();
    const bool isBundle = formatName == "VST3" && plugin.isDirectory();
    auto found = [&]() -> LoadFailure
    {
        if (calls.threw)
            return failure (Cause::threw, "threw an exception out of its entry point"
                                              + (calls.exception.isNotEmpty() ? ": " + calls.exception : juce::String()));

        if (auto missing = isBundle ? missingBundleBinary (plugin) : LoadFailure(); missing.isKnown())
            return missing;

        if (! calls.refusals.empty())
        {
            const auto& refusal = calls.refusals.front();
            return readLoaderMessage (juce::File::isAbsolutePath (refusal.file) ? juce::File (refusal.file) : plugin, refusal.message);
        }

        return entryFailure (formatName, calls.lookups);
    }();

    if (const auto problem = isBundle ? moduleInfoProblem (plugin) : juce::String(); problem.isNotEmpty())
    {
        if (found.isKnown())
            found.summary << "; and " << problem;
        else
            found = failure (Cause::noPlugin, "gave no plugin, and " + problem);
    }

    return found;
}
