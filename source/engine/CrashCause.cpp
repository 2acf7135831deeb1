#include "CrashCause.h"

#include "AudioUnitComponents.h"
#include "HelperProtocol.h"
#include "LogText.h"
#include "PluginBinary.h"

#include <csignal>

namespace
{
// The fault signals by their names, which a bug report or a search needs.
juce::String nameOf (int signalNumber)
{
    struct Named
    {
        int number;
        const char* name;
    };

    for (const auto& named : { Named { SIGSEGV, "SIGSEGV" }, Named { SIGBUS, "SIGBUS" }, Named { SIGILL, "SIGILL" },
                               Named { SIGFPE, "SIGFPE" }, Named { SIGABRT, "SIGABRT" }, Named { SIGSYS, "SIGSYS" },
                               Named { SIGTRAP, "SIGTRAP" } })
        if (named.number == signalNumber)
            return juce::String (named.name) + ", " + LogText::describeSignal (signalNumber);

    return LogText::describeSignal (signalNumber);
}

// The folders the system's loader takes its own libraries from, and the multiarch folders in them.
bool isSystemLibraryFolder (const juce::File& folder)
{
    for (const auto* system : { "/lib", "/lib32", "/lib64", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/local/lib", "/System/Library" })
    {
        const juce::File systemFolder (system);

        if (folder == systemFolder || (folder.getParentDirectory() == systemFolder && folder.getFileName().endsWith ("-linux-gnu")))
            return true;
    }

    return folder.isAChildOf (juce::File ("/System/Library"));
}

bool isOwnFile (const juce::File& file, const juce::String& ownPath)
{
    const juce::File own (ownPath);
    return ownPath.isNotEmpty() && (file == own || file.isAChildOf (own));
}

juce::String whereItCrashed (const ScanHelper::Crash& crash, const juce::String& ownPath)
{
    // A library deleted since it was mapped (replaced on disk meanwhile) is named so by the system.
    const juce::String deleted (" (deleted)");
    const auto codeFile = crash.codeFile.endsWith (deleted) ? crash.codeFile.dropLastCharacters (deleted.length()) : crash.codeFile;

    if (codeFile.isEmpty())
        return {};

    if (codeFile == HelperProtocol::codeUnloaded)
        return "in code that was no longer loaded (a thread it left running after its library was unloaded?)";

    if (codeFile == HelperProtocol::codeInNoFile)
        return "in memory that holds no library's code (code made as it ran, or a jump to nowhere)";

    const juce::File file (codeFile);

    if (isOwnFile (file, ownPath))
        return "in its own code (" + file.getFileName() + ")";

    if (crash.inHelperCode)
        return "in the scanner's helper, in JUCE's code hosting the plugin";

    if (isSystemLibraryFolder (file.getParentDirectory()))
        return "in the system's library " + file.getFileName();

    return "in " + file.getFileName() + ", a library it loaded (" + file.getParentDirectory().getFullPathName() + ")";
}
} // namespace

juce::String CrashCause::ownPathOf (const juce::String& identifier)
{
    return AudioUnitComponents::isAudioUnit (identifier) ? AudioUnitComponents::findBundle (identifier).getFullPathName() : identifier;
}

LoadFailure CrashCause::describe (const ScanHelper::Crash& crash, const juce::String& ownPath)
{
    LoadFailure failure;

    if (crash.signal == 0)
    {
        failure.cause = LoadFailure::Cause::exited;
        failure.summary = "ended its helper by calling exit() (status " + juce::String (crash.exitStatus) + ")";
        return failure;
    }

    const auto where = whereItCrashed (crash, ownPath);
    const auto signal = nameOf (crash.signal);
    failure.cause = LoadFailure::Cause::crashed;

    // The system's loader faults on a binary that is cut short, as it maps more than there is.
    const auto codeFile = juce::File::createFileWithoutCheckingPath (crash.codeFile);
    const auto isLoader = (codeFile.getFileName().startsWith ("ld-linux") || codeFile.getFileName().startsWith ("ld.so")
                           || codeFile.getFileName().startsWith ("ld64.so"))
                       && isSystemLibraryFolder (codeFile.getParentDirectory());
    const auto binary = isLoader
                            ? PluginBinary::examine (PluginBinary::ofPlugin (juce::File::createFileWithoutCheckingPath (ownPath)))
                            : PluginBinary();

    if (const auto problem = binary.describeProblem(); problem.isNotEmpty())
    {
        failure.cause = LoadFailure::Cause::notALibrary;
        failure.summary = problem + ", and the system's loader crashed (" + signal + ") reading it";
    }
    // abort() raises its signal inside the C library, whoever called it.
    else if (crash.signal == SIGABRT && (where.isEmpty() || where.startsWith ("in the system's library")))
        failure.summary = "aborted (" + signal + "): it called abort(), or a check in its code or in a library's failed";
    else
        failure.summary = "crashed (" + signal + ")" + (where.isNotEmpty() ? " " + where : juce::String());

    failure.details = "Signal: " + signal + " (" + juce::String (crash.signal) + ")";

    if (crash.codeFile.isNotEmpty())
        failure.details << "\nThe crashing instruction lay in: " << crash.codeFile;

    return failure;
}
