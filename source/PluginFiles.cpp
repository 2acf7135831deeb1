#include "PluginFiles.h"

#include <sys/utsname.h>

namespace
{
juce::int64 milliseconds (const struct timespec& time)
{
    return (juce::int64) time.tv_sec * 1000 + time.tv_nsec / 1000000;
}

#if JUCE_MAC
const struct timespec& statusChangeTimeOf (const struct stat& info) { return info.st_ctimespec; }
#else
const struct timespec& statusChangeTimeOf (const struct stat& info) { return info.st_ctim; }
#endif

// As juce::File::getLastModificationTime reads it: in whole seconds except on macOS. The formats
// record it so, and a time read more finely would never match theirs.
juce::int64 juceModificationTime (const struct stat& info)
{
   #if JUCE_MAC
    return milliseconds (info.st_mtimespec);
   #else
    return (juce::int64) info.st_mtime * 1000;
   #endif
}

// Where a bundle keeps its binary for this system, relative to the bundle, as the VST3 format
// looks for it: Contents/<machine>-linux/<name>.so on Linux, Contents/MacOS/<name> on macOS.
std::string binaryInBundle (const std::string& bundle)
{
    const auto nameStart = bundle.find_last_of ('/') + 1;
    const auto dot = bundle.find_last_of ('.');
    const auto name = bundle.substr (nameStart, dot != std::string::npos && dot > nameStart ? dot - nameStart : std::string::npos);

   #if JUCE_MAC
    return bundle + "/Contents/MacOS/" + name;
   #else
    static const std::string machine = []
    {
        struct utsname system {};
        return uname (&system) == 0 ? std::string (system.machine) : std::string();
    }();

    return bundle + "/Contents/" + machine + "-linux/" + name + ".so";
   #endif
}
} // namespace

PluginFileTimes pluginFileTimesOf (const std::string& path, const struct stat& info)
{
    PluginFileTimes times;
    times.exists = true;
    times.modified = juceModificationTime (info);
    times.statusChanged = milliseconds (statusChangeTimeOf (info));

    if (S_ISDIR (info.st_mode))
    {
        for (const auto& inside : { binaryInBundle (path), path + "/Contents/Resources/moduleinfo.json" })
        {
            struct stat content;

            if (stat (inside.c_str(), &content) == 0)
                times.statusChanged = std::max (times.statusChanged, milliseconds (statusChangeTimeOf (content)));
        }
    }

    return times;
}

PluginFileTimes readPluginFileTimes (const juce::String& path)
{
    const auto bytes = path.toStdString();
    struct stat info;

    if (! path.startsWithChar ('/') || stat (bytes.c_str(), &info) != 0)
        return {};

    return pluginFileTimesOf (bytes, info);
}
