#pragma once

#include <juce_core/juce_core.h>

/** The plugins window over a cache of 20 000 descriptions: how long opening it, a new reading of
    the cache, sorting, filtering and painting each hold the message thread.
*/
void benchmarkPluginsWindow();
