#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <vector>
#include <sys/types.h>

/**
    The scanner's side of its helper process: a small program of this project's that loads
    plugins, so that a plugin that crashes or hangs takes the helper down and not the scanner.

    One helper serves plugin after plugin. It is started when a load first needs it, and again
    only after it died or was killed. It ends itself within a second of this program's end, also
    when this program is killed. Messages travel over a socket of their own (HelperProtocol); the
    helper's standard output goes nowhere, so nothing a plugin prints can reach this program's.

    Whose fault an end is: a helper that ends by itself, of SIGSEGV, SIGBUS, SIGILL, SIGFPE,
    SIGABRT, SIGSYS or SIGTRAP or by exiting, crashed, and says whose code crashed when it can
    (HelperCrashGuard): that may be a plugin loaded earlier, whose thread outlived its load. Any
    other signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT, a SIGKILL not sent here) came from outside,
    and is no plugin's fault.

    Threads: load() blocks its caller (a load's thread) until the helper answers, dies or is
    killed, without any time limit of its own: the loader's watchdog decides how long a load may
    take, and kill() ends it. kill(), close(), takeFailure() and takeCrashesBetweenLoads() may be
    called on any thread and return at once. A helper runs one load at a time; loads at once use
    a ScanHelper each (ParallelLoader).
*/
class ScanHelper final
{
public:
    enum class Outcome
    {
        described,        // the helper answered: the descriptions found, perhaps none
        crashed,          // the helper crashed during the load: see getLastCrash()
        endedFromOutside, // a signal from another process ended the helper during the load
        killed,           // kill() or close() ended the load
        unavailable       // there is no working helper: load the plugin some other way
    };

    /** How a helper ended by itself. */
    struct Crash
    {
        /** The signal that ended it, or 0 when it exited. */
        int signal = 0;
        /** The plugin whose code crashed, as the helper named it; empty when it could not tell. */
        juce::String culprit;
    };

    /** Starts nothing yet. */
    explicit ScanHelper (juce::File executableFile);

    /** Kills a helper still running and waits for its end, which takes a few milliseconds. */
    ~ScanHelper();

    /** The helper program of this program's executable: in ../libexec/zq-host-plugin-scanner/
        when installed, otherwise beside the executable.
    */
    static juce::File findExecutable();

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
        fresh helper before the plugin is taken to have yielded nothing.
    */
    Outcome load (const juce::String& formatName, const juce::String& identifier,
                  juce::OwnedArray<juce::PluginDescription>& results);

    /** How the helper ended in the last load that returned `crashed` or `endedFromOutside`. Call
        on the thread that loads.
    */
    Crash getLastCrash() const;

    /** The crashes of helpers that died between two loads and named the plugin to blame, since
        the last call. A helper found dead as a load begins is replaced before the load.
    */
    std::vector<Crash> takeCrashesBetweenLoads();

    /** Kills the helper; a load in progress returns `killed`, and the next load starts a new
        helper. Returns true when a load was in progress, whose caller is about to return.
        Waits only for an idle helper's end, which is immediate.
    */
    bool kill();

    /** Kills the helper for good: loads from now on return `killed` at once. */
    void close();

private:
    struct Child
    {
        pid_t pid = 0;
        int socket = -1;
        bool ready = false;
        bool killed = false;
    };

    /** How a helper ended: by itself with this wait status, or of our SIGKILL. */
    struct Ending
    {
        bool byItself = false;
        int status = 0;
    };

    bool spawn (juce::String& error);
    /** Reaps the helper, killing it first unless it has ended by itself. */
    Ending endAndReap();
    void reapIfEnded();
    void markUnavailable (const juce::String& reason);

    const juce::File executable;

    std::mutex loadLock; // one load at a time
    std::mutex lock;     // everything below
    Child child;
    bool loading = false;
    bool closed = false;
    bool available = true;
    juce::String failure;
    bool failureTaken = false;
    juce::uint64 kills = 0;
    Crash lastCrash;
    std::vector<Crash> crashesBetweenLoads;

    JUCE_DECLARE_NON_COPYABLE (ScanHelper)
};
