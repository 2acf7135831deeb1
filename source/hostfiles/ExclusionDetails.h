#pragma once

#include "ExcludeList.h"

#include <functional>
#include <vector>

/**
    "Plugin-Exclude-Details.json", beside the exclude list: of each plugin the scanner excluded
    with more to tell than the list's line of cause, what the system said (the loader's message,
    what a hung thread waited on, the signal of a crash) and what the plugin printed while it
    loaded. Only this scanner reads it; the exclude list stays the file that says what is excluded,
    and the details of an exclusion are those kept for its plugin with the same time. A rewrite
    drops the details of plugins no longer on the list.

        {
          "format": 1,
          "plugins": [
            { "plugin": "/home/me/.vst/Broken.so", "excluded": "2026-12-17T21:15:03.120+01:00",
              "details": "The system's loader said: ...", "output": "what it printed" }
          ]
        }

    Threads: a plain value; use each object on one thread.
*/
class ExclusionDetails final
{
public:
    struct Details
    {
        /** The plugin's path, or an Audio Unit's identifier, as the exclude list names it. */
        juce::String plugin;
        juce::Time excludedAt;
        juce::String details;
        juce::String output;
    };

    /** Reads the file; a missing, unreadable or malformed one holds nothing. */
    static ExclusionDetails read (const juce::File& file);

    /** The details kept of `plugin`'s exclusion at `excludedAt`; nullptr for none. */
    const Details* find (const juce::String& plugin, juce::Time excludedAt) const;

    /** Keeps these details in place of any of the same plugin. */
    void set (Details details);

    /** Drops the details of the plugins for which `isExcluded` is false. */
    void keepOnly (const std::function<bool (const juce::String& plugin)>& isExcluded);

    /** Replaces the file (FileReplacer: the old file stays whole when that fails); false when it
        failed.
    */
    bool write (const juce::File& file) const;

private:
    std::vector<Details> plugins;
};

/** An entry of the exclude list, with the details kept of its exclusion, if any. */
struct ExcludedPlugin
{
    ExcludeList::Entry entry;
    juce::String details;
    juce::String output;
};

/** The exclude list of a host data folder in its order, each entry with its details. */
std::vector<ExcludedPlugin> readExcludedPlugins (const juce::File& hostFolder);
