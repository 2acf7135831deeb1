// Runs one scan over the folders named on the command line and prints its log, a line at a time;
// "--jobs N" first sets how many plugins load at once. The crash tests start it as a child
// process: a plugin that crashes takes its process down, and that must be this one, not the test
// runner.

#include "PluginScanner.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    PluginScanner scanner;
    int first = 1;

    if (argc > 2 && juce::String (argv[1]) == "--jobs")
    {
        scanner.setJobs (juce::String (argv[2]).getIntValue());
        first = 3;
    }

    juce::StringArray paths;
    for (int i = first; i < argc; ++i)
        paths.add (juce::String::fromUTF8 (argv[i]));

    bool finished = false;
    scanner.onLog = [] (const juce::String& line) { std::cout << line << std::endl; };
    scanner.onFinished = [&finished] (int, int) { finished = true; };
    scanner.startScan (paths);

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return 0;
}
