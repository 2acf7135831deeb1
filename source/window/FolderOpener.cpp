#include "FolderOpener.h"

#if JUCE_LINUX || JUCE_BSD
    #include <cerrno>
    #include <cstring>
    #include <fcntl.h>
    #include <signal.h>
    #include <spawn.h>
    #include <sys/wait.h>
    #include <thread>
    #include <unistd.h>

extern char** environ;
#endif

namespace
{
const juce::String cannotOpen = "Could not open a file manager: ";
}

void FolderOpener::fail (const juce::String& message)
{
    if (onFailure != nullptr)
        onFailure (message);
}

void FolderOpener::show (const juce::String& pluginPath)
{
    const auto folder = juce::File::isAbsolutePath (pluginPath) ? juce::File (pluginPath).getParentDirectory() : juce::File();

    if (! folder.isDirectory())
    {
        fail ("No folder to show for " + pluginPath);
        return;
    }

   #if JUCE_LINUX || JUCE_BSD
    const auto path = folder.getFullPathName();
    const char* arguments[] = { "xdg-open", path.toRawUTF8(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
   #if defined (__GLIBC__)
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
   #endif

    sigset_t noSignals;
    sigemptyset (&noSignals);
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setsigmask (&attributes, &noSignals);

    // glibc reports a failed exec here, and has then reaped the child itself.
    pid_t pid = 0;
    const int error = ::posix_spawnp (&pid, arguments[0], &actions, &attributes, const_cast<char* const*> (arguments), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (error == ENOENT)
    {
        fail (cannotOpen + "xdg-open is not installed (package xdg-utils)");
        return;
    }

    if (error != 0)
    {
        fail (cannotOpen + "xdg-open could not be started (" + juce::String::fromUTF8 (std::strerror (error)).toLowerCase() + ")");
        return;
    }

    std::thread ([pid, path, opener = juce::WeakReference<FolderOpener> (this)]
    {
        int status = 0;

        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }

        // xdg-open's statuses 1 to 4 all say it opened nothing.
        if (! WIFEXITED (status) || WEXITSTATUS (status) == 0)
            return;

        const auto message = cannotOpen + "xdg-open could not open " + path + " (status " + juce::String (WEXITSTATUS (status)) + ")";

        juce::MessageManager::callAsync ([opener, message]
        {
            if (auto* o = opener.get())
                o->fail (message);
        });
    }).detach();
   #else
    // Finder opens the folder with the plugin selected (NSWorkspace's selectFile:), a bundle
    // too; for a plugin gone from its folder, JUCE reveals the folder instead.
    juce::File (pluginPath).revealToUser();
   #endif
}
