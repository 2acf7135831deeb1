#include "ComponentIndex.h"

ComponentIndex::ComponentIndex (juce::Array<juce::File> foldersToSearch)
    : folders (std::move (foldersToSearch))
{
}

juce::File ComponentIndex::find (const ComponentBundle::Codes& codes)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (wasRead)
        if (const auto bundle = lookUp (codes); bundle.isDirectory())
            return bundle;

    read();
    return lookUp (codes);
}

juce::File ComponentIndex::lookUp (const ComponentBundle::Codes& codes) const
{
    for (const auto& unit : declared)
        if (unit.unit.codes == codes)
            return unit.bundle;

    return {};
}

void ComponentIndex::read()
{
    declared.clear();

    for (const auto& folder : folders)
        for (auto& unit : ComponentBundle::findInFolder (folder))
            declared.push_back (std::move (unit));

    wasRead = true;
}
