#include "CandidateListing.h"

#include "AudioUnitComponents.h"
#include "Utf8.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace
{
struct FileKey
{
    dev_t device;
    ino_t inode;

    bool operator== (const FileKey& other) const { return device == other.device && inode == other.inode; }
};

struct FileKeyHash
{
    size_t operator() (const FileKey& key) const
    {
        return std::hash<std::uint64_t>() ((std::uint64_t) key.inode * 0x9e3779b97f4a7c15ull ^ (std::uint64_t) key.device);
    }
};

using FileKeySet = std::unordered_set<FileKey, FileKeyHash>;

FileKey keyOf (const FileStatus& status)
{
    return { status.device, status.inode };
}

struct DirectoryCloser
{
    void operator() (DIR* directory) const { closedir (directory); }
};

struct Entry
{
    std::string path;
    size_t nameStart = 0;
    unsigned char type = DT_UNKNOWN;

    std::string_view name() const { return std::string_view (path).substr (nameStart); }
};

/** A folder's entries, without "." and "..", in byte order of their names. */
void readFolder (const std::string& folder, std::vector<Entry>& entries)
{
    const std::unique_ptr<DIR, DirectoryCloser> directory (opendir (folder.c_str()));

    if (directory == nullptr)
        return;

    const auto prefix = folder.back() == '/' ? folder : folder + "/";
    const auto first = entries.size();

    while (const auto* entry = readdir (directory.get()))
    {
        const std::string_view name (entry->d_name);

        if (name == "." || name == "..")
            continue;

        Entry listed { prefix + entry->d_name, prefix.size(), entry->d_type };

        // Some file systems do not say; asked without following a link, so that links are known.
        if (listed.type == DT_UNKNOWN)
        {
            struct stat info;

            if (lstat (listed.path.c_str(), &info) == 0)
                listed.type = S_ISLNK (info.st_mode) ? DT_LNK : S_ISDIR (info.st_mode) ? DT_DIR : S_ISREG (info.st_mode) ? DT_REG : DT_FIFO;
        }

        entries.push_back (std::move (listed));
    }

    std::sort (entries.begin() + (std::ptrdiff_t) first, entries.end(),
               [] (const Entry& a, const Entry& b) { return a.name() < b.name(); });
}

bool endsWithIgnoringCase (std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size()
        && std::equal (suffix.begin(), suffix.end(), text.end() - (std::ptrdiff_t) suffix.size(),
                       [] (char a, char b) { return juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) a) == juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) b); });
}

bool holdsLineBreak (std::string_view text)
{
    return text.find_first_of ("\r\n") != std::string_view::npos;
}

/** A name the scanner's files can hold: UTF-8, and a line of its own in the marker and the log. */
bool isRepresentable (std::string_view name)
{
    return isValidUtf8 (reinterpret_cast<const unsigned char*> (name.data()), name.size()) && ! holdsLineBreak (name);
}

/** The path with every byte that breaks its UTF-8, and every line break, written as \xNN. */
juce::String escapeBrokenBytes (const std::string& path)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (path.data());
    std::string shown;

    for (size_t i = 0; i < path.size();)
    {
        const auto lead = bytes[i];
        const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;

        if (i + length <= path.size() && isValidUtf8 (bytes + i, length) && lead != '\r' && lead != '\n')
        {
            shown.append (path, i, length);
            i += length;
        }
        else
        {
            shown += "\\x" + juce::String::toHexString ((int) lead).paddedLeft ('0', 2).toUpperCase().toStdString();
            ++i;
        }
    }

    return juce::String::fromUTF8 (shown.data(), (int) shown.size());
}

/** The extension of the format's plugin files, and whether a plugin may be a folder (a bundle).
    Needed only for names the scanner's files cannot hold, which the format is not asked about.
*/
struct PluginFileKind
{
    std::string_view extension;
    bool canBeFolder = false;
};

PluginFileKind pluginFileKind (const juce::AudioPluginFormat& format)
{
    if (format.getName() == juce::VST3PluginFormat::getFormatName())
        return { ".vst3", true };

    if (format.getName() == juce::VSTPluginFormat::getFormatName())
    {
       #if JUCE_MAC
        return { ".vst", true };
       #else
        return { ".so", false };
       #endif
    }

    return {};
}

class Walk
{
public:
    Walk (juce::AudioPluginFormat& formatToList, const std::atomic<bool>& cancelledFlag)
        : format (formatToList),
          kind (pluginFileKind (formatToList)),
          skipVst3Bundles (formatToList.getName() == juce::VSTPluginFormat::getFormatName()),
          cancelled (cancelledFlag)
    {
    }

    void walkSearchPath (const std::string& root)
    {
        FileStatus status;

        if (holdsLineBreak (root))
            deferredFolders.push_back (root);
        else if (readFileStatus (root, status) && S_ISDIR (status.mode) && visitedFolders.insert (keyOf (status)).second)
            walkLevels ({ root });
    }

    PluginCandidates finish()
    {
        // What only paths the files cannot hold lead to: walked last, so that any path they can
        // hold is found first and wins.
        deferring = false;
        std::vector<std::string> roots;

        for (auto& folder : deferredFolders)
        {
            FileStatus status;

            if (readFileStatus (folder, status) && visitedFolders.insert (keyOf (status)).second)
                roots.push_back (std::move (folder));
        }

        walkLevels (std::move (roots));

        for (const auto& [key, path] : unrepresentable)
            if (claimedFiles.count (key) == 0 && reportedFiles.insert (key).second)
                (isValidUtf8 (reinterpret_cast<const unsigned char*> (path.data()), path.size()) ? result.lineBreaks : result.notUtf8)
                    .add (escapeBrokenBytes (path));

        return std::move (result);
    }

private:
    void walkLevels (std::vector<std::string> level)
    {
        while (! level.empty() && ! cancelled.load())
        {
            std::vector<Entry> entries;

            for (const auto& folder : level)
                readFolder (folder, entries);

            level.clear();

            // At the same depth, what is there itself comes before what a link leads to.
            for (const bool links : { false, true })
                for (const auto& entry : entries)
                    if ((entry.type == DT_LNK) == links && ! cancelled.load())
                        examine (entry, level);
        }
    }

    void examine (const Entry& entry, std::vector<std::string>& nextLevel)
    {
        // Until the deferred folders are walked every folder's path can be held, and after that
        // none can, so only the name needs checking.
        const auto name = entry.name();
        const bool representable = deferring && isRepresentable (name);
        FileStatus status;

        if (representable)
        {
            const auto path = juce::String::fromUTF8 (entry.path.data(), (int) entry.path.size());

            if (format.fileMightContainThisPluginType (path))
            {
                if (! readFileStatus (entry.path, status))
                    return;

                if (! S_ISREG (status.mode) && ! S_ISDIR (status.mode))
                {
                    if (reportedFiles.insert (keyOf (status)).second)
                        result.notFiles.add (path);
                }
                else if (claimedFiles.insert (keyOf (status)).second)
                {
                    result.paths.add (path);
                    result.times.push_back (pluginFileTimesOf (entry.path, status));
                }

                return;
            }
        }
        else if (! kind.extension.empty() && endsWithIgnoringCase (name, kind.extension))
        {
            if (! readFileStatus (entry.path, status))
                return;

            if (! S_ISDIR (status.mode) || kind.canBeFolder)
            {
                unrepresentable.push_back ({ keyOf (status), entry.path });
                return;
            }
        }

        if (entry.type != DT_DIR && entry.type != DT_LNK)
            return;

        if (! readFileStatus (entry.path, status) || ! S_ISDIR (status.mode))
            return;

        if (skipVst3Bundles && endsWithIgnoringCase (name, ".vst3"))
            return;

        if (! representable && deferring)
            deferredFolders.push_back (entry.path);
        else if (visitedFolders.insert (keyOf (status)).second)
            nextLevel.push_back (entry.path);
    }

    juce::AudioPluginFormat& format;
    const PluginFileKind kind;
    const bool skipVst3Bundles;
    const std::atomic<bool>& cancelled;

    PluginCandidates result;
    FileKeySet visitedFolders, claimedFiles, reportedFiles;
    bool deferring = true;
    std::vector<std::string> deferredFolders;
    std::vector<std::pair<FileKey, std::string>> unrepresentable;
};
} // namespace

PluginCandidates listPluginCandidates (juce::AudioPluginFormat& format,
                                       const juce::FileSearchPath& searchPath,
                                       const std::atomic<bool>& cancelled)
{
    if (format.getName() == AudioUnitComponents::formatName)
    {
        PluginCandidates units;

        // An identifier is a line of the loading marker too.
        for (const auto& identifier : format.searchPathsForPlugins (searchPath, true, false))
        {
            if (identifier.containsAnyOf ("\r\n"))
                units.lineBreaks.add (escapeBrokenBytes (identifier.toStdString()));
            else
                units.paths.add (identifier);
        }

        return units;
    }

    Walk walk (format, cancelled);

    for (int i = 0; i < searchPath.getNumPaths() && ! cancelled.load(); ++i)
        walk.walkSearchPath (searchPath[i].getFullPathName().toStdString());

    return walk.finish();
}
