#pragma once

#include "LoadTimeLimit.h"

#include <juce_core/juce_core.h>

#include <cstring>

/**
    Every line the scan logs, in the order a scan may log them. The window and the command line
    show these as they are, and the host maker's support reads them in users' reports: change one
    only on purpose, and its tests with it.

    Numbers are plain decimal, and a plural stays a plural whatever the count.
*/
namespace LogText
{
inline juce::String count (int n) { return juce::String (n); }

//==============================================================================
// The start of a scan.
inline juce::String anotherScanIsUsing (const juce::File& folder)
{
    return "Another scan is using " + folder.getFullPathName() + ": this scan did not start; try again when it has finished";
}
inline juce::String loadedCache (int plugins)           { return "Loaded plugin cache: " + count (plugins) + " plugins"; }
inline juce::String unusableExcludeLine (const juce::String& line)
{
    return "Passed over a line of the exclude list that names no plugin by its absolute path: " + line;
}
inline juce::String moreUnusableExcludeLines (int lines)
{
    return "Passed over " + count (lines) + " more lines of the exclude list that name no plugin by their absolute path";
}
inline juce::String loadedExcludeList (int entries)     { return "Loaded " + count (entries) + " excluded plugins"; }
inline juce::String leftOverInThisProcess (const juce::String& id) { return "Detected crashed plugin from previous session: " + id; }
inline juce::String leftOverTwice (const juce::String& id)  { return "Was loading when the last two scans ended, excluding: " + id; }
inline juce::String leftOverOnce (const juce::String& id)   { return "Was loading when the last scan ended, scanning it first: " + id; }
inline juce::String removedExcludedFromCache (int plugins) { return "Removed " + count (plugins) + " excluded plugins from cache"; }
inline juce::String scanStarts()                        { return "=== Starting plugin scan ==="; }
inline juce::String searchPathsHeading()                { return "Search paths:"; }
inline juce::String searchPath (const juce::String& path) { return "  " + path; }
inline juce::String alreadyKnown (int plugins)          { return "Already known plugins: " + count (plugins); }
inline juce::String helperNotAvailable (const juce::String& reason)
{
    return "Plugin helper not available (" + reason + "): loading plugins in this process";
}

//==============================================================================
// Each format's listing.
inline juce::String scanningFormat (const juce::String& format) { return "Scanning for " + format + " plugins..."; }
inline juce::String nameNotUtf8 (const juce::String& path)  { return "Not scanned, its name is not valid UTF-8 (rename it to scan it): " + path; }
inline juce::String nameHasLineBreak (const juce::String& path) { return "Not scanned, its name holds a line break (rename it to scan it): " + path; }
inline juce::String notAPluginFile (const juce::String& path) { return "Not scanned, not a plugin file (a pipe, socket or device): " + path; }
inline juce::String excludedFromFormat (int plugins, const juce::String& format)
{
    return "Excluded " + count (plugins) + " plugins from " + format + " scan";
}
inline juce::String skippedKnown (int plugins, const juce::String& format)
{
    return "Skipped " + count (plugins) + " already-known " + format + " plugins";
}
inline juce::String goneFromCache (const juce::String& path)    { return "Removed from cache, its file is gone: " + path; }
inline juce::String keptUnreachable (const juce::String& path)  { return "Kept in cache, its file could not be reached: " + path; }
inline juce::String changedSinceExcluded (const juce::String& path) { return "Changed since it was excluded, scanning it again: " + path; }
inline juce::String changedSinceScanned (const juce::String& path)  { return "Changed since its last scan, scanning it again: " + path; }
inline juce::String systemChangedSinceExcluded (const juce::String& path)
{
    return "The system's libraries changed since it was excluded for a missing or old library, scanning it again: " + path;
}
inline juce::String folderChangedSinceExcluded (const juce::String& path)
{
    return "Its folder changed since it was excluded for a missing library, scanning it again: " + path;
}

//==============================================================================
// Each plugin's result.
inline juce::String scanned (const juce::String& name)      { return "Scanned: " + name; }
inline juce::String scannedNotSaved (const juce::String& name) { return "Scanned, but not saved: " + name; }
inline juce::String skippedAlreadyKnown (const juce::String& name) { return "Skipped (already known): " + name; }
inline juce::String failed (const juce::String& id)         { return "FAILED: " + id; }
inline juce::String addedToExcludeList (const juce::String& id) { return "Added to exclude list: " + id; }
inline juce::String timedOut (const juce::String& id)
{
    return "TIMEOUT (" + juce::String (LoadTimeLimit::limitSeconds) + "s): " + id + " - skipping";
}
inline juce::String helperNotStarted (const juce::String& reason, const juce::String& id)
{
    return "Not scanned, its plugin helper would not start (" + reason + "): " + id;
}
/** Under a failure's line: why, where the helper or the system could tell. */
inline juce::String cause (const juce::String& words)     { return "  Cause: " + words; }
inline juce::String endedFromOutsideTimes (int times, const juce::String& id)
{
    return "Not scanned, its helper was ended from outside " + count (times) + " times: " + id;
}

/** "Terminated", "Segmentation fault", or "exit" for 0. */
inline juce::String describeSignal (int signalNumber)
{
    return signalNumber == 0 ? juce::String ("exit") : juce::String (::strsignal (signalNumber));
}
inline juce::String helperEndedFromOutside (int signalNumber, const juce::String& id)
{
    return "Plugin helper ended from outside (" + describeSignal (signalNumber) + ") while loading: " + id;
}

//==============================================================================
// Crashes, and how the format goes on after one or after a time-out.
inline juce::String loadingWhenAnotherCrashed (const juce::String& id) { return "Was loading when another plugin crashed, scanning it again: " + id; }
inline juce::String crashedCulpritUnknown (const juce::String& id)
{
    return "CRASHED: " + id + " - not known whose code crashed, scanning it again alone";
}
inline juce::String crashedExcluding (const juce::String& id)
{
    return "CRASHED: " + (id.isNotEmpty() ? id : juce::String ("unknown plugin")) + " - excluding";
}
inline juce::String crashedAfterLoad (const juce::String& id) { return "CRASHED after its load returned: " + id + " - excluding"; }
inline juce::String goingOnAfterCrash()                     { return "Restarted scanner after crash, continuing..."; }
inline juce::String goingOnAfterTimeout (const juce::String& format)
{
    return "Restarted scanner for " + format + " format, continuing...";
}

//==============================================================================
// Writes that failed.
inline juce::String excludeListNotWritten()                 { return "ERROR: Failed to write to exclude list file"; }
inline juce::String cacheNotWritten()                       { return "ERROR: Failed to write plugin cache file"; }
inline juce::String markerNotWritten()                      { return "ERROR: Failed to write loading marker file"; }
inline juce::String exclusionDetailsNotWritten()            { return "ERROR: Failed to write exclusion details file"; }
inline juce::String cacheWrittenAfterFailures()
{
    return "Wrote the plugin cache file after all: the plugins not saved before are in it now";
}
inline juce::String hostFolderNotWritable (const juce::File& folder, const juce::String& reason)
{
    return "ERROR: Cannot write in the host data folder (" + reason + "), so nothing this scan finds can be saved: "
         + folder.getFullPathName();
}

//==============================================================================
// The end of a scan.
inline juce::String stopRequested()                         { return "Stop requested..."; }
inline juce::String stoppedByUser (int newPlugins)          { return "Scan stopped by user. Found " + count (newPlugins) + " new plugins."; }
inline juce::String helperOfOtherVersion (const juce::File& helper, const juce::String& helperVersion,
                                          const juce::String& programVersion)
{
    return "Not scanning: the plugin helper " + helper.getFullPathName() + " belongs to another version of this program ("
         + (helperVersion.isNotEmpty() ? helperVersion : juce::String ("an earlier one")) + ", this is " + programVersion
         + "): restart the program to scan";
}
inline juce::String stoppedForHelperOfOtherVersion (const juce::File& helper, const juce::String& helperVersion,
                                                    const juce::String& programVersion, int newPlugins)
{
    return "Scan stopped: the plugin helper " + helper.getFullPathName() + " belongs to another version of this program ("
         + (helperVersion.isNotEmpty() ? helperVersion : juce::String ("an earlier one")) + ", this is " + programVersion
         + "): restart the program to scan the rest. Found " + count (newPlugins) + " new plugins.";
}
inline juce::String scanComplete()                          { return "=== Scan complete ==="; }
inline juce::String newPluginsFound (int plugins)           { return "New plugins found: " + count (plugins); }
inline juce::String changedScannedAgain (int plugins)       { return "Changed plugins scanned again: " + count (plugins); }
inline juce::String totalInCache (int plugins)              { return "Total plugins in cache: " + count (plugins); }
inline juce::String totalInUnreadableCache (const juce::String& problem)
{
    return "Total plugins in cache: unknown (the file could not be read: " + problem + ")";
}
inline juce::String notSaved (int plugins)
{
    return "Not saved: the scan's list of " + count (plugins) + " plugins, as the plugin cache file could not be written";
}
inline juce::String failedCount (int plugins)               { return "Failed: " + count (plugins); }
inline juce::String output (const juce::File& cache)        { return "Output: " + cache.getFullPathName(); }
} // namespace LogText
