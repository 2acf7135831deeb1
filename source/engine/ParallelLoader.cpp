#include "ParallelLoader.h"
#include "PluginLoad.h"
#include "StuckThread.h"

#include <algorithm>

int ParallelLoader::getDefaultJobs()
{
    return juce::jlimit (1, 8, juce::SystemStats::getNumCpus());
}

ParallelLoader::ParallelLoader (std::shared_ptr<juce::AudioPluginFormatManager> formatsToUse,
                                juce::File helperProgram, juce::File loadingMarker, ScanEnvironment environmentToUse)
    : formats (std::move (formatsToUse)),
      helperExecutable (std::move (helperProgram)),
      marked (std::move (loadingMarker)),
      environment (environmentToUse),
      watchdog (environmentToUse)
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
        helpers.push_back (std::make_shared<ScanHelper> (helperExecutable, helpersReady));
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

    for (auto& helper : helpers)
    {
        // An idle or retired helper's crash is read here; a busy one's by its load.
        helper->checkIdle();

        for (auto& crash : helper->takeCrashes())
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
    std::vector<std::shared_ptr<PluginLoad>> pending;

    for (size_t i = (size_t) nextResult; i < loads.size(); ++i)
        if (loads[i] != nullptr)
            pending.push_back (std::move (loads[i]));

    std::vector<std::shared_ptr<PluginLoad>> newLoads ((size_t) entries.size());

    if (&newFormat == format)
    {
        for (int i = 0; i < entries.size(); ++i)
        {
            if (entries[i] == loadFirstAlone)
                continue;

            const auto found = std::find_if (pending.begin(), pending.end(), [&] (const std::shared_ptr<PluginLoad>& load)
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

void ParallelLoader::cancel (PluginLoad& load)
{
    // Flagged first: a load whose thread has not reached its helper yet then never loads.
    load.cancelled.store (true);
    helpers[(size_t) load.slot]->kill();
}

void ParallelLoader::retireIdleHelpers()
{
    for (size_t slot = 0; slot < helpers.size(); ++slot)
        if (running[slot] == nullptr)
            helpers[slot]->retire();
}

bool ParallelLoader::haveRetiredHelpersEnded() const
{
    return std::all_of (helpers.begin(), helpers.end(), [] (const std::shared_ptr<ScanHelper>& helper)
                        { return helper->haveRetiredHelpersEnded(); });
}

bool ParallelLoader::haveLoadsReturned() const
{
    return std::all_of (running.begin(), running.end(), [] (const std::shared_ptr<PluginLoad>& load)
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
    for (const auto& load : marked.getLoads())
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
        result.failure = load->timeoutFailure;

        // Read by its thread once the helper was killed; a load in this process printed into ours.
        if (load->collected)
            result.failure.output = load->result.failure.output;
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
    auto load = std::make_shared<PluginLoad> (identifiers[index], watchdog.startLimit());
    load->inProcess = inProcess;
    load->slot = slot;
    loads[(size_t) index] = load;
    running[(size_t) slot] = load;

    // On disk before the plugin's code runs.
    marked.add (load);

    std::shared_ptr<ScanHelper> helper;

    if (! inProcess)
    {
        helper = helpers[(size_t) slot];

        // A plugin loaded again after a crash nobody could pin on a plugin gets a helper that no
        // other plugin's code has run in.
        if (load->identifier == loadAlone)
        {
            helper->retire();
            loadAlone = {};
        }
    }

    PluginLoad::start (load, std::move (helper), formats, *format, environment.startThread,
                       [owner = juce::WeakReference<ParallelLoader> (this)]
                       {
                           if (auto* loader = owner.get(); loader != nullptr && loader->onLoadReturned != nullptr)
                               loader->onLoadReturned();
                       });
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
        unmarked = marked.remove (*load) || unmarked;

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
            unmarked = marked.remove (*abandoned[i]) || unmarked;
            abandoned.erase (abandoned.begin() + (std::ptrdiff_t) i);
        }
    }

    if (unmarked)
        marked.write();
}

void ParallelLoader::checkTimeouts()
{
    const auto now = watchdog.readClock();

    for (auto& load : running)
    {
        if (load == nullptr || load->timedOut || load->cancelled.load())
            continue;

        auto* helper = load->inProcess ? nullptr : helpers[(size_t) load->slot].get();

        if (! watchdog.timesOut (*load, helper, now))
            continue;

        load->timedOut = true;

        if (helper != nullptr)
        {
            // Its loading thread is the helper's main thread, whose id is the process's.
            const auto process = helper->getProcessId();
            load->timeoutFailure = StuckThread::describe (process, process);

            if (const auto clock = load->limit.describeEnd(); clock.isNotEmpty())
                load->timeoutFailure.summary = load->timeoutFailure.summary.isNotEmpty() ? load->timeoutFailure.summary + "; " + clock : clock;

            // A killed helper's load returns at once, and is collected then.
            cancel (*load);
            continue;
        }

        // A load in this process cannot be ended; it is left to run, unobserved.
        load->abandoned = true;
        load->slot = -1;
        abandoned.push_back (std::move (load));
    }
}
