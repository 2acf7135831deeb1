#pragma once

#include "ScanHelper.h"

/**
    Why a plugin's crash ended its helper, in words: the signal, and whose code the crashing
    instruction lay in, as the helper found it (MappedFiles): the plugin's own library (its file,
    or a file in its bundle), another library it loaded, the system's, the helper's own hosting
    code, or code that was no longer loaded. A helper that exited rather than crashed says so, and
    a crash of the system's loader reading a broken binary (PluginBinary) what is wrong with it.

    Threads: any.
*/
namespace CrashCause
{
/** The crash of `crash`, held against the plugin whose own files are or lie in `ownPath`. */
LoadFailure describe (const ScanHelper::Crash& crash, const juce::String& ownPath);

/** The plugin's own files: its path, but for an Audio Unit, its bundle. */
juce::String ownPathOf (const juce::String& identifier);
} // namespace CrashCause
