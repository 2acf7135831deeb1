// The scanner's answers to a load that hung or crashed: whom to blame, what to exclude, and how
// the format goes on without it.

#include "PluginScanner.h"

#include <cstring>
#include <utility>

juce::String PluginScanner::describeSignal (int signalNumber)
{
    return signalNumber == 0 ? juce::String ("exit") : juce::String (::strsignal (signalNumber));
}

void PluginScanner::handleScanTimeout (const juce::String& identifier)
{
    log ("TIMEOUT (15s): " + identifier + " - skipping");
    addToExcludeList (juce::StringArray (identifier), ExcludeList::Reason::timedOut);
    ++failedCount;

    // Not handed out again in this scan, even when it could not be excluded.
    givenUpEntries.insert (identifier);
    endTrial (identifier);
    restartFormat (false);
}

void PluginScanner::handleStepCrash (const juce::String& identifier, const ScanHelper::Crash& crash)
{
    // A thread an earlier plugin left running crashed: that plugin is to blame, and the one that
    // was loading is loaded again, first.
    if (crash.culprit.isNotEmpty() && crash.culprit != identifier)
    {
        blameEarlierPlugin (crash.culprit);

        if (identifier.isNotEmpty())
        {
            log ("Was loading when another plugin crashed, scanning it again: " + identifier);
            retryEntry = identifier;
        }

        restartFormat (true);
        return;
    }

    // The helper could not tell whose code crashed: the plugin is loaded once more, alone in a
    // fresh helper, and only a second crash is held against it.
    if (crash.culprit.isEmpty() && identifier.isNotEmpty() && crashedWithoutCulprit.insert (identifier).second)
    {
        log ("CRASHED: " + identifier + " - not known whose code crashed, scanning it again alone");
        retryEntry = identifier;
        restartFormat (true);
        return;
    }

    log ("CRASHED: " + (identifier.isNotEmpty() ? identifier : juce::String ("unknown plugin")) + " - excluding");

    if (identifier.isNotEmpty())
    {
        addToExcludeList (juce::StringArray (identifier), ExcludeList::Reason::crashed);
        givenUpEntries.insert (identifier);
        endTrial (identifier);
    }

    ++failedCount;
    restartFormat (true);
}

void PluginScanner::blameEarlierPlugin (const juce::String& culprit)
{
    // Its load failed, and a thread it left crashed after: the crash is the more telling reason,
    // and it was counted as failed already.
    if (failedEntries.erase (culprit) > 0)
    {
        log ("CRASHED after its load returned: " + culprit + " - excluding");
        changeExclusionReason (culprit, ExcludeList::Reason::crashedLater);
        return;
    }

    if (givenUpEntries.count (culprit) != 0 || isPluginExcluded (culprit))
        return;

    log ("CRASHED after its load returned: " + culprit + " - excluding");
    addToExcludeList (juce::StringArray (culprit), ExcludeList::Reason::crashedLater);
    givenUpEntries.insert (culprit);
    ++failedCount;

    // Found in this scan, and gone from the cache again.
    if (const auto found = newPluginsByFile.find (culprit); found != newPluginsByFile.end())
    {
        newPluginCount -= found->second;
        newPluginsByFile.erase (found);
    }
}

void PluginScanner::blameReportedCrashes()
{
    // A plugin's own crash while it loaded is its result's to report; another's is blamed now.
    for (const auto& crash : loader->takeCrashes())
        if (crash.culprit != crash.loading)
            blameEarlierPlugin (crash.culprit);
}

void PluginScanner::restartFormat (bool afterCrash)
{
    auto* format = formatManager->getFormat (currentFormatIndex);

    if (format == nullptr)
    {
        ++currentFormatIndex;
        scanNextFormat();
        return;
    }

    // The format's listing is not walked again. Loads of plugins still to come keep running for
    // the new list.
    const auto pending = listPendingEntries (*format);
    loader->setEntries (*format, pending.entries, std::exchange (retryEntry, {}));
    reportMarkerWriteFailures();

    log (afterCrash ? juce::String ("Restarted scanner after crash, continuing...")
                    : "Restarted scanner for " + format->getName() + " format, continuing...");
}
