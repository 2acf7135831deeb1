#include "ParallelLoader.h"
#include "LoadingMarker.h"

#include <algorithm>
#include <system_error>
#include <thread>

struct ParallelLoader::Load
{
    Load (juce::String id, juce::uint32 nowMs, bool watchGaps) : identifier (std::move (id)), limit (nowMs, watchGaps) {}

    const juce::String identifier;

    // Written by the load's thread before it sets `returned`, and read only after that.
    Result result;
    bool killed = false;
    bool helperUnavailable = false;
    std::atomic<bool> returned { false };
    /** Counts the fresh starts (after ends from outside, or to confirm a failure in a fresh
        helper), so that the clock starts again too.
    */
    std::atomic<int> loadStarts { 0 };
    /** Set before the load is ended: its thread returns without loading again. */
    std::atomic<bool> cancelled { false };
    /** Set before the helper is killed to try the load again in a fresh helper. */
    std::atomic<bool> retryInFreshHelper { false };

    // Message thread only.
    bool inProcess = false;
    LoadTimeLimit limit;
    int seenStarts = 0;
    int slot = -1;
    bool collected = false;
    bool timedOut = false;
    bool abandoned = false;
    /** Its first time-out, in a helper others had loaded in, was not taken as final. */
    bool confirmingTimeout = false;
};

int ParallelLoader::getDefaultJobs()
{
    return juce::jlimit (1, 8, juce::SystemStats::getNumCpus());
}

ParallelLoader::ParallelLoader (std::shared_ptr<juce::AudioPluginFormatManager> formatsToUse,
                                juce::File helperProgram, juce::File loadingMarker, ScanEnvironment environmentToUse)
    : formats (std::move (formatsToUse)),
      helperExecutable (std::move (helperProgram)),
      markerFile (std::move (loadingMarker)),
      environment (environmentToUse)
{
    setJobs (1);
}

ParallelLoader::~ParallelLoader()
{
    close();
}

void ParallelLoader::setJobs (int newJobs)
{
    jobs = juce::jlimit (1, maxJobs, newJobs);

    while ((int) helpers.size() < jobs)
    {
        helpers.push_back (std::make_shared<ScanHelper> (helperExecutable));
        running.emplace_back();
    }
}

void ParallelLoader::checkHelper()
{
    helpers.front()->checkExecutable();
    inProcess = ! helpers.front()->isAvailable();
}

juce::String ParallelLoader::takeHelperFailure()
{
    for (auto& helper : helpers)
        if (auto reason = helper->takeFailure(); reason.isNotEmpty())
            return reason;

    return {};
}

std::vector<ScanHelper::Crash> ParallelLoader::takeCrashes()
{
    std::vector<ScanHelper::Crash> crashes;

    for (size_t slot = 0; slot < helpers.size(); ++slot)
    {
        // An idle helper's crash is read here; a busy one's by its load.
        if (running[slot] == nullptr)
            helpers[slot]->checkIdle();

        for (auto& crash : helpers[slot]->takeCrashes())
            crashes.push_back (std::move (crash));
    }

    return crashes;
}

//==============================================================================
void ParallelLoader::setEntries (juce::AudioPluginFormat& newFormat, const juce::StringArray& entries,
                                 const juce::String& loadFirstAlone)
{
    collectReturned();

    // The old list's loads still to be taken, in order: the new list takes them over.
    std::vector<std::shared_ptr<Load>> pending;

    for (size_t i = (size_t) nextResult; i < loads.size(); ++i)
        if (loads[i] != nullptr)
            pending.push_back (std::move (loads[i]));

    std::vector<std::shared_ptr<Load>> newLoads ((size_t) entries.size());

    if (&newFormat == format)
    {
        for (int i = 0; i < entries.size(); ++i)
        {
            if (entries[i] == loadFirstAlone)
                continue;

            const auto found = std::find_if (pending.begin(), pending.end(), [&] (const std::shared_ptr<Load>& load)
                                             { return load != nullptr && load->identifier == entries[i]; });

            if (found != pending.end())
                newLoads[(size_t) i] = std::move (*found);
        }
    }

    // Loads the new list does not want are ended; their slots are free once they return.
    for (auto& load : pending)
        if (load != nullptr && load->slot >= 0 && ! load->inProcess)
            cancel (*load);

    format = &newFormat;
    identifiers = entries;
    loads = std::move (newLoads);
    nextResult = 0;
    loadAlone = loadFirstAlone;
    startLoads();
}

void ParallelLoader::clear()
{
    collectReturned();

    for (auto& load : running)
        if (load != nullptr && ! load->inProcess)
            cancel (*load);

    format = nullptr;
    identifiers.clear();
    loads.clear();
    nextResult = 0;
    loadAlone = {};
}

void ParallelLoader::close()
{
    closed = true;

    for (auto& load : running)
        if (load != nullptr)
            load->cancelled.store (true);

    for (auto& helper : helpers)
        helper->close();
}

void ParallelLoader::cancel (Load& load)
{
    // Flagged first: a load whose thread has not reached its helper yet then never loads.
    load.cancelled.store (true);
    helpers[(size_t) load.slot]->kill();
}

void ParallelLoader::endIdleHelpers()
{
    for (size_t slot = 0; slot < helpers.size(); ++slot)
        if (running[slot] == nullptr)
            helpers[slot]->kill();
}

bool ParallelLoader::haveLoadsReturned() const
{
    return std::all_of (running.begin(), running.end(), [] (const std::shared_ptr<Load>& load)
                        { return load == nullptr || load->returned.load(); });
}

float ParallelLoader::getProgress() const
{
    return identifiers.isEmpty() ? 1.0f : (float) nextResult / (float) identifiers.size();
}

ParallelLoader::InProgress ParallelLoader::getLoadsInProgress() const
{
    InProgress inProgress;
    int count = 0;

    // The marker's order is the order the loads began.
    for (const auto& load : marked)
    {
        if (load->abandoned || load->cancelled.load() || load->returned.load())
            continue;

        if (count++ == 0)
            inProgress.longest = load->identifier;
    }

    inProgress.others = juce::jmax (0, count - 1);
    return inProgress;
}

//==============================================================================
std::optional<ParallelLoader::Result> ParallelLoader::takeNextResult()
{
    if (closed)
        return {};

    collectReturned();
    checkTimeouts();
    startLoads();

    if (isListDone())
        return {};

    const auto load = loads[(size_t) nextResult];

    if (load == nullptr || ! (load->collected || load->abandoned))
        return {};

    Result result;

    if (load->timedOut)
    {
        result.identifier = load->identifier;
        result.kind = Result::Kind::timedOut;
    }
    else
    {
        result = std::move (load->result);
    }

    loads[(size_t) nextResult++].reset();

    // The window has moved on: the next loads may start.
    startLoads();
    return result;
}

std::vector<ParallelLoader::Result> ParallelLoader::takeUnreportedResults()
{
    collectReturned();
    std::vector<Result> found;

    for (size_t i = (size_t) nextResult; i < loads.size(); ++i)
    {
        auto& load = loads[i];

        if (load != nullptr && load->collected && ! load->timedOut && load->result.kind == Result::Kind::loaded)
        {
            found.push_back (std::move (load->result));
            load.reset();
        }
    }

    return found;
}

void ParallelLoader::startLoads()
{
    if (closed || format == nullptr)
        return;

    const auto end = std::min ((int) loads.size(), nextResult + maxLoadsAhead);

    for (int i = nextResult; i < end; ++i)
    {
        if (loads[(size_t) i] != nullptr)
            continue;

        const auto slot = findFreeSlot();

        if (slot < 0)
            break;

        start (i, slot);
    }
}

int ParallelLoader::findFreeSlot() const
{
    const int slots = inProcess ? 1 : jobs;

    for (int slot = 0; slot < slots; ++slot)
        if (running[(size_t) slot] == nullptr)
            return slot;

    return -1;
}

void ParallelLoader::start (int index, int slot)
{
    // The clock starts before the marker names the load, so that it never runs late.
    auto load = std::make_shared<Load> (identifiers[index], environment.readMillisecondCounter(), environment.readUsage != nullptr);
    load->inProcess = inProcess;
    load->slot = slot;
    loads[(size_t) index] = load;
    running[(size_t) slot] = load;

    // On disk before the plugin's code runs.
    marked.push_back (load);
    writeMarker();

    std::shared_ptr<ScanHelper> helper;

    if (! inProcess)
    {
        helper = helpers[(size_t) slot];

        // A plugin loaded again after a crash nobody could pin on a plugin gets a helper that no
        // other plugin's code has run in.
        if (load->identifier == loadAlone)
        {
            helper->kill();
            loadAlone = {};
        }
    }

    auto work = [load, helper, formatsKept = formats, &loadFormat = *format,
                 owner = juce::WeakReference<ParallelLoader> (this)]() mutable
    {
        run (load, helper, loadFormat);

        struct Wake
        {
            // Posted again until the load has marked itself returned, which follows at once.
            static void post (std::shared_ptr<Load> returning, std::shared_ptr<juce::AudioPluginFormatManager> keep,
                              juce::WeakReference<ParallelLoader> loader)
            {
                juce::MessageManager::callAsync ([returning, keep, loader]() mutable
                {
                    if (! returning->returned.load())
                        post (std::move (returning), std::move (keep), std::move (loader));
                    else if (auto* l = loader.get(); l != nullptr && l->onLoadReturned != nullptr)
                        l->onLoadReturned();
                });
            }
        };

        // Posted before the flag, so that a load seen returned makes no further JUCE call; the
        // format manager's last owner may be this thread, and its formats go on the message thread.
        Wake::post (load, std::move (formatsKept), std::move (owner));
        load->returned.store (true);
    };

    try
    {
        environment.startThread (std::move (work));
    }
    catch (const std::system_error&)
    {
        // No thread, so no load: the plugin is not to blame.
        load->result.identifier = load->identifier;
        load->result.kind = Result::Kind::notLoaded;
        load->returned.store (true);
    }
}

void ParallelLoader::run (const std::shared_ptr<Load>& load, const std::shared_ptr<ScanHelper>& helper,
                          juce::AudioPluginFormat& loadFormat)
{
    auto& result = load->result;
    result.identifier = load->identifier;
    result.name = loadFormat.getNameOfPluginFromIdentifier (load->identifier);
    juce::OwnedArray<juce::PluginDescription> found;

    if (helper != nullptr)
    {
        int outsideEnds = 0;
        bool failureConfirmed = false;

        for (;;)
        {
            const auto outcome = helper->load (loadFormat.getName(), load->identifier, found, &load->cancelled);

            if (outcome == ScanHelper::Outcome::endedFromOutside)
            {
                // Not the plugin's doing: loaded again in a fresh helper, a few times at most,
                // each time with the whole time limit.
                found.clear();
                result.outsideEnds.push_back (helper->getLastCrash().signal);

                if (++outsideEnds < maxLoadsEndedFromOutside)
                {
                    load->loadStarts.fetch_add (1);
                    continue;
                }

                result.kind = Result::Kind::endedFromOutside;
            }
            else if (outcome == ScanHelper::Outcome::described && found.isEmpty() && ! failureConfirmed
                     && ! helper->wasLastLoadInFreshHelper() && ! load->cancelled.load())
            {
                // Perhaps failed for what an earlier plugin left in the helper: once more, alone.
                failureConfirmed = true;
                helper->kill();
                load->loadStarts.fetch_add (1);
                continue;
            }
            else if (outcome == ScanHelper::Outcome::crashed)
            {
                found.clear();
                result.kind = Result::Kind::crashed;
                result.crash = helper->getLastCrash();
            }
            else if (outcome == ScanHelper::Outcome::killed)
            {
                // The watchdog ended a first time-out to try again in a fresh helper.
                if (load->retryInFreshHelper.exchange (false) && ! load->cancelled.load())
                    continue;

                load->killed = true;
            }
            else if (outcome == ScanHelper::Outcome::unavailable)
            {
                load->helperUnavailable = true;
            }
            else if (outcome == ScanHelper::Outcome::otherVersion)
            {
                result.kind = Result::Kind::otherVersion;
                result.otherVersion = helper->getOtherVersion();
            }

            load->retryInFreshHelper.store (false);
            break;
        }
    }
    else
    {
        try
        {
            loadFormat.findAllTypesForFile (found, load->identifier);
        }
        catch (...)
        {
            // A plugin that throws out of its entry point yields nothing, like one that fails.
            found.clear();
        }
    }

    for (const auto* description : found)
        if (description != nullptr)
            result.descriptions.push_back (*description);
}

void ParallelLoader::collectReturned()
{
    // Loads that returned together cost the marker one rewrite.
    bool unmarked = false;

    for (auto& load : running)
    {
        if (load == nullptr || ! load->returned.load())
            continue;

        load->collected = true;
        load->slot = -1;
        unmarked = unmark (*load) || unmarked;

        // A load that could not use its helper, or was ended for no fault of its plugin, starts
        // again; without a helper, in this process.
        if (load->helperUnavailable)
            inProcess = true;

        if ((load->helperUnavailable || (load->killed && ! load->timedOut)) && ! closed)
            for (auto& entry : loads)
                if (entry == load)
                    entry.reset();

        load.reset();
    }

    for (auto i = abandoned.size(); i-- > 0;)
    {
        if (abandoned[i]->returned.load())
        {
            unmarked = unmark (*abandoned[i]) || unmarked;
            abandoned.erase (abandoned.begin() + (std::ptrdiff_t) i);
        }
    }

    if (unmarked)
        writeMarker();
}

void ParallelLoader::checkTimeouts()
{
    const auto now = environment.readMillisecondCounter();

    for (auto& load : running)
    {
        if (load == nullptr || load->timedOut || load->cancelled.load())
            continue;

        if (const auto starts = load->loadStarts.load(); starts != load->seenStarts)
        {
            load->seenStarts = starts;
            load->limit.restart (now);
        }

        auto* helper = load->inProcess ? nullptr : helpers[(size_t) load->slot].get();
        const auto usage = helper != nullptr && environment.readUsage != nullptr ? environment.readUsage (helper->getProcessId()) : HelperThreadUsage();

        if (! load->limit.countUntil (now, usage) || ! LoadTimeLimit::appliesTo (load->identifier))
            continue;

        if (helper != nullptr)
        {
            // Its thread is about to take the answer: a pause of this program, say, let it wait.
            if (helper->hasAnswered())
                continue;

            // What an earlier plugin left in the helper may be what holds it up: once more, alone.
            if (! load->confirmingTimeout && helper->isLoadingInReusedHelper())
            {
                load->confirmingTimeout = true;
                load->limit.restart (now);
                load->retryInFreshHelper.store (true);
                helper->kill();
                continue;
            }

            // A killed helper's load returns at once, and is collected then.
            load->timedOut = true;
            cancel (*load);
            continue;
        }

        // A load in this process cannot be ended; it is left to run, unobserved.
        load->timedOut = true;
        load->abandoned = true;
        load->slot = -1;
        abandoned.push_back (std::move (load));
    }
}

bool ParallelLoader::unmark (const Load& load)
{
    const auto found = std::find_if (marked.begin(), marked.end(), [&] (const std::shared_ptr<Load>& l) { return l.get() == &load; });

    if (found == marked.end())
        return false;

    marked.erase (found);
    return true;
}

void ParallelLoader::writeMarker()
{
    juce::StringArray entries;

    for (const auto& load : marked)
        entries.add (load->identifier);

    // A failed write loses only the marker's word on these loads: the scan goes on, and reports it.
    if (! LoadingMarker::write (markerFile, entries))
        ++failedMarkerWrites;
}
