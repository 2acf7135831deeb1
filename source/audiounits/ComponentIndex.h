#pragma once

#include "ComponentBundle.h"

#include <mutex>
#include <vector>

/**
    Which ".component" bundle in some folders declares a unit, for a program that asks at every
    load: the folders' Info.plists are read once, and again only when a unit is not found or its
    bundle has gone, as after an install or an uninstall since.

    Threads: any; calls are taken one at a time.
*/
class ComponentIndex final
{
public:
    /** The folders to look in, in their order: the first that declares a unit has it. */
    explicit ComponentIndex (juce::Array<juce::File> foldersToSearch);

    /** The bundle that declares the unit; a File that does not exist when none does. */
    juce::File find (const ComponentBundle::Codes& codes);

private:
    juce::File lookUp (const ComponentBundle::Codes& codes) const;
    void read();

    const juce::Array<juce::File> folders;
    std::mutex lock;
    bool wasRead = false;
    std::vector<ComponentBundle::Declared> declared;
};
