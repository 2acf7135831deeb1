#include "ResultHandler.h"

#include "Blame.h"
#include "CrashCause.h"
#include "LogText.h"

ResultHandler::ResultHandler (ScanLog& logToUse, PluginCache& cacheToUse, CacheWriter& writer, FoundPlugins& foundPlugins,
                              Exclusions& exclusionsToUse, LeftoverTrials& trialsToUse)
    : log (logToUse), cache (cacheToUse), cacheWriter (writer), found (foundPlugins), exclusions (exclusionsToUse), trials (trialsToUse)
{
}

void ResultHandler::clear()
{
    failedCount = 0;
    givenUp.clear();
    failedToLoad.clear();
    crashedWithoutCulprit.clear();
}

ResultHandler::Next ResultHandler::take (ParallelLoader::Result& result, const juce::String& formatName)
{
    using Kind = ParallelLoader::Result::Kind;
    const auto& identifier = result.identifier;

    for (const auto signalNumber : result.outsideEnds)
        log.add (LogText::helperEndedFromOutside (signalNumber, identifier));

    switch (result.kind)
    {
        case Kind::crashed:
            return handleCrash (identifier, result.crash, result.failure);

        case Kind::timedOut:
            return handleTimeout (identifier, formatName, result.failure);

        case Kind::notLoaded:
            // No thread to load it in: counted as failed, but the plugin is not to blame. Not
            // handed out again in this scan, so that it is reported once.
            log.add (LogText::failed (identifier));
            givenUp.insert (identifier);
            ++failedCount;
            return {};

        case Kind::otherVersion:
            return { Next::Kind::stopForHelperOfOtherVersion, {}, {}, result.otherVersion };

        case Kind::helperNotStarted:
            // Not the plugin's doing either: counted as failed, not excluded, tried by the next scan.
            log.add (LogText::helperNotStarted (result.helperError, identifier));
            givenUp.insert (identifier);
            ++failedCount;
            endTrial (identifier);
            return {};

        case Kind::endedFromOutside:
            // Not the plugin's fault, so not excluded; but not described either.
            log.add (LogText::endedFromOutsideTimes (ParallelLoader::maxLoadsEndedFromOutside, identifier));
            givenUp.insert (identifier);
            ++failedCount;
            endTrial (identifier);
            cacheWriter.saveIfDue();
            return {};

        case Kind::loaded:
            break;
    }

    // Blamed for a crash since its load returned: it is excluded, and its descriptions are void.
    if (isGivenUp (identifier))
    {
        endTrial (identifier);

        if (onTaken)
            onTaken (result.name);

        return {};
    }

    // A changed plugin that yields nothing loses its old descriptions here.
    const auto taken = found.take (identifier, result.descriptions);

    if (taken.cacheChanged)
        cacheWriter.markChanged();

    endTrial (identifier);

    if (result.descriptions.empty())
    {
        // Excluded now, so that the format's list handed out again after a crash or a hang does
        // not load it again.
        log.add (LogText::failed (identifier));
        logCause (result.failure);
        exclude (identifier, ExcludeList::Reason::failedToLoad, result.failure);
        givenUp.insert (identifier);
        failedToLoad.insert (identifier);
        ++failedCount;
    }
    else
    {
        // Held back until the plugin is in the cache on disk, so that a plugin named in a
        // "Scanned: " line is there even when the process dies right after the line.
        if (taken.described)
            log.addSaved (LogText::scanned (result.name), LogText::scannedNotSaved (result.name));
        else
            log.add (LogText::skippedAlreadyKnown (result.name));
    }

    if (onTaken)
        onTaken (result.name);

    cacheWriter.saveIfDue();
    return {};
}

void ResultHandler::logCause (const LoadFailure& failure)
{
    if (failure.summary.isNotEmpty())
        log.add (LogText::cause (failure.summary));
}

ResultHandler::Next ResultHandler::handleTimeout (const juce::String& identifier, const juce::String& formatName,
                                                  const LoadFailure& failure)
{
    log.add (LogText::timedOut (identifier));
    logCause (failure);
    exclude (identifier, ExcludeList::Reason::timedOut, failure);
    ++failedCount;

    // Not handed out again in this scan, even when it could not be excluded.
    givenUp.insert (identifier);
    endTrial (identifier);
    return { Next::Kind::handOutRemaining, LogText::goingOnAfterTimeout (formatName), {}, {} };
}

ResultHandler::Next ResultHandler::handleCrash (const juce::String& identifier, const ScanHelper::Crash& crash,
                                                const LoadFailure& failure)
{
    using Kind = Blame::Verdict::Kind;
    const auto verdict = Blame::ofCrash (identifier, crash.culprit, crashedWithoutCulprit.count (identifier) != 0);

    switch (verdict.kind)
    {
        case Kind::earlierPlugin:
            blameEarlierPlugin (crash);

            if (verdict.loadedAgain.isNotEmpty())
                log.add (LogText::loadingWhenAnotherCrashed (verdict.loadedAgain));

            break;

        case Kind::notKnownWhose:
            crashedWithoutCulprit.insert (verdict.loadedAgain);
            log.add (LogText::crashedCulpritUnknown (verdict.loadedAgain));
            break;

        case Kind::pluginThatLoaded:
            log.add (LogText::crashedExcluding (verdict.excluded));
            logCause (failure);

            if (verdict.excluded.isNotEmpty())
            {
                exclude (verdict.excluded, ExcludeList::Reason::crashed, failure);
                givenUp.insert (verdict.excluded);
                endTrial (verdict.excluded);
            }

            ++failedCount;
            break;
    }

    return { Next::Kind::handOutRemaining, LogText::goingOnAfterCrash(), verdict.loadedAgain, {} };
}

void ResultHandler::takeLeftovers (const juce::StringArray& markerEntries, bool loadsInHelper)
{
    using Verdict = LeftoverTrials::Verdict;

    for (const auto& [identifier, verdict] : trials.judge (markerEntries, loadsInHelper))
    {
        switch (verdict)
        {
            case Verdict::tryFirst:
                log.add (LogText::leftOverOnce (identifier));
                continue;

            case Verdict::excludeSecondEnd:
                log.add (LogText::leftOverTwice (identifier));
                break;

            case Verdict::excludeLoadedInThisProcess:
                log.add (LogText::leftOverInThisProcess (identifier));
                break;
        }

        exclude (identifier, ExcludeList::Reason::leftOver);
    }

    if (! trials.record())
        log.writeFailed (LogText::excludeListNotWritten());
}

void ResultHandler::blameEarlierPlugin (const ScanHelper::Crash& crash)
{
    const auto& culprit = crash.culprit;
    const auto failure = CrashCause::describe (crash, CrashCause::ownPathOf (culprit));

    // Its load failed, and a thread it left crashed after: the crash is the more telling reason,
    // and it was counted as failed already.
    if (failedToLoad.erase (culprit) > 0)
    {
        log.add (LogText::crashedAfterLoad (culprit));
        logCause (failure);

        if (! exclusions.changeReason (culprit, ExcludeList::Reason::crashedLater, failure))
            log.writeFailed (LogText::excludeListNotWritten());

        return;
    }

    if (isGivenUp (culprit) || exclusions.isExcluded (culprit))
        return;

    log.add (LogText::crashedAfterLoad (culprit));
    logCause (failure);
    exclude (culprit, ExcludeList::Reason::crashedLater, failure);
    givenUp.insert (culprit);
    ++failedCount;

    // Found in this scan, and gone from the cache again.
    found.takeBack (culprit);
}

void ResultHandler::exclude (const juce::String& identifier, ExcludeList::Reason reason, const LoadFailure& failure)
{
    using Outcome = Exclusions::Outcome;
    const auto outcome = exclusions.add (identifier, reason, failure);

    if (outcome == Outcome::added || outcome == Outcome::addedWithoutDetails)
        log.add (LogText::addedToExcludeList (identifier));

    if (outcome == Outcome::notWritten)
        log.writeFailed (LogText::excludeListNotWritten());
    else if (outcome == Outcome::addedWithoutDetails)
        log.writeFailed (LogText::exclusionDetailsNotWritten());

    // A plugin excluded while the cache describes it (a changed one that no longer loads) leaves
    // the cache at once.
    if (outcome != Outcome::alreadyThere && cache.containsFile (identifier))
        removeExcludedFromCache();
}

void ResultHandler::removeExcludedFromCache()
{
    const auto removed = cache.removeIf ([this] (const juce::PluginDescription& type)
                                         { return exclusions.isExcluded (type.fileOrIdentifier); });

    if (removed > 0)
    {
        // Saved before the line is shown, with any plugins found that wait for a save.
        cacheWriter.markChanged();
        log.add (LogText::removedExcludedFromCache (removed));
        cacheWriter.saveAndRelease();
    }
}

void ResultHandler::endTrial (const juce::String& identifier)
{
    if (! trials.end (identifier))
        log.writeFailed (LogText::excludeListNotWritten());
}
