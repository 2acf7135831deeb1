#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    What one load asked of the system's loader and got, as the helper's own calls saw it: the
    libraries it could not open, with the loader's message, and the entry points it looked up.
    LoadDiagnosis reads the cause of a failed load from it.

    Threads: the loading thread's own (the wrapped dlopen and dlsym fill ofThisLoad()).
*/
struct LoaderCalls
{
    /** A dlopen that failed: the file asked for and what dlerror said. */
    struct Refusal
    {
        juce::String file;
        juce::String message;
    };

    /** A dlsym of a plugin's handle: the symbol and whether it was there. */
    struct Lookup
    {
        juce::String symbol;
        bool found = false;
    };

    std::vector<Refusal> refusals;
    std::vector<Lookup> lookups;
    /** An exception left the plugin's entry point; `exception` is its what(), if it had one. */
    bool threw = false;
    juce::String exception;

    /** The calls of the load in progress, cleared as each load begins. */
    static LoaderCalls& ofThisLoad();
};
