#pragma once

#include "PluginScanner.h"

// Reaches the scanner's private operations, so that each file operation is tested on its own.
struct PluginScannerTestAccess
{
    static void loadExcludeList (PluginScanner& s)                              { s.loadExcludeList(); }
    static void removeExcludedFromCache (PluginScanner& s)                      { s.removeExcludedFromCache(); }
    // The scanner's operation takes a list, so the single id is wrapped in one.
    static void addToExcludeList (PluginScanner& s, const juce::String& id,
                                  ExcludeList::Reason reason = ExcludeList::Reason::failedToLoad) { s.addToExcludeList (juce::StringArray (id), reason); }
    static bool isPluginExcluded (const PluginScanner& s, const juce::String& id) { return s.isPluginExcluded (id); }
    static void loadPluginCache (PluginScanner& s)                              { s.loadPluginCache(); }
    static void savePluginCache (PluginScanner& s)                              { s.savePluginCache(); }
    // Runs one timer step in the calling thread, so a test decides when it happens and needs no
    // message loop.
    static void timerTick (PluginScanner& s)                                    { s.timerCallback(); }

    static juce::File hostDirectory()                                          { return PluginScanner::getZQHostDirectory(); }
    static void clearPluginLoading()                                            { PluginScanner::clearPluginLoading(); }
    static juce::String readLastDeadMansPedalEntry()                            { return PluginScanner::readLastDeadMansPedalEntry(); }

    static juce::KnownPluginList& knownPlugins (PluginScanner& s)               { return *s.knownPlugins; }
    static PluginCache& cache (PluginScanner& s)                                { return s.cache; }
    static PluginScanner::SaveTotals saveTotals (const PluginScanner& s)        { return s.saveTotals; }
    static juce::AudioPluginFormatManager& formatManager (PluginScanner& s)     { return *s.formatManager; }
    static const juce::StringArray& excludeList (const PluginScanner& s)        { return s.excludeList; }
    static PluginScanner::ScanState& scanState (PluginScanner& s)               { return *s.scanState; }
    static std::shared_ptr<PluginScanner::ScanState> runningStep (PluginScanner& s) { return s.scanState; }
    static void setScanning (PluginScanner& s, bool scanning)                   { s.isScanning = scanning; }
    static void holdHostFolder (PluginScanner& s)                               { s.hostFolderLock = std::make_unique<HostFolderLock> (PluginScanner::getZQHostDirectory()); }
    static void setNewPluginCount (PluginScanner& s, int count)                 { s.newPluginCount = count; }
    static bool isStepRunning (const PluginScanner& s)                          { return s.stepRunning; }
    static bool isTimerRunning (const PluginScanner& s)                         { return s.isTimerRunning(); }
    static void stopTimer (PluginScanner& s)                                    { s.stopTimer(); }
    static void startTimer (PluginScanner& s)                                   { s.startTimer (10); }

    static void setClock (PluginScanner& s, juce::uint32 (*clock)())            { s.readMillisecondCounter = clock; }
    static void setSavePause (PluginScanner& s, double inSaves)                 { s.savePauseInSaves = inSaves; }
    static void setListing (PluginScanner& s, PluginCandidates (*list) (juce::AudioPluginFormat&, const juce::FileSearchPath&, const std::atomic<bool>&)) { s.listCandidates = list; }
    static void setThreadStarter (PluginScanner& s, void (*starter) (std::function<void()>&&)) { s.startDetachedThread = starter; }
    static void useHelper (PluginScanner& s, const juce::File& executable)     { s.useHelper (executable); }

    // Matches the format's exact name, such as "VST" or "VST3", and returns null when none is
    // registered. The format manager keeps ownership.
    static juce::AudioPluginFormat* findFormat (PluginScanner& s, const juce::String& name)
    {
        for (auto* format : s.formatManager->getFormats())
            if (format->getName() == name)
                return format;

        return nullptr;
    }

    static std::shared_ptr<juce::PluginDirectoryScanner> makeDirectoryScanner (PluginScanner& s, int formatIndex,
                                                                                const juce::StringArray& entries)
    {
        return s.makeDirectoryScanner (*s.formatManager->getFormat (formatIndex), entries);
    }
};
