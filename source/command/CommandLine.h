#pragma once

#include <juce_core/juce_core.h>

/**
    What the command line asks for, read from main's arguments.

    Threads: any; parse only reads the file system.
*/
struct CommandLine
{
    bool help = false;
    bool version = false;
    bool listExcluded = false;
    /** --details, with --list-excluded: what the system said and the plugins printed too. */
    bool details = false;
    bool retryAll = false;
    /** What was given to --retry: absolute paths, and Audio Unit identifiers as given. */
    juce::StringArray retry;
    /** Plugins loaded at once; 0 when --jobs was not given. */
    int jobs = 0;
    /** Absolute paths of the folders to scan; each is there and is a folder. */
    juce::StringArray folders;
    /** Set when the command line cannot be used: why, without the command's name. */
    juce::String error;

    /** main's arguments, argv[0] the command. Stops at the first argument that cannot be used. */
    static CommandLine parse (int argc, const char* const argv[]);

    /** What --help shows: the options and the exit statuses. */
    static const char* const helpText;
};
