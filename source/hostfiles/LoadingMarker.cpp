#include "LoadingMarker.h"
#include "FileReplacer.h"
#include "TextFile.h"

juce::StringArray LoadingMarker::read (const juce::File& marker)
{
    juce::StringArray entries;

    if (! marker.existsAsFile())
        return entries;

    for (const auto& line : readTextFileLines (marker))
        if (line.containsNonWhitespaceChars())
            entries.add (line.trim());

    return entries;
}

bool LoadingMarker::write (const juce::File& marker, const juce::StringArray& entries)
{
    // Written before and after every load: a flush to the disk each time would cost more than the
    // scan's own work, and the marker only has to outlive the program.
    return FileReplacer::replaceContentsWithText (marker, entries.joinIntoString ("\n"), true, true, "\r\n",
                                                  FileReplacer::Survives::programEnd);
}
