#pragma once

/** The command's exit statuses, which its help and the manual page list. Every part of the
    command returns these, so that each status has one meaning.

    Threads: any.
*/
namespace ExitStatus
{
enum Value : int
{
    success = 0,
    writeFailed = 1,
    badCommandLine = 2,
    anotherScanRunning = 3,
    notExcluded = 4,
    outputFailed = 5,
    helperOfOtherVersion = 6,
    folderNotListed = 7,
    /** The helper was replaced by another version's during the scan, which stopped then. */
    helperOfOtherVersionMidScan = 8
};

/** A scan stopped by a signal: 128 plus the signal's number, as a shell reports a command the
    signal killed.
*/
constexpr int stoppedBySignal (int signalNumber) { return 128 + signalNumber; }
} // namespace ExitStatus
