#include "StopSignalWatcher.h"

#include <atomic>
#include <csignal>

namespace
{
// Lock-free, so the handler may store to it; atomic, so the message thread reads it safely.
std::atomic<int> stopSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free);

extern "C" void requestStop (int signalNumber)
{
    stopSignal.store (signalNumber);
}
} // namespace

void StopSignalWatcher::installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    // The first Ctrl-C stops the scan; a second ends the program at once.
    action.sa_flags = SA_RESETHAND;
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);

    // A reader that goes away (a pipe into head) must not kill the program in the middle of a
    // load: the failed write stops the scan instead, as Ctrl-C does.
    std::signal (SIGPIPE, SIG_IGN);
}

StopSignalWatcher::StopSignalWatcher (PluginScanner& scannerToStop, const CommandOutput& outputToWatch)
    : scanner (scannerToStop), output (outputToWatch)
{
    startTimer (20);
}

StopSignalWatcher::~StopSignalWatcher()
{
    stopTimer();
}

void StopSignalWatcher::timerCallback()
{
    if (stopSignal.load() == 0 && ! output.hasFailed())
        return;

    stopTimer();
    stoppedBy = stopSignal.load();
    scanner.stopScan();
}
