#include "PluginLibraryRecord.h"
#include "LoaderTracking.h"

#include <atomic>
#include <deque>
#include <pthread.h>

namespace
{
// A plugin's own libraries take a few ranges each, so this serves tens of thousands of loads; what
// does not fit goes unrecorded, and names no culprit.
PluginRanges table { 1 << 17 };

// One identifier per load, never freed: a range may name it long after.
std::deque<std::string> loadedPlugins;
std::atomic<const std::string*> loading { nullptr };
// The loading plugin's own file or bundle, which its own libraries are or lie in.
std::string loadingPath;

pthread_t loadingThread {};
std::atomic<bool> hasLoadingThread { false };
} // namespace

namespace PluginLibraryRecord
{
void setLoadingThread()
{
    loadingThread = pthread_self();
    hasLoadingThread.store (true);
    LoaderTracking::start();
}

void beginLoad (const juce::String& identifier, const juce::String& ownPath)
{
    loadingPath = ownPath.toStdString();
    loadedPlugins.push_back (identifier.toStdString());
    loading.store (&loadedPlugins.back());
}

void endLoad()
{
    LoaderTracking::endLoad();
    loading.store (nullptr);
}

bool isLoadingThread()
{
    return hasLoadingThread.load() && pthread_equal (pthread_self(), loadingThread) != 0;
}

const std::string* loadingPlugin()
{
    return loading.load();
}

bool isLoadingPluginsOwn (std::string_view library)
{
    // An Audio Unit whose bundle was not found has no files to match.
    return loading.load() != nullptr && ! loadingPath.empty() && PluginRanges::isOwnLibrary (library, loadingPath);
}

PluginRanges& ranges()
{
    return table;
}
} // namespace PluginLibraryRecord
