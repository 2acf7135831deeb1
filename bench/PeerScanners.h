#pragma once

// The plugin scanners that other Linux hosts run, driven as their hosts drive them, for the scan
// benchmark: Ardour's (Debian package ardour) and Qtractor's (package qtractor). Both take VST2
// files only here. Call these on any one thread.

#include <juce_core/juce_core.h>

struct PeerRun
{
    double ms = 0;
    int files = 0;
    /** Files the scanner described. */
    int described = 0;
    /** Times the scanner process died of a signal and had to be started again. */
    int crashes = 0;
};

/** False, with the reason, when a peer's program is not installed. */
bool peerScannersInstalled (juce::String& missing);

/** Ardour's way: one ardour-vst-scanner process per file, each writing its result into a cache
    folder, here a fresh one below `scratch`. A file counts as described when its .v2i file
    appears there.
*/
PeerRun runArdourScanner (const juce::StringArray& files, const juce::File& scratch);

/** Qtractor's way: one qtractor_plugin_scan process kept running and fed a "VST:<file>" line per
    file, started again after a crash with the files it had not answered yet. A file counts as
    described when a line of the scanner's output names it.
*/
PeerRun runQtractorScanner (const juce::StringArray& files);
