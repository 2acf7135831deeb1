// Why a load that found no plugin failed, from the loader's messages as glibc words them, the
// binaries written here, and the entry points JUCE looked up.

#include "LoadDiagnosis.h"
#include "PluginBinary.h"
#include "TestHelpers.h"

#include <sys/utsname.h>

namespace
{
using Cause = LoadFailure::Cause;

juce::MemoryBlock realLibrary()
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (juce::File (ZQ_TEST_PLUGINS_DIR).getChildFile ("vst2/ZQTestDescribe.so").loadFileAsData (bytes));
    EXPECT_GT (bytes.getSize(), 3000u);
    return bytes;
}

// The library with its ELF class and (little-endian) machine changed.
juce::MemoryBlock patched (juce::MemoryBlock bytes, int elfClass, int machine)
{
    bytes[4] = (char) elfClass;
    bytes[18] = (char) (machine & 0xff);
    bytes[19] = (char) (machine >> 8);
    return bytes;
}

bool onArm() { return PluginBinary::describeThisMachine() == "arm64"; }

// Where in a VST3 bundle JUCE looks for this machine's binary.
juce::String thisMachinesFolder()
{
    utsname system {};
    EXPECT_EQ (::uname (&system), 0);
    return juce::String (system.machine) + "-linux";
}

LoaderCalls refused (std::vector<LoaderCalls::Refusal> refusals)
{
    LoaderCalls calls;
    calls.refusals = std::move (refusals);
    return calls;
}

LoaderCalls lookedUp (std::vector<LoaderCalls::Lookup> lookups)
{
    LoaderCalls calls;
    calls.lookups = std::move (lookups);
    return calls;
}

const char* const noSuchFile = "cannot open shared object file: No such file or directory";
} // namespace

class LoadDiagnosisTest : public HostFolderTest
{
protected:
    static juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder (name);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        // replaceWithData deletes the file when given no bytes.
        EXPECT_TRUE (bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    static juce::File writeText (const juce::String& name, const juce::String& text)
    {
        return write (name, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    // A VST3 bundle holding a file at each of `places` (in Contents), a text file standing for a
    // binary, or a folder where a place ends with "/".
    static juce::File bundle (const juce::String& name, const juce::StringArray& places)
    {
        const auto made = folder (name);
        EXPECT_TRUE (made.getChildFile ("Contents").createDirectory());

        for (const auto& place : places)
        {
            if (place.endsWith ("/"))
            {
                EXPECT_TRUE (made.getChildFile ("Contents/" + place).createDirectory());
            }
            else
            {
                writeText (name + "/Contents/" + place, "not a library\n");
            }
        }

        return made;
    }
};

// The loader's messages, worded as glibc's dlerror() words them, read into a cause and a sentence.
TEST_F (LoadDiagnosisTest, ReadsTheLoadersMessage)
{
    const auto library = realLibrary();
    const auto whole = write ("Whole.so", library).getFullPathName();
    const auto empty = write ("Empty.so", {}).getFullPathName();
    const auto text = writeText ("Text.so", "<html>404 Not Found</html>\n").getFullPathName();
    const char garbage[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00";
    const auto notElf = write ("Gzip.so", juce::MemoryBlock (garbage, sizeof (garbage) - 1)).getFullPathName();
    const auto cut = write ("Cut.so", juce::MemoryBlock (library.getData(), 3000)).getFullPathName();
    const auto other = write ("Other.so", patched (library, 2, onArm() ? 62 : 183)).getFullPathName();
    const auto x86 = write ("X86.so", patched (library, 1, 3)).getFullPathName();
    const auto gone = folder ("Gone.so").getFullPathName();
    const juce::String thisMachine = onArm() ? "arm64" : "x86-64";

    const struct
    {
        const char* name;
        juce::String binary, message;
        Cause cause;
        juce::String summary;
    } cases[] = {
        { "a library not installed", whole, "libfoo.so.1: " + juce::String (noSuchFile), Cause::missingLibrary,
          "needs libfoo.so.1, which is not installed" },
        { "a library by its path", whole, "/opt/acme/lib/libacme.so: " + juce::String (noSuchFile), Cause::missingLibrary,
          "needs libacme.so, which is not installed" },
        { "a library of the other word size", whole, "libfoo.so.1: wrong ELF class: ELFCLASS32", Cause::missingLibrary,
          "needs libfoo.so.1 for this machine; the one installed is built for another word size" },
        { "a library that fails otherwise", whole, "/opt/acme/lib/libacme.so: cannot allocate memory in static TLS block",
          Cause::missingLibrary, "needs libacme.so, which could not be loaded: cannot allocate memory in static TLS block" },
        { "a C++ symbol", whole, whole + ": undefined symbol: _ZN2zq7fixture15missingFunctionEi", Cause::missingSymbol,
          "needs the symbol zq::fixture::missingFunction(int), which none of its libraries provides" },
        { "a C symbol", whole, whole + ": undefined symbol: acme_init", Cause::missingSymbol,
          "needs the symbol acme_init, which none of its libraries provides" },
        { "a symbol a library it needs lacks", whole, "/opt/acme/lib/libacme.so: undefined symbol: _ZN4acme5startEv", Cause::missingSymbol,
          "needs the symbol acme::start(), which none of its libraries provides" },
        { "a symbol of a newer C library", whole, whole + ": undefined symbol: memcpy, version GLIBC_2.14", Cause::systemTooOld,
          "needs a newer C library than this system has (GLIBC_2.14)" },
        { "a newer C library", whole, "/lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found (required by " + whole + ")",
          Cause::systemTooOld, "needs a newer C library than this system has (GLIBC_2.38 of libc.so.6)" },
        { "a newer C++ library", whole,
          "/lib/x86_64-linux-gnu/libstdc++.so.6: version `GLIBCXX_3.4.32' not found (required by " + whole + ")", Cause::systemTooOld,
          "needs a newer C++ library than this system has (GLIBCXX_3.4.32 of libstdc++.so.6)" },
        { "a newer C++ ABI", whole,
          "/lib/x86_64-linux-gnu/libstdc++.so.6: version `CXXABI_1.3.15' not found (required by " + whole + ")", Cause::systemTooOld,
          "needs a newer C++ library than this system has (CXXABI_1.3.15 of libstdc++.so.6)" },
        { "a newer GCC runtime", whole,
          "/lib/x86_64-linux-gnu/libgcc_s.so.1: version `GCC_14.0' not found (required by " + whole + ")", Cause::systemTooOld,
          "needs a newer GCC runtime library than this system has (GCC_14.0 of libgcc_s.so.1)" },
        { "a version of another library", whole, "/usr/lib/libbar.so.2: version `BAR_2.0' not found (required by " + whole + ")",
          Cause::missingSymbol, "needs version BAR_2.0 of libbar.so.2, which the one installed does not have" },
        { "a C symbol's version not defined", whole,
          whole + ": symbol foo version GLIBC_2.99 not defined in file libc.so.6 with link time reference", Cause::systemTooOld,
          "needs a newer C library than this system has (GLIBC_2.99 of libc.so.6)" },
        { "another symbol's version not defined", whole,
          whole + ": symbol bar_open version BAR_2.0 not defined in file libbar.so.2 with link time reference", Cause::missingSymbol,
          "needs version BAR_2.0 of libbar.so.2, which the one installed does not have" },
        { "a binary that is not there", gone, gone + ": " + noSuchFile, Cause::loaderError,
          "could not be loaded: its file " + gone + " is not there" },
        { "an empty binary", empty, empty + ": file too short", Cause::notALibrary, "is an empty file, not a plugin library" },
        { "a text file", text, text + ": invalid ELF header", Cause::notALibrary, "is a text file, not a plugin library" },
        { "a file of neither", notElf, notElf + ": invalid ELF header", Cause::notALibrary,
          "is not a plugin library: not a shared library of this system (no ELF file)" },
        { "a binary cut short", cut, cut + ": ELF load command past end of file", Cause::notALibrary,
          "is cut short: the file ends before its contents do (a download or copy that did not finish?)" },
        // The loader's words for a binary of another machine say nothing of it.
        { "another machine's binary", other, other + ": " + noSuchFile, Cause::wrongArchitecture,
          onArm() ? "is built for x86-64; this machine runs arm64" : "is built for arm64; this machine runs x86-64" },
        { "a 32-bit binary", x86, x86 + ": wrong ELF class: ELFCLASS32", Cause::wrongArchitecture,
          "is built for 32-bit x86; this machine runs " + thisMachine },
        { "anything else of a whole binary", whole, whole + ": cannot enable executable stack as shared object requires: Invalid argument",
          Cause::loaderError, "was refused by the system's loader: cannot enable executable stack as shared object requires: Invalid argument" },
        // A few of the loader's messages name no file at all.
        { "a message of the loader's own", whole, "cannot create cache for search path: Cannot allocate memory", Cause::loaderError,
          "was refused by the system's loader: cannot create cache for search path: Cannot allocate memory" },
        { "a message without a colon", whole, "out of memory", Cause::loaderError, "was refused by the system's loader: out of memory" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto failure = LoadDiagnosis::readLoaderMessage (juce::File (c.binary), c.message);
        EXPECT_EQ (failure.cause, c.cause);
        EXPECT_EQ (failure.summary, c.summary);
        EXPECT_EQ (failure.details, "The system's loader said: " + c.message);
    }
}

// A binary this user may not read is said to be unreadable, not to be broken.
TEST_F (LoadDiagnosisTest, ABinaryThatCannotBeReadIsSaidSo)
{
    const auto file = write ("Locked.so", realLibrary());
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);
    const auto message = file.getFullPathName() + ": cannot open shared object file: Permission denied";

    ScopedUnprivilegedUser nobody;
    const auto failure = LoadDiagnosis::readLoaderMessage (file, message);
    EXPECT_EQ (failure.cause, Cause::loaderError);
    EXPECT_EQ (failure.summary, "could not be loaded: its file cannot be read (cannot open shared object file: Permission denied)");
}

// What the calls JUCE made tell of a load that found nothing: an exception, the first library the
// loader refused, or the entry points it looked up.
TEST_F (LoadDiagnosisTest, TellsTheCauseFromTheLoadersCalls)
{
    using Lookup = LoaderCalls::Lookup;
    const auto vst2 = folder ("Acme.so").getFullPathName();
    const auto text = writeText ("Text.so", "not a library\n").getFullPathName();
    const auto vst3 = bundle ("Acme.vst3", { thisMachinesFolder() + "/Acme.so" }).getFullPathName();
    const auto threw = [] (const char* exception)
    {
        LoaderCalls calls;
        calls.refusals.push_back ({ "/x.so", "libfoo.so.1: cannot open shared object file: No such file or directory" });
        calls.threw = true;
        calls.exception = exception;
        return calls;
    };

    const struct
    {
        const char* name;
        const char* format;
        juce::String identifier;
        LoaderCalls calls;
        Cause cause;
        juce::String summary, details;
    } cases[] = {
        { "an exception", "VST", vst2, threw ("std::bad_alloc"), Cause::threw, "threw an exception out of its entry point: std::bad_alloc", {} },
        { "an exception of no text", "VST", vst2, threw (""), Cause::threw, "threw an exception out of its entry point", {} },
        { "the first refusal", "VST", text,
          refused ({ { text, "libfoo.so.1: cannot open shared object file: No such file or directory" }, { text, text + ": invalid ELF header" } }),
          Cause::missingLibrary, "needs libfoo.so.1, which is not installed",
          "The system's loader said: libfoo.so.1: cannot open shared object file: No such file or directory" },
        { "a refusal naming no file is of the plugin's", "VST", text, refused ({ { "", text + ": invalid ELF header" } }),
          Cause::notALibrary, "is a text file, not a plugin library", "The system's loader said: " + text + ": invalid ELF header" },
        { "no VST entry point", "VST", vst2, lookedUp ({ Lookup { "VSTPluginMain", false }, Lookup { "main", false }, Lookup { "acme_version", true } }),
          Cause::notAPlugin, "not a plugin: it has no VST entry point (VSTPluginMain or main)", "It looked up: VSTPluginMain, main, and found none" },
        { "a VST entry point", "VST", vst2, lookedUp ({ Lookup { "VSTPluginMain", true } }), Cause::noPlugin,
          "loads, but its entry point VSTPluginMain gave no plugin that could be described", "It looked up: VSTPluginMain; found VSTPluginMain" },
        { "the older VST entry point", "VST", vst2, lookedUp ({ Lookup { "VSTPluginMain", false }, Lookup { "main", true } }), Cause::noPlugin,
          "loads, but its entry point main gave no plugin that could be described", "It looked up: VSTPluginMain, main; found main" },
        { "no VST3 entry point", "VST3", vst3, lookedUp ({ Lookup { "ModuleEntry", true }, Lookup { "GetPluginFactory", false } }),
          Cause::notAPlugin, "not a plugin: it has no VST3 entry point (GetPluginFactory)", "It looked up: GetPluginFactory, and found none" },
        { "a VST3 module that refused to start", "VST3", vst3, lookedUp ({ Lookup { "ModuleEntry", true } }), Cause::noPlugin,
          "loads, but its ModuleEntry function refused to start it", {} },
        { "no calls", "VST3", vst3, {}, Cause::none, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto failure = LoadDiagnosis::diagnose (c.format, c.identifier, c.calls);
        EXPECT_EQ (failure.cause, c.cause);
        EXPECT_EQ (failure.summary, c.summary);
        EXPECT_EQ (failure.details, c.details);
    }
}

// A VST3 bundle without this machine's binary names the machines it has binaries for; what the
// loader then said of the missing file does not hide that.
TEST_F (LoadDiagnosisTest, ABundleWithoutThisMachinesBinaryNamesTheOthers)
{
    const auto here = thisMachinesFolder();
    const juce::String other = onArm() ? "x86_64-linux" : "aarch64-linux";

    const struct
    {
        const char* name;
        juce::StringArray places;
        juce::String summary;
    } cases[] = {
        { "one other", { other + "/Acme.so" }, "has no binary for this machine (" + here + "), only for " + other },
        { "several others", { "i386-linux/Acme.so", other + "/Acme.so", "MacOS/Acme", "x86_64-win/Acme.vst3", "Resources/" },
          "has no binary for this machine (" + here + "), only for "
              + (onArm() ? "i386-linux, macOS, x86_64-linux, x86_64-win" : "aarch64-linux, i386-linux, macOS, x86_64-win") },
        { "none at all", { "Resources/" },
          "has no binary at all: its bundle holds none for this machine (" + here + ") or any other" },
        // JUCE looks for the binary by the bundle's name, which a renamed bundle no longer has.
        { "one named otherwise", { here + "/Acme 1.2.so", other + "/Acme.so" },
          "has no binary for this machine where JUCE looks for it (" + here + "/Acme.so)" },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plugin = bundle ("case" + juce::String (index++) + "/Acme.vst3", c.places);
        const auto expected = PluginBinary::ofPlugin (plugin).getFullPathName();

        LoaderCalls calls;
        calls.refusals.push_back ({ expected, expected + ": cannot open shared object file: No such file or directory" });
        const auto failure = LoadDiagnosis::diagnose ("VST3", plugin.getFullPathName(), calls);

        EXPECT_EQ (failure.cause, Cause::noBinary);
        EXPECT_EQ (failure.summary, c.summary);
        EXPECT_EQ (failure.details, "JUCE loads " + expected + ", which is not there.");
    }
}

// A bundle's moduleinfo.json that could not describe it is named beside whatever else failed; one
// as the SDK's moduleinfotool writes it, with a comma after every entry, is not.
TEST_F (LoadDiagnosisTest, ABundlesBrokenModuleInfoIsNamed)
{
    const auto here = thisMachinesFolder();
    const auto binaryPlace = here + "/Acme.so";
    const juce::String toolsJson = "{\n  \"Name\": \"Acme\",\n  \"Classes\": [\n    {\n      \"Name\": \"Acme\",\n    },\n  ],\n}\n";

    const struct
    {
        const char* name;
        const char* place;
        juce::String json;
        bool refused;
        Cause cause;
        juce::String summaryStart; // empty: the summary is what the load alone says
    } cases[] = {
        { "beside a refusal", "Resources/moduleinfo.json", "{ \"Name\": ", true, Cause::notALibrary,
          "is a text file, not a plugin library; and its Contents/Resources/moduleinfo.json is not valid JSON (" },
        { "alone", "Resources/moduleinfo.json", "{ \"Name\" \"Acme\" }", false, Cause::noPlugin,
          "gave no plugin, and its Contents/Resources/moduleinfo.json is not valid JSON (" },
        { "in the older place", "moduleinfo.json", "[ 1, 2", false, Cause::noPlugin,
          "gave no plugin, and its Contents/moduleinfo.json is not valid JSON (" },
        { "as the SDK writes it", "Resources/moduleinfo.json", toolsJson, true, Cause::notALibrary, {} },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = "case" + juce::String (index++) + "/Acme.vst3";
        const auto plugin = bundle (name, { binaryPlace });
        writeText (name + "/Contents/" + c.place, c.json);
        const auto binary = PluginBinary::ofPlugin (plugin).getFullPathName();

        LoaderCalls calls;

        if (c.refused)
            calls.refusals.push_back ({ binary, binary + ": invalid ELF header" });

        const auto failure = LoadDiagnosis::diagnose ("VST3", plugin.getFullPathName(), calls);
        EXPECT_EQ (failure.cause, c.cause);

        if (c.summaryStart.isEmpty())
        {
            EXPECT_EQ (failure.summary, "is a text file, not a plugin library");
        }
        else
        {
            EXPECT_TRUE (failure.summary.startsWith (c.summaryStart)) << failure.summary;
            EXPECT_TRUE (failure.summary.endsWith (")")) << failure.summary;
        }
    }
}
