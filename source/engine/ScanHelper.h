#pragma once

#include "HelperProcess.h"
#include "LoadFailure.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <sys/types.h>

class HelperConversation;

namespace HelperProtocol
{
struct Crash;
}

/**
    The scanner's side of its helper process: a small program of this project's that loads
    plugins, so that a plugin that crashes or hangs takes the helper down and not the scanner.

    One helper serves plugin after plugin. It is started when a load first needs it, again after
    it died or was killed, and again after maxLoadsPerHelper loads, so that what plugins leave
    behind in it (descriptors, mappings, memory, threads) stays bounded. It ends itself within a
    second of this program's end, also when this program is killed. A helper that is done serving
    (replaced, or retired to give a plugin one no other plugin ran in, or at the scan's end) is
    not killed: it is told to end, lingers while threads its plugins left run (at most
    HelperProtocol::lingerAfterLastLoadMs after its last load), and is watched meanwhile like an
    idle one, so that a late crash is still held against its plugin, however many loads run at
    once. What a plugin starts ends with its helper, whatever group or session it moved to. Messages travel over a socket
    of their own (HelperProtocol); the helper's standard output and error go to a pipe read here
    (HelperOutput), so nothing a plugin prints can reach this program's, and what it printed during
    a load is kept with that load. A helper of another version of the program is not used: its
    frames may mean something else. HelperProcess starts, watches and ends the helper's process;
    HelperConversation says and reads what travels over its socket.

    Whose fault an end is: a helper that ends by itself, of a fault signal
    (HelperProtocol::faultSignals) or by exiting, crashed, and says whose code crashed when it can
    (HelperCrashGuard): that may be a plugin loaded earlier, whose thread outlived its load. Any
    other signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT, a SIGKILL not sent here) came from outside,
    and is no plugin's fault. A helper that said it crashed is dying: it is waited for as long as
    it takes (writing a core file may take seconds), never killed for being slow.

    Threads: load() blocks its caller (a load's thread) until the helper answers, dies or is
    killed, without any time limit of its own: the loader's watchdog decides how long a load may
    take, and kill() ends it. Every other function may be called on any thread and returns at
    once. A helper runs one load at a time; loads at once use a ScanHelper each (ParallelLoader).
*/
class ScanHelper final
{
public:
    enum class Outcome
    {
        described,        // the helper answered: the descriptions found, perhaps none
        crashed,          // the helper crashed during the load: see getLastCrash()
        endedFromOutside, // a signal from another process ended the helper during the load
        killed,           // kill() or close() ended the load, or it was cancelled
        unavailable,      // there is no working helper: load the plugin some other way
        notStarted,       // helpers served before, but none could start for startRetryMs: see getStartError()
        otherVersion      // the helper belongs to another version of the program: see getOtherVersion()
    };

    /** How a helper ended by itself. */
    struct Crash
    {
        /** The signal that ended it, or 0 when it exited. */
        int signal = 0;
        /** The plugin whose code crashed, as the helper named it; empty when it could not tell. */
        juce::String culprit;
        /** The plugin the helper was loading then; empty when it crashed between two loads. */
        juce::String loading;
        /** What the helper said lies where the crashing instruction was (a file's path, or
            MappedFiles' words for none); empty when it said nothing.
        */
        juce::String codeFile;
        /** The helper's exit status, when it exited. */
        int exitStatus = 0;
        /** The crashing instruction lay in the helper program itself (in JUCE's hosting code). */
        bool inHelperCode = false;
    };

    /** After this many loads a helper is replaced by a fresh one. */
    static constexpr int maxLoadsPerHelper = 64;

    /** How long a load tries to start a helper, once helpers have served: a helper program being
        replaced on disk (a package's update) is missing or not executable for a moment.
    */
    static constexpr int startRetryMs = 10000;

    /** Starts nothing yet. `helpersReady` is set once any helper of this scan has said it is
        ready, and shared by the helpers of a scan's loads at once: until then a helper that cannot
        start makes loads run in the caller's process; after it, a load tries again.
    */
    explicit ScanHelper (juce::File executableFile,
                         std::shared_ptr<std::atomic<bool>> helpersReady = std::make_shared<std::atomic<bool>> (false));

    /** Kills a helper still running and waits for its end, which takes a few milliseconds. */
    ~ScanHelper();

    /** The helper program of this program's executable: in ../libexec/zq-host-plugin-scanner/
        when installed, otherwise beside the executable.
    */
    static juce::File findExecutable();

    /** The helper program of `program`, found from the file that program really is, at the end
        of any symbolic links.
    */
    static juce::File findExecutableOf (const juce::File& program);

    /** Checks that the helper program is there and may be run; when not, no load uses it. */
    void checkExecutable();

    /** False once the helper program was found missing or failed to start: loads then run in the
        caller's process.
    */
    bool isAvailable();

    /** Why the helper cannot serve, once: the first call after the helper was found missing or
        failed to start gives the reason, later calls an empty string.
    */
    juce::String takeFailure();

    /** Loads the plugin in the helper and adds its descriptions to `results`. A connection that
        breaks while the helper lives is not the plugin's doing: the load is tried once more with a
        fresh helper before the plugin is taken to have yielded nothing. A load whose `cancelled`
        flag is set before it begins returns `killed` without loading: whoever ends a load sets
        its flag, then calls kill().
    */
    Outcome load (const juce::String& formatName, const juce::String& identifier,
                  juce::OwnedArray<juce::PluginDescription>& results,
                  const std::atomic<bool>* cancelled = nullptr);

    /** How the helper ended in the last load that returned `crashed` or `endedFromOutside`. Call
        on the thread that loads.
    */
    Crash getLastCrash() const;

    /** Whether the last load that reached a helper ran in one no other plugin had loaded in.
        Call on the thread that loads.
    */
    bool wasLastLoadInFreshHelper() const;

    /** Of the last load: why it found nothing, as the helper told it (for `described` with no
        descriptions), and what the helper printed during it, whatever its outcome. Call on the
        thread that loads.
    */
    LoadFailure getLastFailure() const;

    /** The version the helper of the last `otherVersion` load named; empty for one that named none. */
    juce::String getOtherVersion() const;

    /** Why the helper of the last `notStarted` load could not start. Call on the thread that loads. */
    juce::String getStartError() const;

    /** Every crash frame naming a plugin since the last call: a helper that crashed during a load
        (a leftover thread's, say) or between two loads.
    */
    std::vector<Crash> takeCrashes();

    /** Looks whether an idle helper, or one retired, has ended (a plugin's leftover thread crashed
        it), and reads what it said if so, for takeCrashes(); a retired one that outstays its
        linger is killed. A helper that loads is left to its load.
    */
    void checkIdle();

    /** Retires an idle helper: the next load starts a fresh one, while this one ends as described
        above. Does nothing while a load runs.
    */
    void retire();

    /** True once every retired helper has ended and been reaped (checkIdle() reaps them). */
    bool haveRetiredHelpersEnded();

    /** True while the load in progress has its answer waiting, or its helper has said it crashed:
        the load returns as soon as its thread has read it.
    */
    bool hasAnswered();

    /** True while a load runs in a helper that other plugins loaded in before; false before the
        load has reached its helper.
    */
    bool isLoadingInReusedHelper();

    /** The helper's process id while one runs, else 0. */
    pid_t getProcessId();

    /** Kills the helper; a load in progress returns `killed`, and the next load starts a new
        helper. Returns true when a load was in progress, whose caller is about to return.
        Waits only for an idle helper's end, which is immediate.
    */
    bool kill();

    /** Kills the helper for good, and the retired ones: loads from now on return `killed` at once. */
    void close();

private:
    /** How far the helper that runs has come; cleared as it ends. */
    struct Progress
    {
        bool ready = false;
        /** It said it crashed, and is ending. */
        bool dying = false;
        int loadsServed = 0;
    };

    /** Ends and reaps the helper (HelperProcess::endAndReap), and forgets how far it came. */
    HelperProcess::Ending endAndReap();
    /** Tells the helper to end, and watches it until it has (checkRetired). */
    void retireProcess();
    /** Reaps the retired helpers that have ended, reading what they said first, and kills those
        past their time.
    */
    void checkRetired();
    /** Reaps a helper that has ended, reading what it said first; or one that was killed. */
    void reapIfEnded();
    /** Over the socket of the helper that runs. */
    HelperConversation conversation() const;
    void markUnavailable (const juce::String& reason);
    bool isCancelled() const;
    /** A crash the helper reported, with whether its code was the helper's own. */
    Crash crashOf (const HelperProtocol::Crash& said, const juce::String& loadingIdentifier) const;

    const juce::File executable;
    /** The helper's file as the system names what it mapped: at the end of its links. */
    const juce::String executableMapped;
    const std::shared_ptr<std::atomic<bool>> helpersReady;

    std::mutex loadLock; // one load at a time
    mutable std::mutex lock; // everything below
    HelperProcess process;
    Progress progress;
    bool loading = false;
    juce::String loadingIdentifier;
    bool loadingInReusedHelper = false;
    const std::atomic<bool>* loadCancelled = nullptr;
    bool closed = false;
    bool available = true;
    juce::String failure;
    bool failureTaken = false;
    juce::uint64 kills = 0;
    std::vector<Crash> crashes;
    juce::String otherVersion;

    struct Retired
    {
        std::unique_ptr<HelperProcess> process;
        /** On juce::Time::getMillisecondCounter: killed if it has not ended by then. */
        juce::uint32 deadline;
    };

    std::vector<Retired> retired;

    // The loading thread's own.
    juce::String lastStartError;
    Crash lastCrash;
    bool lastLoadFresh = true;
    LoadFailure lastFailure;

    JUCE_DECLARE_NON_COPYABLE (ScanHelper)
};
