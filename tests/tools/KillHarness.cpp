// Kills scans at random moments and checks that nothing they reported is lost. Each trial starts a
// scan child over the given folders in a fresh HOME and, after a random delay, ends it in turn with
// SIGKILL, with SIGTERM, or with SIGTERM to it and its plugin helper together (as `pkill -f` or a
// session's end sends it), every second trial with core dumps on (as on many developers'
// machines, where a crashing helper takes a while to end); it then checks that the cache parses and holds every plugin named in a "Scanned: " line printed
// before the kill, and that the next scan runs to its summary without losing any of them. It also
// counts the healthy plugins (those the reference scan found) that the next scan excluded: a kill
// is not a plugin's fault, so that count should be 0.
//
//   zq_kill_harness <scan child> <trials> <seed> <plugin folder>...
//
// Prints a line per trial and a summary; exits with 1 when anything was lost.

#include "../support/ProcessCounts.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace
{
// One run of the scan child, its standard output read as it comes.
class ScanChildRun
{
public:
    ScanChildRun (const juce::String& scanChild, const juce::StringArray& folders)
    {
        juce::StringArray command { scanChild };
        command.addArray (folders);

        // Standard output only: a sanitizer's report on standard error is not a log line.
        if (! process.start (command, juce::ChildProcess::wantStdOut))
        {
            std::cerr << "cannot start " << scanChild << std::endl;
            std::exit (2);
        }

        reader = std::thread ([this]
        {
            char buffer[4096];

            for (;;)
            {
                const auto count = process.readProcessOutput (buffer, sizeof (buffer));

                if (count <= 0)
                    break;

                const std::lock_guard<std::mutex> guard (lock);
                output.append (buffer, (size_t) count);
            }
        });
    }

    ~ScanChildRun()
    {
        process.kill();

        if (reader.joinable())
            reader.join();
    }

    bool isRunning() const { return process.isRunning(); }

    /** Kills the child with SIGKILL; returns its output, everything it printed before it died. */
    juce::StringArray killAndCollect()
    {
        process.kill();
        return collect();
    }

    /** Sends the child SIGTERM, first to its helpers too when asked; returns its output. */
    juce::StringArray terminateAndCollect (bool helpersToo)
    {
        if (const auto pid = findChild(); pid > 0)
        {
            if (helpersToo)
                for (const auto helper : runningHelpers (pid))
                    ::kill (helper, SIGTERM);

            ::kill (pid, SIGTERM);
        }

        return waitAndCollect (10000);
    }

    /** Waits for the child to end by itself, or kills it after the timeout. */
    juce::StringArray waitAndCollect (int timeoutMs)
    {
        process.waitForProcessToFinish (timeoutMs);
        return killAndCollect();
    }

private:
    // The scan child's process id, from /proc: juce::ChildProcess does not tell it. Earlier
    // trials' children may linger unreaped, so only a live one counts.
    static int findChild()
    {
        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            std::ifstream status (entry.getChildFile ("status").getFullPathName().toStdString());
            bool live = false, ours = false;

            for (std::string line; std::getline (status, line);)
            {
                if (line.rfind ("State:", 0) == 0)
                    live = line.find ('Z') == std::string::npos && line.find ('X') == std::string::npos;
                else if (line.rfind ("PPid:", 0) == 0)
                    ours = std::stoi (line.substr (5)) == (int) getpid();
            }

            if (live && ours)
                return entry.getFileName().getIntValue();
        }

        return 0;
    }

    juce::StringArray collect()
    {
        if (reader.joinable())
            reader.join();

        auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (output.data(), (int) output.size()));
        lines.trim();
        return lines;
    }

    juce::ChildProcess process;
    std::thread reader;
    std::mutex lock;
    std::string output;
};

juce::StringArray withPrefix (const juce::StringArray& lines, const juce::String& prefix)
{
    juce::StringArray found;

    for (const auto& line : lines)
        if (line.startsWith (prefix))
            found.add (line.substring (prefix.length()));

    return found;
}

// The identifiers in the cache file; false when there is a file that does not parse.
bool readCache (const juce::File& file, juce::StringArray& identifiers)
{
    identifiers.clear();

    if (! file.exists())
        return true;

    const auto xml = juce::XmlDocument::parse (file);

    if (xml == nullptr || ! xml->hasTagName ("KNOWNPLUGINS"))
        return false;

    for (auto* plugin : xml->getChildWithTagNameIterator ("PLUGIN"))
        identifiers.add (plugin->getStringAttribute ("file"));

    return true;
}

// Core dumps on or off for the scans started from now on; AddressSanitizer turns them off itself
// unless told not to.
void setCoreDumps (bool on)
{
    // The soft limit only, which a user who is not root may raise again up to the hard one.
    rlimit limit {};
    ::getrlimit (RLIMIT_CORE, &limit);
    limit.rlim_cur = on ? limit.rlim_max : 0;
    ::setrlimit (RLIMIT_CORE, &limit);

    static const juce::String sanitizerOptions = juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {});
    const auto options = sanitizerOptions + (on ? ":disable_coredump=0" : "");
    setenv ("ASAN_OPTIONS", options.toRawUTF8(), 1);
}

int countMissing (const juce::StringArray& wanted, const juce::StringArray& present, const juce::String& when)
{
    int missing = 0;

    for (const auto& identifier : wanted)
    {
        if (! present.contains (identifier))
        {
            std::cout << "  LOST " << when << ": " << identifier << std::endl;
            ++missing;
        }
    }

    return missing;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        std::cerr << "usage: zq_kill_harness <scan child> <trials> <seed> <plugin folder>..." << std::endl;
        return 2;
    }

    const juce::String scanChild (argv[1]);
    const int trials = juce::String (argv[2]).getIntValue();
    juce::Random random (juce::String (argv[3]).getLargeIntValue());
    juce::StringArray folders;

    for (int i = 4; i < argc; ++i)
        folders.add (juce::String::fromUTF8 (argv[i]));

    // Never the user's own host data folder: every run has a HOME of its own.
    char scratchPath[] = "/tmp/zq-kill-XXXXXX";

    if (mkdtemp (scratchPath) == nullptr)
        return 2;

    const juce::File scratch (scratchPath);
    const auto useHome = [&] (const juce::String& name)
    {
        const auto home = scratch.getChildFile (name);
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        return home.getChildFile (".config/Application Support/ZQ/Host");
    };

    // A whole scan first, to learn how long one takes.
    useHome ("reference");
    const auto start = juce::Time::getMillisecondCounter();
    const auto reference = ScanChildRun (scanChild, folders).waitAndCollect (30 * 60 * 1000);
    const auto scanMs = (int) (juce::Time::getMillisecondCounter() - start);

    if (! reference.contains ("=== Scan complete ==="))
    {
        std::cout << "the reference scan did not finish:\n" << reference.joinIntoString ("\n") << std::endl;
        return 1;
    }

    std::cout << "reference scan: " << scanMs << " ms, " << withPrefix (reference, "Scanned: ").size() << " plugins" << std::endl;

    const auto healthy = withPrefix (reference, "Scanned: ");
    int lost = 0, unreadable = 0, unfinished = 0, killedMidScan = 0, triedFirst = 0, healthyExcluded = 0;
    const char* const endings[] = { "SIGKILL", "SIGTERM", "SIGTERM to it and its helper" };

    for (int trial = 1; trial <= trials; ++trial)
    {
        const auto host = useHome ("trial-" + juce::String (trial));
        const auto delayMs = random.nextInt (scanMs + 1);

        const auto ending = (trial - 1) % 3;
        const bool coreDumps = trial % 2 == 0;
        setCoreDumps (coreDumps);

        ScanChildRun run (scanChild, folders);
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        const bool wasRunning = run.isRunning();
        const auto killed = ending == 0 ? run.killAndCollect() : run.terminateAndCollect (ending == 2);
        killedMidScan += (wasRunning && ! killed.contains ("=== Scan complete ===")) ? 1 : 0;

        const auto scanned = withPrefix (killed, "Scanned: ");
        juce::StringArray cached;
        int trialLost = 0;

        if (! readCache (host.getChildFile ("scannedplugins.xml"), cached))
        {
            std::cout << "  the cache does not parse after the kill" << std::endl;
            ++unreadable;
        }

        trialLost += countMissing (scanned, cached, "after the kill");

        const auto next = ScanChildRun (scanChild, folders).waitAndCollect (30 * 60 * 1000);
        const bool nextFinished = next.contains ("=== Scan complete ===");
        unfinished += nextFinished ? 0 : 1;

        if (! readCache (host.getChildFile ("scannedplugins.xml"), cached))
            ++unreadable;

        trialLost += countMissing (scanned, cached, "after the next scan");
        lost += trialLost;

        const auto tried = withPrefix (next, "Was loading when the last scan ended, scanning it first: ");
        triedFirst += tried.size();
        juce::StringArray excludedHealthy;

        // Whatever the scan that was ended managed to exclude counts too.
        auto added = withPrefix (killed, "Added to exclude list: ");
        added.addArray (withPrefix (next, "Added to exclude list: "));

        for (const auto& plugin : added)
            if (healthy.contains (plugin))
                excludedHealthy.add (plugin);

        healthyExcluded += excludedHealthy.size();

        std::cout << "trial " << trial << ": " << endings[ending] << (coreDumps ? " (core dumps on)" : "") << " after "
                  << delayMs << " ms with " << scanned.size()
                  << " plugins reported, " << trialLost << " lost; the next scan "
                  << (nextFinished ? "finished" : "DID NOT FINISH")
                  << (tried.isEmpty() ? juce::String() : ", loading first what was loading: " + tried.joinIntoString (", "))
                  << (excludedHealthy.isEmpty() ? juce::String() : ", EXCLUDING HEALTHY " + excludedHealthy.joinIntoString (", "))
                  << std::endl;
    }

    scratch.deleteRecursively();

    std::cout << "kill harness: " << trials << " trials, " << killedMidScan << " killed mid-scan, " << lost
              << " plugins lost, " << unreadable << " unreadable caches, " << unfinished << " next scans unfinished, "
              << triedFirst << " plugins loaded first because they were loading at the kill, "
              << healthyExcluded << " healthy plugins excluded" << std::endl;

    return (lost == 0 && unreadable == 0 && unfinished == 0 && healthyExcluded == 0) ? 0 : 1;
}
