#pragma once

#include "MessageLoop.h"
#include "ExclusionReasons.h"
#include "HostDataFolder.h"
#include "LoadingMarker.h"
#include "PluginScannerTestAccess.h"
#include "ProcessCounts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace juce
{
// Readable failure messages for the lists the tests compare.
inline void PrintTo (const StringArray& lines, std::ostream* os)
{
    *os << "{ " << lines.joinIntoString ("\", \"").quoted() << " }";
}
} // namespace juce

// While it lives, file access runs as the unprivileged user "nobody", so that a file without read
// permission really cannot be read, even by a test running as root.
class ScopedUnprivilegedUser
{
public:
    ScopedUnprivilegedUser()
        : wasRoot (geteuid() == 0)
    {
        if (wasRoot)
        {
            EXPECT_EQ (seteuid (65534), 0);
        }
    }

    ~ScopedUnprivilegedUser()
    {
        if (wasRoot)
        {
            EXPECT_EQ (seteuid (0), 0);
        }
    }

private:
    bool wasRoot;
};

// While it lives, nothing can be written into the folder: it is made read-only, and a test running
// as root, whom permissions do not stop, works as "nobody" meanwhile.
class ScopedReadOnlyFolder
{
public:
    explicit ScopedReadOnlyFolder (const juce::File& folderToProtect)
        : folder (folderToProtect)
    {
        EXPECT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
        nobody.emplace();
    }

    ~ScopedReadOnlyFolder()
    {
        nobody.reset();
        EXPECT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    }

private:
    juce::File folder;
    std::optional<ScopedUnprivilegedUser> nobody;
};

// While it lives, no file this process writes may grow past `bytes`, as on a nearly full disk: a
// write past it fails with EFBIG, SIGXFSZ being ignored meanwhile. For the tests whose writes run
// in this process; the limit holds for every thread of it.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
        : previousHandler (std::signal (SIGXFSZ, SIG_IGN))
    {
        EXPECT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
        auto limited = previous;
        limited.rlim_cur = bytes;
        EXPECT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
    }

    ~ScopedFileSizeLimit()
    {
        EXPECT_EQ (setrlimit (RLIMIT_FSIZE, &previous), 0);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int);
};

// While it lives, an environment variable holds another value: PATH, say, to find a stand-in
// program first, or nothing of the system's.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
        : name (variableName), previous (juce::SystemStats::getEnvironmentVariable (variableName, {}))
    {
        EXPECT_EQ (setenv (name, value.toRawUTF8(), 1), 0);
    }

    ~ScopedEnvironmentVariable()
    {
        EXPECT_EQ (setenv (name, previous.toRawUTF8(), 1), 0);
    }

private:
    const char* name;
    juce::String previous;
};

// How a table case lays out one of the three files.
enum class FileKind
{
    bytes,       // a file holding the case's bytes
    missing,
    folder,      // a folder in place of the file
    unreadable   // a file holding the case's bytes that the reader may not read
};

// Records everything a scanner reports through its three callbacks.
struct CallbackRecorder
{
    CallbackRecorder() = default;
    explicit CallbackRecorder (PluginScanner& scanner) { attach (scanner); }

    void attach (PluginScanner& scanner)
    {
        scanner.onLog = [this] (const juce::String& line) { lines.add (line); };
        scanner.onProgress = [this] (float progress, const juce::String& name) { progressReports.push_back ({ progress, name }); };
        scanner.onFinished = [this] (int newPlugins, int failures) { finished.push_back ({ newPlugins, failures }); };
        scanner.onActivity = [this] (const PluginScanner::Activity& activity) { activities.add (activity.describe()); };
    }

    juce::StringArray lines;
    /** What onActivity said, in words. */
    juce::StringArray activities;
    std::vector<std::pair<float, juce::String>> progressReports;
    std::vector<std::pair<int, int>> finished;

    JUCE_DECLARE_NON_COPYABLE (CallbackRecorder)
};

// Every test starts from an empty HOME; the host data folder and its files are helpers here.
class HostFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        ASSERT_TRUE (home.getFullPathName().startsWith ("/tmp/zq-tests-")) << "HOME must be the test folder";

        for (const auto& child : home.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            child.deleteRecursively();
    }

    static juce::File hostDirectory()                   { return HostDataFolder::getZQHostDirectory(); }
    static juce::File folder (const juce::String& name)  { return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name); }
    static juce::File hostFile (const char* name)       { return hostDirectory().getChildFile (name); }

    static void writeBytes (const char* name, const std::string& bytes)
    {
        const auto file = hostFile (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // replaceWithData deletes the file when given no bytes.
        ASSERT_TRUE (bytes.empty() ? file.replaceWithText ({}) : file.replaceWithData (bytes.data(), bytes.size()));
    }

    // The file's bytes, or "<missing>" / "<folder>" when it is not a file.
    static std::string readBytes (const char* name)
    {
        const auto file = hostFile (name);

        if (file.isDirectory())
            return "<folder>";

        if (! file.existsAsFile())
            return "<missing>";

        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return { static_cast<const char*> (block.getData()), block.getSize() };
    }

    // The exclude list's entries, each with its recorded reason: "/a.so (crashed while loading)",
    // or the path alone for an entry without a record.
    static juce::StringArray exclusions()
    {
        juce::StringArray entries;

        for (const auto& entry : ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getEntries())
            entries.add (entry.hasRecord ? entry.path + " (" + ExclusionReasons::describe (entry.reason) + ")" : entry.path);

        return entries;
    }

    static void layOut (const char* name, FileKind kind, const std::string& bytes)
    {
        if (kind == FileKind::bytes || kind == FileKind::unreadable)
            writeBytes (name, bytes);

        if (kind == FileKind::folder)
        {
            ASSERT_TRUE (hostFile (name).createDirectory());
        }

        if (kind == FileKind::unreadable)
        {
            ASSERT_EQ (chmod (hostFile (name).getFullPathName().toRawUTF8(), 0), 0);
        }
    }

    // Runs a reader, as the unprivileged user when the file is to be unreadable.
    template <typename Reader>
    static void read (FileKind kind, Reader&& reader)
    {
        std::optional<ScopedUnprivilegedUser> nobody;

        if (kind == FileKind::unreadable)
            nobody.emplace();

        reader();
    }

};

// A description as a scan would store it, for lists that need no real plugin.
inline juce::PluginDescription makeDescription (const juce::String& name, const juce::String& file, int uniqueId)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = file;
    d.uniqueId = d.deprecatedUid = uniqueId;
    return d;
}

// A plugin that nobody here wrote: one of Debian's DPF VST2 plugins, installed by the test set-up.
inline const char* debianVst2PluginPath = "/usr/lib/vst/3BandEQ-vst.so";

// A folder of links to the VST2 plugins of the Debian packages the test set-up installs, and to
// nothing else that /usr/lib/vst may hold on this machine.
inline juce::File linkDebianPlugins (const juce::File& folder)
{
    juce::ChildProcess linking;
    EXPECT_TRUE (linking.start (juce::StringArray (ZQ_LINK_DEBIAN_PLUGINS, folder.getFullPathName())));
    EXPECT_TRUE (linking.waitForProcessToFinish (60000));
    EXPECT_EQ (linking.getExitCode(), 0u) << linking.readAllProcessOutput();
    return folder;
}

// The formats the scanner registers, for tests that load a plugin without a scan.
struct ScannedFormats
{
    ScannedFormats() { addDefaultFormatsToManager (manager); }

    juce::AudioPluginFormat* find (const juce::String& name)
    {
        for (auto* format : manager.getFormats())
            if (format->getName() == name)
                return format;

        return nullptr;
    }

    juce::AudioPluginFormatManager manager;
};

// Loads a real plugin through the scanner's own VST format and returns its first description.
inline juce::PluginDescription describeDebianVst2Plugin()
{
    juce::OwnedArray<juce::PluginDescription> found;
    ScannedFormats formats;

    if (auto* vst = formats.find ("VST"))
        vst->findAllTypesForFile (found, debianVst2PluginPath);

    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

// The plugins the loading marker names now, in the order their loads began.
inline juce::StringArray loadingMarkerEntries()
{
    return LoadingMarker::read (HostDataFolder::loadingMarkerFile());
}

// The plugin whose load began last, of those loading now; empty when none loads.
inline juce::String lastLoadingMarkerEntry()
{
    const auto entries = loadingMarkerEntries();
    return entries.isEmpty() ? juce::String() : entries[entries.size() - 1];
}
