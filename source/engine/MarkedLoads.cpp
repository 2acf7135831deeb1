#include "MarkedLoads.h"
#include "LoadingMarker.h"
#include "PluginLoad.h"

#include <algorithm>

MarkedLoads::MarkedLoads (juce::File markerFile)
    : file (std::move (markerFile))
{
}

void MarkedLoads::add (std::shared_ptr<const PluginLoad> load)
{
    loads.push_back (std::move (load));
    write();
}

bool MarkedLoads::remove (const PluginLoad& load)
{
    const auto found = std::find_if (loads.begin(), loads.end(), [&] (const std::shared_ptr<const PluginLoad>& l) { return l.get() == &load; });

    if (found == loads.end())
        return false;

    loads.erase (found);
    return true;
}

void MarkedLoads::write()
{
    juce::StringArray entries;

    for (const auto& load : loads)
        entries.add (load->identifier);

    // A failed write loses only the marker's word on these loads: the scan goes on, and reports it.
    if (! LoadingMarker::write (file, entries))
        ++failedWrites;
}
