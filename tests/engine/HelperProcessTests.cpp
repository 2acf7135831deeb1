// A helper's process on its own, with stand-in programs: how it ends, what it started ending with
// it, a kill waking the reader of its socket, and a program that cannot start.

#include "HelperProcess.h"
#include "TestHelpers.h"

#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <sys/socket.h>

namespace
{
// A stand-in helper: a shell script, run with the helper's arguments.
juce::File writeProgram (const juce::File& file, const juce::String& body)
{
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n"));
    EXPECT_TRUE (file.setExecutePermission (true));
    return file;
}

// Ended, reaped or not: whoever reaps an orphan may take its time.
bool hasEnded (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;

    if (! std::getline (stat, line))
        return true;

    const auto state = line.substr (line.rfind (')') + 2, 1);
    return state == "Z" || state == "X";
}
} // namespace

class HelperProcessTest : public HostFolderTest
{
protected:
    static juce::File program (const juce::String& body) { return writeProgram (folder ("programs").getChildFile ("helper"), body); }
};

// By itself with its exit or its signal, or of our SIGKILL once waiting for it has given up.
TEST_F (HelperProcessTest, ItsEndIsToldAsItHappened)
{
    const struct
    {
        const char* body;
        bool byItself;
        int signal;
    } cases[] = {
        { "exit 3\n", true, 0 },
        { "ulimit -c 0\nkill -SEGV $$\n", true, SIGSEGV },
        { "kill -TERM $$\n", true, SIGTERM },
        { "exec sleep 30\n", false, SIGKILL },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        HelperProcess process;
        juce::String error;
        ASSERT_TRUE (process.start (program (c.body), error)) << error;
        EXPECT_GT (process.getProcessId(), 0);

        EXPECT_EQ (process.awaitEnd (std::chrono::milliseconds (c.byItself ? 30000 : 200)), c.byItself);
        EXPECT_EQ (process.hasEnded(), c.byItself);

        const auto ending = process.endAndReap();
        EXPECT_EQ (ending.byItself, c.byItself);
        EXPECT_EQ (ending.signal, c.signal);
        EXPECT_FALSE (process.isStarted());
        EXPECT_EQ (process.getProcessId(), 0);
    }
}

// What the helper started in its process group does not outlive it, also when it ended first.
TEST_F (HelperProcessTest, WhatItStartedEndsWithIt)
{
    const auto startedFile = folder ("programs").getChildFile ("started");

    for (const bool endsFirst : { false, true })
    {
        SCOPED_TRACE (endsFirst ? "it ends first" : "it is killed");
        startedFile.deleteFile();
        HelperProcess process;
        juce::String error;
        ASSERT_TRUE (process.start (program ("sleep 30 &\necho $! > '" + startedFile.getFullPathName() + "'\n" + (endsFirst ? "exit 0\n" : "exec sleep 30\n")), error)) << error;

        ASSERT_TRUE (runMessageLoopUntil ([&] { return startedFile.loadFileAsString().endsWith ("\n"); }));
        const auto started = startedFile.loadFileAsString().getIntValue();
        ASSERT_GT (started, 0);
        EXPECT_FALSE (hasEnded (started));
        EXPECT_EQ (process.awaitEnd (std::chrono::milliseconds (endsFirst ? 30000 : 0)), endsFirst);

        process.endAndReap();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return hasEnded (started); }, 10000));
    }
}

// Whoever waits on the socket wakes at once, though the helper's end stays open in what it runs.
TEST_F (HelperProcessTest, AKillWakesTheReaderOfItsSocket)
{
    HelperProcess process;
    juce::String error;
    ASSERT_TRUE (process.start (program ("exec sleep 30\n"), error)) << error;

    auto read = std::async (std::launch::async, [socket = process.getSocket()]
    {
        char byte = 0;
        return ::recv (socket, &byte, 1, 0);
    });

    EXPECT_EQ (read.wait_for (std::chrono::milliseconds (300)), std::future_status::timeout);
    EXPECT_FALSE (process.wasKilled());

    process.kill();
    ASSERT_EQ (read.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    EXPECT_EQ (read.get(), 0);
    EXPECT_TRUE (process.wasKilled());

    EXPECT_TRUE (process.awaitEnd (std::chrono::seconds (30)));
    EXPECT_TRUE (process.isStarted()) << "still to be reaped";
    EXPECT_EQ (process.endAndReap().signal, SIGKILL);
}

TEST_F (HelperProcessTest, AProgramThatCannotStartIsToldWhy)
{
    const auto missing = folder ("programs").getChildFile ("missing");
    HelperProcess process;
    juce::String error;

    EXPECT_FALSE (process.start (missing, error));
    EXPECT_EQ (error, missing.getFullPathName() + " could not be started: No such file or directory");
    EXPECT_FALSE (process.isStarted());
}
