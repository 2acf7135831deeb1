#include "RetryPaths.h"

#include "AudioUnitComponents.h"
#include "ComponentBundle.h"
#include "ExcludeList.h"
#include "PathCase.h"

#include <filesystem>
#include <system_error>

namespace
{
/** The path with the symbolic links of its longest part that exists resolved; as it is when that
    cannot be told (a folder on it that may not be searched, a link loop), or when it is no
    absolute path (an Audio Unit's identifier), which names no file of its own.
*/
juce::String resolved (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return path;

    std::error_code error;
    const auto real = std::filesystem::weakly_canonical (std::filesystem::path (path.toStdString()), error);
    return error ? path : juce::String::fromUTF8 (real.c_str());
}

juce::String fileNameOf (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false);
}

// Two plugins of the same name: files of the same name, or units of the same codes whatever
// their category.
bool sameName (const juce::String& entry, const juce::String& given)
{
    const bool unit = AudioUnitComponents::isAudioUnit (given);

    if (AudioUnitComponents::isAudioUnit (entry) != unit)
        return false;

    return unit ? ComponentBundle::codesOf (entry) == ComponentBundle::codesOf (given)
                : PathCase::same (fileNameOf (entry), fileNameOf (given));
}
} // namespace

RetryPaths::RetryPaths (const juce::StringArray& givenPaths)
{
    for (const auto& path : givenPaths)
        given.push_back ({ path, resolved (path) });
}

bool RetryPaths::matches (const juce::String& entryPath)
{
    const auto entryResolved = resolved (entryPath);
    bool found = false;

    // Every plugin it names is marked: a link's path and its target's may both be given.
    for (auto& plugin : given)
        if (ExcludeList::same (plugin.path, entryPath) || ExcludeList::same (plugin.resolved, entryResolved))
            found = plugin.matched = true;

    if (! found)
        leftOnTheList.add (entryPath);

    return found;
}

std::vector<RetryPaths::Unmatched> RetryPaths::getUnmatched() const
{
    std::vector<Unmatched> result;

    for (const auto& plugin : given)
    {
        if (plugin.matched)
            continue;

        Unmatched unmatched { plugin.path, {} };

        for (const auto& entry : leftOnTheList)
            if (sameName (entry, plugin.path))
                unmatched.listedAs.addIfNotAlreadyThere (entry);

        result.push_back (unmatched);
    }

    return result;
}
