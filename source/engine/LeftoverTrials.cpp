#include "LeftoverTrials.h"

#include "ExcludeList.h"
#include "HostDataFolder.h"

void LeftoverTrials::start (const juce::StringArray& trialsInFile)
{
    entries.clear();
    previous = trialsInFile;
}

std::vector<LeftoverTrials::Leftover> LeftoverTrials::judge (const juce::StringArray& markerEntries, bool loadsInHelper)
{
    std::vector<Leftover> leftovers;

    for (const auto& identifier : markerEntries)
    {
        if (! loadsInHelper)
        {
            leftovers.push_back ({ identifier, Verdict::excludeLoadedInThisProcess });
        }
        else if (previous.contains (identifier))
        {
            leftovers.push_back ({ identifier, Verdict::excludeSecondEnd });
        }
        else
        {
            leftovers.push_back ({ identifier, Verdict::tryFirst });
            entries.addIfNotAlreadyThere (identifier);
        }
    }

    return leftovers;
}

bool LeftoverTrials::record()
{
    juce::StringArray wanted;

    for (const auto& entry : entries)
        if (ExcludeList::isValidEntry (entry) && ! entry.containsAnyOf ("\r\n"))
            wanted.add (entry);

    const auto file = HostDataFolder::excludeListFile();

    // Nothing is written while the file already says what it should.
    if (wanted.isEmpty() && (previous.isEmpty() || ! file.existsAsFile()))
        return true;

    auto list = ExcludeList::read (file);

    if (list.getTrials() == wanted)
    {
        previous = wanted;
        return true;
    }

    list.setTrials (wanted);
    file.getParentDirectory().createDirectory();

    if (! list.write (file))
        return false;

    previous = wanted;
    return true;
}

bool LeftoverTrials::end (const juce::String& identifier)
{
    if (! entries.contains (identifier))
        return true;

    entries.removeString (identifier);
    return record();
}
