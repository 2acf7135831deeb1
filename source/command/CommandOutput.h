#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

/**
    What the command writes: its lines on standard output, each flushed, until a write fails;
    that is reported once on standard error, and nothing more is written to standard output, so
    that the caller can stop. The static functions write the messages on standard error.

    Threads: main's thread, which is JUCE's message thread during a scan.
*/
class CommandOutput final
{
public:
    static constexpr const char* commandName = "zq-host-plugin-scan";

    /** Writes the text and flushes the stream; false when the text could not be written whole.
        Reports nothing.
    */
    static bool writeText (std::FILE* stream, const juce::String& text);

    /** The command's name, ": " and the message, a line on standard error. */
    static void writeError (const juce::String& message);

    /** Says on standard error that a scan holds the host data folder, so that nothing was done. */
    static void writeAnotherScanRunning();

    /** Writes the line on standard output, unless a write failed before. */
    void writeLine (const juce::String& line);

    /** Whether a line could not be written. */
    bool hasFailed() const { return failed; }

private:
    bool failed = false;
};
