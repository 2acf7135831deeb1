#pragma once

#include "LoadingMarker.h"
#include "PluginScanner.h"

// Reaches the scanner's private operations, so that each file operation is tested on its own.
struct PluginScannerTestAccess
{
    static void loadExcludeList (PluginScanner& s)                              { s.loadExcludeList(); }
    static void removeExcludedFromCache (PluginScanner& s)                      { s.removeExcludedFromCache(); }
    static void addToExcludeList (PluginScanner& s, const juce::String& id,
                                  ExcludeList::Reason reason = ExcludeList::Reason::failedToLoad) { s.addToExcludeList (juce::StringArray (id), reason); }
    static bool isPluginExcluded (const PluginScanner& s, const juce::String& id) { return s.isPluginExcluded (id); }
    static void loadPluginCache (PluginScanner& s)                              { s.loadPluginCache(); }
    static void savePluginCache (PluginScanner& s)                              { s.savePluginCache(); }
    static void timerTick (PluginScanner& s)                                    { s.timerCallback(); }

    static juce::File hostDirectory()                                          { return HostDataFolder::getZQHostDirectory(); }
    static void clearPluginLoading()                                            { PluginScanner::clearPluginLoading(); }
    static juce::String readLastDeadMansPedalEntry()                            { const auto e = markerEntries(); return e.isEmpty() ? juce::String() : e[e.size() - 1]; }
    static juce::StringArray markerEntries()                                    { return LoadingMarker::read (markerFile()); }
    static juce::File markerFile()                                              { return hostDirectory().getChildFile (HostDataFolder::loadingMarkerFileName); }

    static PluginCache& cache (PluginScanner& s)                                { return s.cache; }
    static PluginScanner::SaveTotals saveTotals (const PluginScanner& s)        { return s.saveTotals; }
    static juce::AudioPluginFormatManager& formatManager (PluginScanner& s)     { return *s.formatManager; }
    static const juce::StringArray& excludeList (const PluginScanner& s)        { return s.excludeList; }
    static void setScanning (PluginScanner& s, bool scanning)                   { s.isScanning = scanning; }
    static void holdHostFolder (PluginScanner& s)                               { s.hostFolderLock = std::make_unique<HostFolderLock> (HostDataFolder::getZQHostDirectory()); }
    static void setNewPluginCount (PluginScanner& s, int count)                 { s.newPluginCount = count; }
    static ParallelLoader& loader (PluginScanner& s)                            { return *s.loader; }
    static bool haveLoadsReturned (const PluginScanner& s)                      { return s.loader->haveLoadsReturned(); }
    static bool isTimerRunning (const PluginScanner& s)                         { return s.isTimerRunning(); }
    static void stopTimer (PluginScanner& s)                                    { s.stopTimer(); }
    static void startTimer (PluginScanner& s)                                   { s.startTimer (10); }

    static void setClock (PluginScanner& s, juce::uint32 (*clock)())
    {
        s.loader->readMillisecondCounter = clock;
        s.loader->readUsage = nullptr;
    }
    static void setSavePause (PluginScanner& s, double inSaves)                 { s.savePauseInSaves = inSaves; }
    static void setListing (PluginScanner& s, PluginCandidates (*list) (juce::AudioPluginFormat&, const juce::FileSearchPath&, const std::atomic<bool>&)) { s.listCandidates = list; }
    static void setThreadStarter (PluginScanner& s, void (*starter) (std::function<void()>&&))
    {
        s.startDetachedThread = starter;
        s.loader->startDetachedThread = starter;
    }
    static void useHelper (PluginScanner& s, const juce::File& executable)
    {
        const auto clock = s.loader->readMillisecondCounter;
        const auto usage = s.loader->readUsage;
        const auto starter = s.loader->startDetachedThread;
        s.useHelper (executable);
        s.loader->readMillisecondCounter = clock;
        s.loader->readUsage = usage;
        s.loader->startDetachedThread = starter;
    }

    static juce::AudioPluginFormat* findFormat (PluginScanner& s, const juce::String& name)
    {
        for (auto* format : s.formatManager->getFormats())
            if (format->getName() == name)
                return format;

        return nullptr;
    }
};
