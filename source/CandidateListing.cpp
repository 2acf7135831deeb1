#include "CandidateListing.h"

#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace
{
struct DirectoryCloser
{
    void operator() (DIR* directory) const { closedir (directory); }
};

bool isFolder (const struct dirent& entry, const juce::String& path)
{
    if (entry.d_type == DT_DIR)
        return true;

    // A link, or a file system that does not say: asked, following links, as File::isDirectory does.
    if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN)
    {
        struct stat info;
        return stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
    }

    return false;
}

void listFolder (juce::AudioPluginFormat& format, const juce::String& folder, juce::StringArray& results)
{
    const std::unique_ptr<DIR, DirectoryCloser> directory (opendir (folder.toRawUTF8()));

    if (directory == nullptr)
        return;

    const auto prefix = folder.endsWithChar ('/') ? folder : folder + "/";

    while (const auto* entry = readdir (directory.get()))
    {
        const juce::String name (juce::CharPointer_UTF8 (entry->d_name));

        if (name == "." || name == "..")
            continue;

        const auto path = prefix + name;

        if (format.fileMightContainThisPluginType (path))
            results.add (path);
        else if (isFolder (*entry, path))
            listFolder (format, path, results);
    }
}
} // namespace

juce::StringArray listPluginCandidates (juce::AudioPluginFormat& format, const juce::FileSearchPath& searchPath)
{
    if (format.getName() == "AudioUnit")
        return format.searchPathsForPlugins (searchPath, true, false);

    juce::StringArray results;

    for (int i = 0; i < searchPath.getNumPaths(); ++i)
        listFolder (format, searchPath[i].getFullPathName(), results);

    return results;
}
