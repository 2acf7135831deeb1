#include "ScanActivity.h"

juce::String ScanActivity::describe (int maxLength) const
{
    if (listing)
        return "Looking for " + formatName + " plugins...";

    // Between two loads, or waiting for the format's last results.
    if (loading.longest.isEmpty())
        return "Scanning " + formatName + " plugins...";

    const juce::String prefix ("Scanning: ");
    const auto suffix = loading.others > 0 ? " (and " + juce::String (loading.others) + " more loading)" : juce::String();
    const int room = juce::jmax (4, maxLength - prefix.length() - suffix.length());
    const auto& path = loading.longest;
    return prefix + (path.length() <= room ? path : "..." + path.getLastCharacters (room - 3)) + suffix;
}
