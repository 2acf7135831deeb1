#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Rescans with nothing new of machines with 1 000, 5 000 and 20 000 known plugin files. */
void benchmarkRescan (const juce::File& scratch);

/** One save of caches of 1 000, 5 000 and 20 000 descriptions. */
void benchmarkCacheSaves (const juce::File& scratch);

/** First scans of machines holding `counts` new copies of a small test plugin. */
void benchmarkFirstScan (const juce::File& testPlugins, const juce::File& scratch, const std::vector<int>& counts);

/** How long listing 100 000 files in 10 000 folders takes, and holds up the message thread. */
void benchmarkListing (const juce::File& scratch);

/** Scans of 3 000 plugins that stay loaded after their dlclose and of 3 000 that unload, one load
    at a time, in this build's helper and, unless it is none, in `baselineHelper` (one built from
    an earlier commit, say): the times, and the helpers' peak memory mappings and memory.
*/
void benchmarkStayingLoaded (const juce::File& testPlugins, const juce::File& scratch, const juce::File& baselineHelper);

// The children's sides: one scan each, in a process of its own, under the HOME the parent chose.
int rescanInThisProcess (const juce::String& plugins);
int firstScanInThisProcess (const juce::String& plugins);
int listingRescanInThisProcess (const juce::String& plugins);
int stayLoadedScanInThisProcess (const juce::String& helper, const juce::String& plugins);
