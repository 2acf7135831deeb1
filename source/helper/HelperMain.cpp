// The helper process: loads the plugins the scanner asks for, one at a time, so that a plugin that
// crashes or hangs takes this process down and not the scanner. Only the scanner starts it
// (ScanHelper), handing it one end of a socket; HelperProtocol says what travels over it, and
// HelperCrashGuard tells the scanner, as this process dies, whose code crashed it.

#include "AudioUnitComponents.h"
#include "DescendantProcesses.h"
#include "HelperCrashGuard.h"
#include "HelperProtocol.h"
#include "LeftoverThreads.h"
#include "LoadDiagnosis.h"
#include "PluginFormats.h"
#include "SharedApplication.h"
#include "StandardDescriptors.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <thread>
#include <unistd.h>

#if defined (ZQ_SANITIZER_REPORTS_FD)
 #include <sanitizer/common_interface_defs.h>
#endif

namespace
{
// Ends this process soon after the scanner's end, even while a plugin holds the main thread: an
// orphan is adopted by another process, which changes its parent. What a plugin started ends with
// it, in this process group or not.
void exitWhenOrphaned (pid_t parent)
{
    std::thread ([parent]
    {
        while (::getppid() == parent)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));

        DescendantProcesses::killAll (::getpid());
        ::kill (0, SIGKILL);
        std::_Exit (0);
    }).detach();
}

// A plugin that calls exit() ends the helper; what it started ends too. A child forked without
// exec runs this as well, and leaves the helper's processes alone.
void endDescendantsAtExit()
{
    static pid_t helper = ::getpid();
    std::atexit ([]
    {
        if (::getpid() == helper)
            DescendantProcesses::killAll (helper);
    });
}

// A working folder of the helper's own, where a core file lands when core dumps are on, rather
// than in the folder of the plugin that crashed or wherever the scan was started:
// ~/.cache/zq-host-plugin-scanner (or under XDG_CACHE_HOME). Where it cannot be made, the root
// folder, where a core file of a user who is not root cannot land at all.
juce::File workingFolder()
{
    const auto* cacheHome = std::getenv ("XDG_CACHE_HOME");
    const auto cache = cacheHome != nullptr && juce::File::isAbsolutePath (cacheHome)
                         ? juce::File (cacheHome)
                         : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    const auto folder = cache.getChildFile ("zq-host-plugin-scanner");

    return folder.createDirectory() ? folder : juce::File ("/");
}

// Loads one plugin on this, the message thread, where JUCE creates VST2 instances, and describes
// it; or, when it yields nothing, says why.
juce::MemoryBlock describe (juce::AudioPluginFormatManager& formats, const juce::MemoryBlock& request)
{
    juce::String formatName, identifier;
    juce::OwnedArray<juce::PluginDescription> found;
    LoadFailure failure;

    if (HelperProtocol::decodeRequest (request, formatName, identifier))
    {
        for (auto* format : formats.getFormats())
        {
            if (format->getName() != formatName)
                continue;

            auto& calls = LoaderCalls::ofThisLoad();
            calls = {};

            // An Audio Unit's code lies in its bundle; any other plugin's is its file or bundle.
            HelperCrashGuard::beginLoad (identifier, AudioUnitComponents::isAudioUnit (identifier)
                                                         ? AudioUnitComponents::findBundle (identifier).getFullPathName()
                                                         : identifier);

            // A plugin that throws out of its entry point yields nothing, like one that fails.
            try
            {
                format->findAllTypesForFile (found, identifier);
            }
            catch (const std::exception& exception)
            {
                found.clear();
                calls.threw = true;
                calls.exception = juce::String::fromUTF8 (exception.what());
            }
            catch (...)
            {
                found.clear();
                calls.threw = true;
            }

            HelperCrashGuard::endLoad();

            if (found.isEmpty())
                failure = LoadDiagnosis::diagnose (formatName, identifier, calls);
        }
    }

    return HelperProtocol::encodeDescriptions (found, failure);
}
} // namespace

int main (int argc, char* argv[])
{
    openStandardDescriptors();
    const juce::StringArray arguments (argv + 1, argc - 1);
    const int socket = arguments[0] == "--socket" ? arguments[1].getIntValue() : -1;
    const auto parent = (pid_t) (arguments[2] == "--parent" ? arguments[3].getIntValue() : 0);

    if (arguments.size() != 4 || socket <= STDERR_FILENO || parent <= 0 || ::fcntl (socket, F_GETFD) < 0)
    {
        std::cerr << "This is the plugin helper of ZQ Host Plugin Scanner, which starts it itself." << std::endl;
        return 2;
    }

    // What plugins start stays below this process, whatever group or session it moves to, so
    // that it can be ended with it.
    DescendantProcesses::adoptOrphans();
    exitWhenOrphaned (parent);
    endDescendantsAtExit();
    workingFolder().setAsCurrentWorkingDirectory();

   #if defined (ZQ_SANITIZER_REPORTS_FD)
    // Standard error is what plugins print, which the scanner keeps; a report on this helper
    // goes where the scanner's own errors go.
    if (::fcntl (ZQ_SANITIZER_REPORTS_FD, F_SETFD, FD_CLOEXEC) == 0)
        __sanitizer_set_report_fd (reinterpret_cast<void*> ((intptr_t) ZQ_SANITIZER_REPORTS_FD));
   #endif

    // Programs that a plugin starts must not hold the socket open once this process has gone.
    ::fcntl (socket, F_SETFD, FD_CLOEXEC);
    std::signal (SIGPIPE, SIG_IGN);

    createSharedApplication();

    // This thread becomes JUCE's message thread. Its loop never runs: a message a plugin posts
    // could only reach code already unloaded.
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    addDefaultFormatsToManager (formats);

    HelperCrashGuard::install (socket);

    // Serves until the scanner closes its end of the socket, shuts its writing down or goes.
    const auto ownThreads = LeftoverThreads::count();
    bool connected = HelperCrashGuard::sendFrame (HelperProtocol::encodeReady());
    auto lastLoadReturned = std::chrono::steady_clock::now();
    juce::MemoryBlock request;

    while (connected && HelperProtocol::readFrame (socket, request))
    {
        // No loop runs here to drain what a load autoreleases on macOS: each load drains its own
        // pool. Elsewhere the macro is empty.
        JUCE_AUTORELEASEPOOL
        {
            connected = HelperCrashGuard::sendFrame (describe (formats, request));
        }

        lastLoadReturned = std::chrono::steady_clock::now();
    }

    // A thread a plugin left may yet crash, which the scanner would still hear of.
    if (connected)
        LeftoverThreads::awaitEnd (ownThreads, lastLoadReturned + std::chrono::milliseconds (HelperProtocol::lingerAfterLastLoadMs));

    // Loaded plugins' static destructors are theirs to get wrong; nothing here needs tidying.
    DescendantProcesses::killAll (::getpid());
    std::_Exit (0);
}
