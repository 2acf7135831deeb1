#pragma once

// The command-line scanner run as a shell would run it, for the tests that drive it.

#include "CloseOnExecPipe.h"
#include "ScanTestHelpers.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// "9:05:07" or "23:59:59", as the window shows the time.
inline bool isTimeStamp (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, ":", "");
    const auto isNumber = [] (const juce::String& part, int digits, int limit)
    {
        return part.length() >= digits && part.length() <= 2 && part.containsOnly ("0123456789") && part.getIntValue() < limit;
    };

    return parts.size() == 3 && isNumber (parts[0], 1, 24) && isNumber (parts[1], 2, 60) && isNumber (parts[2], 2, 60);
}

// What a command writes into a pipe, read as it comes, so that the command never waits for room.
class PipeText
{
public:
    PipeText()
    {
        EXPECT_TRUE (openCloseOnExecPipe (ends));
        ::fcntl (ends[0], F_SETFL, O_NONBLOCK);
    }

    ~PipeText()
    {
        for (auto end : ends)
            if (end >= 0)
                ::close (end);
    }

    /** The end the command writes to; closed here once the command has its own. */
    int writeEnd() const { return ends[1]; }
    void closeWriteEnd() { ::close (std::exchange (ends[1], -1)); }

    /** What the command wrote so far. */
    juce::String read()
    {
        char buffer[4096];

        for (ssize_t n; (n = ::read (ends[0], buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (size_t) n);

        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

private:
    int ends[2] { -1, -1 };
    std::string text;
};

// The command run as a shell job: a process group of its own (Ctrl-C in a terminal signals the
// whole foreground group), this test's HOME, standard output in a file or a pipe and standard
// error in a file, a pipe or on a pseudo terminal.
class CommandRun
{
public:
    static constexpr unsigned short terminalColumns = 50;

    enum class ErrorTo
    {
        file,
        terminal,
        closed,
        pipe
    };

    enum class OutputTo
    {
        file,
        closed,
        fullDisk, // /dev/full, where every write fails with ENOSPC
        pipe
    };

    /** A wrapper that runs the command as on a nearly full disk: no file it writes may grow past
        `fileBlocks` 512-byte blocks (the shell's ulimit -f), and a write past it fails with
        EFBIG. SIGXFSZ is ignored, as the program would otherwise die of it (an ignored signal stays
        ignored across exec). Its outputs then belong in pipes.
    */
    static std::vector<juce::String> onNearlyFullDisk (int fileBlocks)
    {
        return { "/bin/sh", "-c", "trap '' XFSZ && ulimit -f " + juce::String (fileBlocks) + " && exec \"$0\" \"$@\"" };
    }

    /** A wrapper that runs the command as a user whom permissions stop: the unprivileged user
        "nobody" when the tests run as root, whom they do not stop, and this user otherwise. With
        `home` given, that folder, given to "nobody" when it is that user, is the command's HOME,
        so that it writes its host data folder and working folder there.
    */
    static std::vector<juce::String> asUnprivilegedUser (const juce::File& home = {})
    {
        std::vector<juce::String> wrapper;

        if (::geteuid() == 0)
        {
            wrapper = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };

            if (home != juce::File())
            {
                EXPECT_EQ (::chown (home.getFullPathName().toRawUTF8(), 65534, 65534), 0) << home.getFullPathName();
            }
        }

        if (home != juce::File())
        {
            wrapper.push_back ("/usr/bin/env");
            wrapper.push_back ("HOME=" + home.getFullPathName());
        }

        return wrapper;
    }

    /** `wrapper`, when given, starts the command: e.g. a shell that sets a limit first, with the
        command and its arguments after the wrapper's own, as "$0" and "$@" of `sh -c`. Outputs
        to pipes are read as they come, so that no limit on file sizes stops them.
    */
    explicit CommandRun (const std::vector<juce::String>& arguments, ErrorTo errorTo = ErrorTo::file,
                         OutputTo outputTo = OutputTo::file, const std::vector<juce::String>& wrapper = {})
        : outputPiped (outputTo == OutputTo::pipe), errorPiped (errorTo == ErrorTo::pipe)
    {
        std::vector<std::string> strings;

        for (const auto& part : wrapper)
            strings.push_back (part.toStdString());

        strings.push_back (ZQ_SCAN_COMMAND);

        for (const auto& argument : arguments)
            strings.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& s : strings)
            argv.push_back (s.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);

        if (outputTo == OutputTo::closed)
            posix_spawn_file_actions_addclose (&actions, STDOUT_FILENO);
        else if (outputPiped)
            posix_spawn_file_actions_adddup2 (&actions, outputPipe.writeEnd(), STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO,
                                              outputTo == OutputTo::fullDisk ? "/dev/full" : outputFile.getFile().getFullPathName().toRawUTF8(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0644);

        juce::String errorPath = errorFile.getFile().getFullPathName();

        if (errorTo == ErrorTo::terminal)
        {
            terminal = ::posix_openpt (O_RDWR | O_NOCTTY);
            EXPECT_GE (terminal, 0);
            EXPECT_EQ (::grantpt (terminal), 0);
            EXPECT_EQ (::unlockpt (terminal), 0);
            errorPath = ::ptsname (terminal);

            // Narrower than the paths the tests scan.
            const winsize size { 24, terminalColumns, 0, 0 };
            EXPECT_EQ (::ioctl (terminal, TIOCSWINSZ, &size), 0);
        }

        if (errorTo == ErrorTo::closed)
            posix_spawn_file_actions_addclose (&actions, STDERR_FILENO);
        else if (errorPiped)
            posix_spawn_file_actions_adddup2 (&actions, errorPipe.writeEnd(), STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorPath.toRawUTF8(),
                                              O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup (&attributes, 0);

        EXPECT_EQ (::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        outputPipe.closeWriteEnd();
        errorPipe.closeWriteEnd();
    }

    ~CommandRun()
    {
        if (pid > 0 && ! exited)
        {
            ::kill (-pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        if (terminal >= 0)
            ::close (terminal);
    }

    /** Its exit status, 128 + the signal when a signal ended it, or -1 when it still runs after
        the timeout. Pumps the message loop meanwhile, for scans of this process.
    */
    int waitForExit (int timeoutMilliseconds = 120000)
    {
        runMessageLoopUntil ([this]
        {
            int status = 0;
            outputPipe.read();
            errorPipe.read();

            if (::waitpid (pid, &status, WNOHANG) != pid)
                return false;

            exited = true;
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return true;
        }, timeoutMilliseconds);

        return exited ? exitStatus : -1;
    }

    /** Ctrl-C as a terminal sends it: to the whole process group. */
    void pressControlC() const { ::kill (-pid, SIGINT); }

    int getPid() const { return pid; }

    /** Standard output's lines without their time stamps; a line without one fails the test. */
    juce::StringArray logLines() const
    {
        juce::StringArray lines;

        for (const auto& line : juce::StringArray::fromLines (outputText().trimEnd()))
        {
            if (line.isEmpty())
                continue;

            const auto end = line.indexOf ("] ");
            EXPECT_TRUE (line.startsWithChar ('[') && end > 0 && isTimeStamp (line.substring (1, end))) << "no time stamp: " << line;
            lines.add (line.substring (end + 2));
        }

        return lines;
    }

    /** Standard output as it is, for the commands that print no log. */
    juce::String outputText() const { return outputPiped ? outputPipe.read() : outputFile.getFile().loadFileAsString(); }

    juce::String errorText()
    {
        if (errorPiped)
            return errorPipe.read();

        if (terminal < 0)
            return errorFile.getFile().loadFileAsString();

        // What is left in the terminal once the program has closed it.
        juce::String text;
        char buffer[4096];
        ::fcntl (terminal, F_SETFL, O_NONBLOCK);

        for (ssize_t n; (n = ::read (terminal, buffer, sizeof (buffer))) > 0;)
            text += juce::String::fromUTF8 (buffer, (int) n);

        return text;
    }

private:
    const bool outputPiped, errorPiped;
    mutable PipeText outputPipe, errorPipe;
    juce::TemporaryFile outputFile, errorFile;
    int terminal = -1;
    pid_t pid = 0;
    bool exited = false;
    int exitStatus = -1;
};
