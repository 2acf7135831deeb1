#pragma once

// What a scan leaves running, read from /proc: the tests and the benchmarks check that nothing
// of it stays.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The helper processes that the given process started and that still run: their command line
// names that parent. An ended helper shows no command line, reaped or not.
inline std::vector<int> runningHelpers (int parent = (int) getpid())
{
    std::vector<int> helpers;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        // The arguments, each ended by a zero byte. (JUCE reads /proc files as empty: their size is 0.)
        std::ifstream cmdline (entry.getChildFile ("cmdline").getFullPathName().toStdString(), std::ios::binary);
        std::vector<std::string> arguments;

        for (std::string argument; std::getline (cmdline, argument, '\0');)
            arguments.push_back (argument);

        const auto parentArgument = std::find (arguments.begin(), arguments.end(), "--parent");

        if (! arguments.empty() && juce::String (arguments[0]).endsWith ("ZQHostPluginScannerHelper")
            && parentArgument != arguments.end() && std::next (parentArgument) != arguments.end()
            && *std::next (parentArgument) == std::to_string (parent))
            helpers.push_back (entry.getFileName().getIntValue());
    }

    return helpers;
}

// How many of this process's helpers have their loading thread (their main thread) asleep in a
// system call, as a hanging test plugin sleeps between its looks for its release.
inline int sleepingHelpers()
{
    int sleeping = 0;

    for (const auto helper : runningHelpers())
    {
        std::ifstream call ("/proc/" + std::to_string (helper) + "/task/" + std::to_string (helper) + "/syscall");
        long number = -1;

        if (call >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep))
            ++sleeping;
    }

    return sleeping;
}

// This process's threads.
inline int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// This process's threads before a scan. ThreadSanitizer starts one of its own with the process's
// first thread, so one is started (and ended) first.
inline int countThreadsAtRest()
{
    std::thread ([] {}).join();
    return countThreads();
}

// This process's child processes, running or ended but not yet reaped, each as "<pid> <state>
// (<name>)": an ended child left unreaped, a zombie, has the state Z.
inline juce::StringArray childProcesses()
{
    juce::StringArray children;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        // "<pid> (<name>) <state> <parent> ...", where the name may hold spaces and parentheses.
        std::ifstream statFile (entry.getChildFile ("stat").getFullPathName().toStdString());
        std::string stat;
        std::getline (statFile, stat);
        const auto nameEnd = stat.rfind (')');

        if (nameEnd == std::string::npos || nameEnd + 4 > stat.size())
            continue;

        const auto state = stat[nameEnd + 2];
        const auto parent = std::atoi (stat.c_str() + nameEnd + 4);

        if (parent == (int) getpid())
            children.add (entry.getFileName() + " " + juce::String::charToString (state) + " "
                          + juce::String (stat.substr (stat.find (' ') + 1, nameEnd - stat.find (' '))));
    }

    return children;
}
