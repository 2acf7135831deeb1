#include "ScanHelper.h"
#include "HelperConversation.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace
{
constexpr const char* helperFileName = "ZQHostPluginScannerHelper";
constexpr const char* installedHelperFolder = "zq-host-plugin-scanner";
} // namespace

namespace
{
juce::String realPathOf (const juce::File& file)
{
    std::error_code error;
    const auto real = std::filesystem::canonical (file.getFullPathName().toStdString(), error);
    return error ? file.getFullPathName() : juce::String::fromUTF8 (real.c_str());
}
} // namespace

ScanHelper::ScanHelper (juce::File executableFile, std::shared_ptr<std::atomic<bool>> helpersReadyFlag)
    : executable (std::move (executableFile)),
      executableMapped (realPathOf (executable)),
      helpersReady (std::move (helpersReadyFlag))
{
}

ScanHelper::Crash ScanHelper::crashOf (const HelperProtocol::Crash& said, const juce::String& loadingIdentifier) const
{
    return { said.signalNumber, said.culprit, loadingIdentifier, said.codeFile, 0, said.codeFile == executableMapped };
}

// `process` ends and reaps a helper still running.
ScanHelper::~ScanHelper() = default;

juce::File ScanHelper::findExecutable()
{
    return findExecutableOf (juce::File::getSpecialLocation (juce::File::hostApplicationPath));
}

juce::File ScanHelper::findExecutableOf (const juce::File& programFile)
{
    // The executable itself, not the name it was started by: a program started through a
    // symbolic link (one in PATH, say) still finds its helper. Linux names the real file already
    // (/proc/self/exe); macOS names the path the program was started by.
    std::error_code error;
    const auto real = std::filesystem::canonical (programFile.getFullPathName().toStdString(), error);
    const auto program = error ? programFile : juce::File (juce::String::fromUTF8 (real.c_str()));

    // Installed, the program is in bin/ and the helper in libexec/; a build tree and a macOS
    // bundle keep the helper beside the program.
    const auto installed = program.getParentDirectory().getSiblingFile ("libexec")
                               .getChildFile (installedHelperFolder).getChildFile (helperFileName);

    return installed.existsAsFile() ? installed : program.getSiblingFile (helperFileName);
}

void ScanHelper::checkExecutable()
{
    const auto path = executable.getFullPathName();

    if (! executable.existsAsFile())
        markUnavailable (path + " is missing");
    else if (::access (path.toRawUTF8(), X_OK) != 0)
        markUnavailable (path + " is not executable");
}

void ScanHelper::markUnavailable (const juce::String& reason)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (available)
    {
        available = false;
        failure = reason;
    }
}

bool ScanHelper::isAvailable()
{
    const std::lock_guard<std::mutex> guard (lock);
    return available;
}

juce::String ScanHelper::takeFailure()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (available || failureTaken)
        return {};

    failureTaken = true;
    return failure;
}

//==============================================================================
HelperProcess::Ending ScanHelper::endAndReap()
{
    const auto ending = process.endAndReap();
    progress = {};
    return ending;
}

void ScanHelper::retireProcess()
{
    if (! process.isStarted())
        return;

    if (process.wasKilled() || process.hasEnded())
    {
        reapIfEnded();
        return;
    }

    // Time to linger, and to end after that.
    constexpr juce::uint32 endingMs = 2000;
    process.retire();
    retired.push_back ({ std::make_unique<HelperProcess> (std::move (process)),
                         juce::Time::getMillisecondCounter() + HelperProtocol::lingerAfterLastLoadMs + endingMs });
    progress = {};
}

void ScanHelper::checkRetired()
{
    for (auto i = retired.size(); i-- > 0;)
    {
        auto& helper = *retired[i].process;

        if (helper.hasEnded())
        {
            // A thread a plugin left crashed it as it lingered.
            HelperProtocol::Crash said;

            if (HelperConversation (helper.getSocket(), helper.getEndWatch()).readWaitingCrash (said) && said.culprit.isNotEmpty())
                crashes.push_back (crashOf (said, {}));
        }
        else if ((juce::int32) (juce::Time::getMillisecondCounter() - retired[i].deadline) < 0)
        {
            continue;
        }

        helper.endAndReap();
        retired.erase (retired.begin() + (std::ptrdiff_t) i);
    }
}

HelperConversation ScanHelper::conversation() const
{
    return { process.getSocket(), process.getEndWatch() };
}

void ScanHelper::reapIfEnded()
{
    if (! process.isStarted())
        return;

    if (process.wasKilled())
    {
        endAndReap();
        return;
    }

    if (! process.hasEnded())
        return;

    // It may have said whose thread crashed, after its last load returned.
    HelperProtocol::Crash said;

    if (conversation().readWaitingCrash (said) && said.culprit.isNotEmpty())
        crashes.push_back (crashOf (said, {}));

    endAndReap();
}

bool ScanHelper::isCancelled() const
{
    return closed || (loadCancelled != nullptr && loadCancelled->load());
}

ScanHelper::Outcome ScanHelper::load (const juce::String& formatName, const juce::String& identifier,
                                      juce::OwnedArray<juce::PluginDescription>& results,
                                      const std::atomic<bool>* cancelled)
{
    const std::lock_guard<std::mutex> oneAtATime (loadLock);

    juce::uint64 killsAtStart = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        killsAtStart = kills;
        loading = true;
        loadingInReusedHelper = false;
        loadingIdentifier = identifier;
        loadCancelled = cancelled;
    }

    // Cleared however the load ends, so that kill() can tell whether a caller is about to return.
    const juce::ScopeGuard notLoading { [this]
    {
        const std::lock_guard<std::mutex> guard (lock);
        loading = false;
        loadingIdentifier = {};
        loadCancelled = nullptr;
    } };

    // A helper that will not start, after helpers have served, is waited for up to startRetryMs.
    std::optional<juce::uint32> startDeadline;
    const auto mayStartAgain = [&] (const juce::String& error)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (! startDeadline.has_value())
            startDeadline = now + (juce::uint32) startRetryMs;

        lastStartError = error;
        return (juce::int32) (*startDeadline - now) > 0;
    };

    for (int attempt = 0; attempt < 2;)
    {
        bool mustAwaitReady = false;
        juce::String startError;

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (isCancelled() || kills != killsAtStart)
                return Outcome::killed;

            if (! available)
                return Outcome::unavailable;

            // A helper that ended between two loads (a plugin's leftover thread, say) is replaced
            // without blaming the plugin about to be loaded; one that has served its share of
            // plugins is replaced before it serves more.
            reapIfEnded();

            if (process.isStarted() && progress.loadsServed >= maxLoadsPerHelper)
                retireProcess();

            if (! process.isStarted() && ! process.start (executable, startError))
            {
                // Only a helper that never started sends the loads to the caller's process.
                if (! helpersReady->load())
                {
                    available = false;
                    failure = startError;
                    return Outcome::unavailable;
                }
            }
            else
            {
                mustAwaitReady = ! progress.ready;
                lastLoadFresh = progress.loadsServed == 0;
                loadingInReusedHelper = ! lastLoadFresh;
            }
        }

        if (startError.isNotEmpty())
        {
            if (! mayStartAgain (startError))
                return Outcome::notStarted;

            std::this_thread::sleep_for (std::chrono::milliseconds (250));
            continue;
        }

        // While this thread loads, no other starts or ends the helper: what it talks over stays.
        const auto helper = conversation();
        bool ready = ! mustAwaitReady;
        Crash crash { 0, {}, identifier, {}, 0, false };
        bool saidItCrashed = false;
        lastFailure = {};

        if (mustAwaitReady)
        {
            juce::String version;
            const auto greeting = helper.awaitReady (version);

            if (greeting == HelperConversation::Greeting::otherVersion)
            {
                const std::lock_guard<std::mutex> guard (lock);
                otherVersion = version;
                endAndReap();
                return Outcome::otherVersion;
            }

            ready = greeting == HelperConversation::Greeting::ready;
        }

        if (ready)
        {
            helpersReady->store (true);

            {
                const std::lock_guard<std::mutex> guard (lock);
                progress.ready = true;
            }

            process.startLoadOutput();
            HelperProtocol::Crash said;
            const auto answer = helper.load (formatName, identifier, results, lastFailure, said);

            if (answer == HelperConversation::Answer::described)
            {
                lastFailure.output = process.takeLoadOutput();
                const std::lock_guard<std::mutex> guard (lock);
                ++progress.loadsServed;
                return Outcome::described;
            }

            saidItCrashed = answer == HelperConversation::Answer::crashed;

            if (saidItCrashed)
                crash = crashOf (said, identifier);

            if (saidItCrashed)
            {
                const std::lock_guard<std::mutex> guard (lock);
                progress.dying = true;

                if (crash.culprit.isNotEmpty())
                    crashes.push_back (crash);
            }
        }

        // A helper that said it crashed is dying, however long that takes; one whose connection
        // broke is given a moment, as its socket closes just before it can be reaped.
        process.awaitEnd (saidItCrashed ? std::chrono::milliseconds (-1) : std::chrono::milliseconds (500));
        lastFailure.output = process.takeLoadOutput();

        HelperProcess::Ending ending;

        {
            const std::lock_guard<std::mutex> guard (lock);
            const bool wasKilled = process.wasKilled() || isCancelled() || kills != killsAtStart;
            ending = endAndReap();

            if (saidItCrashed)
            {
                lastCrash = crash;
                return Outcome::crashed;
            }

            if (wasKilled)
                return Outcome::killed;

            if (ending.byItself && HelperConversation::wasEndedFromOutside (ending.signal))
            {
                lastCrash = { ending.signal, {}, identifier, {}, 0, false };
                return Outcome::endedFromOutside;
            }

            // It ended of itself before it could load anything: the helper is broken, not the
            // plugin. The first sends the loads to the caller's process; a later one is waited for.
            if (! ready && ! helpersReady->load())
            {
                available = false;
                failure = executable.getFullPathName() + " ended as it started";
                return Outcome::unavailable;
            }
        }

        if (! ready)
        {
            if (! mayStartAgain (executable.getFullPathName() + " ended as it started"))
                return Outcome::notStarted;

            std::this_thread::sleep_for (std::chrono::milliseconds (250));
            continue;
        }

        // Alive when the connection broke: tried again with a fresh helper.
        if (! ending.byItself)
        {
            ++attempt;
            continue;
        }

        // A plugin that calls exit() ends the helper as surely as one that crashes.
        lastCrash = { ending.signal, {}, identifier, {}, ending.exitStatus, false };
        return Outcome::crashed;
    }

    return Outcome::described;
}

ScanHelper::Crash ScanHelper::getLastCrash() const
{
    return lastCrash;
}

bool ScanHelper::wasLastLoadInFreshHelper() const
{
    return lastLoadFresh;
}

LoadFailure ScanHelper::getLastFailure() const
{
    return lastFailure;
}

juce::String ScanHelper::getStartError() const
{
    return lastStartError;
}

juce::String ScanHelper::getOtherVersion() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return otherVersion;
}

std::vector<ScanHelper::Crash> ScanHelper::takeCrashes()
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::exchange (crashes, {});
}

void ScanHelper::checkIdle()
{
    const std::lock_guard<std::mutex> guard (lock);
    checkRetired();

    if (! loading)
        reapIfEnded();
}

void ScanHelper::retire()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! loading)
        retireProcess();
}

bool ScanHelper::haveRetiredHelpersEnded()
{
    const std::lock_guard<std::mutex> guard (lock);
    checkRetired();
    return retired.empty();
}

bool ScanHelper::hasAnswered()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! loading || ! process.isStarted())
        return false;

    return progress.dying || conversation().hasFrameWaiting();
}

bool ScanHelper::isLoadingInReusedHelper()
{
    const std::lock_guard<std::mutex> guard (lock);
    return loading && loadingInReusedHelper;
}

pid_t ScanHelper::getProcessId()
{
    const std::lock_guard<std::mutex> guard (lock);
    return process.getProcessId();
}

bool ScanHelper::kill()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++kills;

    if (! process.isStarted() || process.wasKilled())
        return loading;

    if (! loading)
    {
        // Idle, so outside any plugin: it ends at once, and nobody else would reap it.
        endAndReap();
        return false;
    }

    // Wakes the load blocked on the socket; that load reaps the helper.
    process.kill();
    return true;
}

void ScanHelper::close()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        closed = true;

        for (auto& helper : retired)
            helper.process->endAndReap();

        retired.clear();
    }

    kill();
}
