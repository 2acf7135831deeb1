#include "CommandOutput.h"

#include <cerrno>
#include <cstring>

bool CommandOutput::writeText (std::FILE* stream, const juce::String& text)
{
    const bool written = std::fputs (text.toRawUTF8(), stream) >= 0;
    return std::fflush (stream) == 0 && written;
}

void CommandOutput::writeError (const juce::String& message)
{
    writeText (stderr, juce::String (commandName) + ": " + message + "\n");
}

void CommandOutput::writeAnotherScanRunning()
{
    writeError ("another scan is running; nothing was changed");
}

void CommandOutput::writeLine (const juce::String& line)
{
    if (failed || writeText (stdout, line + "\n"))
        return;

    failed = true;
    writeError ("cannot write to standard output (" + juce::String::fromUTF8 (std::strerror (errno)) + "): stopping");
}
