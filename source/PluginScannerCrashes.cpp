// The scanner's answers to a step that hung or crashed: whom to blame, what to exclude, and how
// the format goes on without it.

#include "PluginScanner.h"

#include <cstring>

juce::String PluginScanner::describeSignal (int signalNumber)
{
    return signalNumber == 0 ? juce::String ("exit") : juce::String (::strsignal (signalNumber));
}

void PluginScanner::handleScanTimeout()
{
    const auto entry = readLastDeadMansPedalEntry();
    log ("TIMEOUT (15s): " + (entry.isNotEmpty() ? entry : juce::String ("unknown plugin")) + " - skipping");

    if (entry.isNotEmpty())
        addToExcludeList (juce::StringArray (entry), ExcludeList::Reason::timedOut);

    ++failedCount;
    stepRunning = false;

    juce::String identifier;

    {
        const std::lock_guard<std::mutex> guard (scanState->lock);
        identifier = scanState->identifier;
    }

    if (identifier.isNotEmpty())
    {
        givenUpEntries.insert (identifier);
        endTrial (identifier);
    }

    // Killing the helper ends the load, and the format restarts once the step's thread has
    // returned, having rewritten the loading marker and read the list's blacklist for the last
    // time. A step that loads in this process cannot be ended, and is left where it is.
    if (helper->kill())
        abandonedStep = scanState;

    scanState = std::make_shared<ScanState>();

    if (abandonedStep == nullptr)
        restartFormat (false);
}

void PluginScanner::handleStepCrash (const juce::String& identifier, const ScanHelper::Crash& crash)
{
    scanState = std::make_shared<ScanState>();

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

void PluginScanner::blameCrashesBetweenLoads()
{
    for (const auto& crash : helper->takeCrashesBetweenLoads())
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

    // The format's listing is not walked again. The failures the replaced directory scanner found
    // are in the new list again and are reported when they fail again.
    directoryScanner = makeDirectoryScanner (*format, listPendingEntries (*format).entries);

    log (afterCrash ? juce::String ("Restarted scanner after crash, continuing...")
                    : "Restarted scanner for " + format->getName() + " format, continuing...");
}
