#include "PluginFiles.h"
#include "ComponentBundle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/utsname.h>

#if ! JUCE_MAC
 #include <sys/sysmacros.h>
#endif

namespace
{
juce::int64 milliseconds (juce::int64 seconds, juce::int64 nanoseconds)
{
    return seconds * 1000 + nanoseconds / 1000000;
}

void takeStatus (const struct stat& info, FileStatus& status)
{
    status.device = info.st_dev;
    status.inode = info.st_ino;
    status.mode = info.st_mode;
   #if JUCE_MAC
    status.modified = info.st_mtimespec;
    status.born = milliseconds (info.st_birthtimespec.tv_sec, info.st_birthtimespec.tv_nsec);
   #else
    status.modified = info.st_mtim;
    status.born = 0;
   #endif
}

// As juce::File::getLastModificationTime reads it: in whole seconds except on macOS. The formats
// record it so, and a time read more finely would never match theirs.
juce::int64 juceModificationTime (const FileStatus& status)
{
   #if JUCE_MAC
    return milliseconds (status.modified.tv_sec, status.modified.tv_nsec);
   #else
    return (juce::int64) status.modified.tv_sec * 1000;
   #endif
}

// Where a bundle keeps its binary for this system, as the formats look for it: on macOS the one its
// Info.plist names, in Contents/MacOS; on Linux Contents/<machine>-linux/<name>.so, as the VST3
// format looks for it, but for the test builds' stand-in Audio Units, kept as on macOS.
std::string binaryInBundle (const std::string& bundle)
{
   #if JUCE_MAC
    constexpr bool isMac = true;
   #else
    constexpr bool isMac = false;
   #endif
    const juce::File folder (bundle);

    if (isMac || folder.hasFileExtension (".component"))
        return ComponentBundle::findBinary (folder).getFullPathName().toStdString();

    static const std::string machine = []
    {
        struct utsname system {};
        return uname (&system) == 0 ? std::string (system.machine) : std::string();
    }();

    const auto nameStart = bundle.find_last_of ('/') + 1;
    const auto dot = bundle.find_last_of ('.');
    const auto name = bundle.substr (nameStart, dot != std::string::npos && dot > nameStart ? dot - nameStart : std::string::npos);
    return bundle + "/Contents/" + machine + "-linux/" + name + ".so";
}

PluginPresence presenceOf (const std::string& path)
{
    struct stat info;

    if (stat (path.c_str(), &info) == 0)
        return PluginPresence::present;

    if (errno != ENOENT && errno != ENOTDIR)
        return PluginPresence::unreachable;

    // A link whose target is missing is there itself: what it leads to may come back.
    if (lstat (path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return PluginPresence::unreachable;

    // Missing, or on a path that is: the folder holding it tells which.
    const auto slash = path.find_last_of ('/');

    if (slash == 0 || slash == std::string::npos)
        return PluginPresence::missing;

    const auto folder = presenceOf (path.substr (0, slash));
    return folder == PluginPresence::present ? PluginPresence::missing : folder;
}
} // namespace

bool readFileStatus (const std::string& path, FileStatus& status)
{
   #if ! JUCE_MAC
    struct statx extended;

    if (statx (AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME | STATX_BTIME, &extended) == 0)
    {
        status.device = makedev (extended.stx_dev_major, extended.stx_dev_minor);
        status.inode = extended.stx_ino;
        status.mode = extended.stx_mode;
        status.modified = { extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec };
        status.born = (extended.stx_mask & STATX_BTIME) != 0 ? milliseconds (extended.stx_btime.tv_sec, extended.stx_btime.tv_nsec) : 0;
        return true;
    }

    // Only a kernel or a sandbox without statx goes on to stat, and has no birth times.
    if (errno != ENOSYS && errno != EPERM)
        return false;
   #endif

    struct stat info;

    if (stat (path.c_str(), &info) != 0)
        return false;

    takeStatus (info, status);
    return true;
}

PluginFileTimes pluginFileTimesOf (const std::string& path, const FileStatus& status)
{
    PluginFileTimes times;
    times.exists = true;
    times.modified = juceModificationTime (status);

    const auto now = juce::Time::currentTimeMillis();
    const auto note = [&] (const FileStatus& file)
    {
        for (const auto time : { milliseconds (file.modified.tv_sec, file.modified.tv_nsec), file.born })
            if (time <= now)
                times.lastWritten = std::max (times.lastWritten, time);
    };

    note (status);

    if (S_ISDIR (status.mode))
    {
        const auto binary = binaryInBundle (path);

        for (const auto& inside : { binary, binary.substr (0, binary.find_last_of ('/')),
                                    path + "/Contents/Resources/moduleinfo.json", path + "/Contents/moduleinfo.json" })
        {
            FileStatus content;

            if (readFileStatus (inside, content))
                note (content);
        }
    }

    return times;
}

PluginFileTimes readPluginFileTimes (const juce::String& path)
{
    const auto bytes = path.toStdString();
    FileStatus status;

    if (! path.startsWithChar ('/') || ! readFileStatus (bytes, status))
        return {};

    return pluginFileTimesOf (bytes, status);
}

PluginPresence findPluginPresence (const juce::String& path)
{
    return presenceOf (path.toStdString());
}
