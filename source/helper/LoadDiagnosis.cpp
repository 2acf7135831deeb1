#include "LoadDiagnosis.h"

#include "PluginBinary.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <initializer_list>
#include <memory>


namespace
{
using Cause = LoadFailure::Cause;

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
LoadFailure binaryFailure (const juce::File& file, const juce::String& loaderSaid, const juce::String& details)
{
    const auto binary = PluginBinary::examine (file);

    if (const auto problem = binary.describeProblem(); problem.isNotEmpty())
        return failure (binary.kind == PluginBinary::Kind::otherMachine ? Cause::wrongArchitecture : Cause::notALibrary, problem, details);

    if (binary.kind == PluginBinary::Kind::missing)
        return failure (Cause::loaderError, "could not be loaded: its file " + file.getFullPathName() + " is not there", details);

    if (binary.kind == PluginBinary::Kind::unreadable)
        return failure (Cause::loaderError, "could not be loaded: its file cannot be read (" + loaderSaid + ")", details);

    return failure (Cause::loaderError, "was refused by the system's loader: " + loaderSaid, details);
}
} // namespace

LoadFailure LoadDiagnosis::readLoaderMessage (const juce::File& binary, const juce::String& message)
{
    const auto details = "The system's loader said: " + message;

    // "<object>: <what>", where the object is the file the loader was loading then: the plugin's
    // binary, or a library it needs. A few messages name no file ("cannot create cache for
    // search path: ..."): they are the loader's alone.
    const auto binaryPath = binary.getFullPathName();
    const bool aboutBinary = message.startsWith (binaryPath + ": ");
    const auto before = message.upToFirstOccurrenceOf (": ", false, false);
    const bool namesFile = message.contains (": ") && ! before.containsChar (' ') && (before.contains (".so") || before.startsWithChar ('/'));
    const auto object = aboutBinary ? binaryPath : namesFile ? before : juce::String();
    const auto what = aboutBinary ? message.substring (binaryPath.length() + 2)
                                  : namesFile ? message.fromFirstOccurrenceOf (": ", false, false) : message;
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

    if (! aboutBinary && ! namesFile)
        return failure (Cause::loaderError, "was refused by the system's loader: " + message, details);

    if (! aboutBinary)
    {
        if (what.startsWith ("cannot open shared object file: No such file or directory"))
            return failure (Cause::missingLibrary, "needs " + objectName + ", which is not installed", details);

        if (what.startsWith ("wrong ELF class"))
            return failure (Cause::missingLibrary, "needs " + objectName + " for this machine; the one installed is built for another word size",
                            details);

        return failure (Cause::missingLibrary, "needs " + objectName + ", which could not be loaded: " + what, details);
    }

    return binaryFailure (binary, what, details);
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
LoadFailure missingBundleBinary (const juce::File& bundle)
{
    const auto expected = PluginBinary::ofPlugin (bundle);

    if (expected == bundle || expected.existsAsFile())
        return {};

    const auto folder = expected.getParentDirectory().getFileName();
    const auto details = "JUCE loads " + expected.getFullPathName() + ", which is not there.";

    // This machine's folder is there, but not the binary by the bundle's name (a bundle renamed?).
    if (expected.getParentDirectory().isDirectory())
        return failure (Cause::noBinary, "has no binary for this machine where JUCE looks for it (" + folder + "/" + expected.getFileName() + ")",
                        details);

    juce::StringArray others;

    for (const auto& child : bundle.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false))
    {
        const auto name = child.getFileName();

        if (name.endsWith ("-linux") || name.endsWith ("-win"))
            others.add (name);
        else if (name == "MacOS")
            others.add ("macOS");
    }

    others.sort (true);

    if (others.isEmpty())
        return failure (Cause::noBinary, "has no binary at all: its bundle holds none for this machine (" + folder + ") or any other", details);

    return failure (Cause::noBinary, "has no binary for this machine (" + folder + "), only for " + others.joinIntoString (", "), details);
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
