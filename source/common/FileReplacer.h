#pragma once

#include <juce_core/juce_core.h>

/**
    Rewrites a file whole, so that whoever reads it, and whatever happens meanwhile (a full disk, a
    crash, a power cut), finds either the complete new file or the old one untouched. The bytes go
    into a temporary file beside the target; every write is checked, the file flushed to the disk
    (fsync, unless only the program's end is to be survived) and its close checked, and only then
    is it renamed over the target. Any failure removes
    the temporary file, leaves the target as it was and returns false.

    Links: a target that is a symbolic link, or a chain of them, stays a link; the file the chain
    ends at is replaced, through a temporary file beside that one. A dangling link is followed as
    the system follows one when a file is created through it: the file is made where the link
    points, and the write fails when that folder does not exist. A chain that ends at something
    that is no file (a folder, a device) shares no file: the link itself is replaced, and what it
    leads to is left alone. A loop of links fails.

    Permissions: the replaced file keeps the old one's permission bits (rwx for user, group and
    others); a new file gets 0644 less the umask, as juce::FileOutputStream makes it. Owner and
    group are those of whoever writes.

    Threads: any thread; calls for different targets may run at once.
*/
namespace FileReplacer
{
/** What the new file must survive before the call returns. */
enum class Survives
{
    /** The machine's end too (a power cut): flushed to the disk before it is renamed. */
    machineEnd,
    /** The program's end, however it ends: renamed into place unflushed, which the system keeps
        whatever becomes of the process. For a file rewritten twice per plugin, whose loss after a
        power cut costs nothing but its word on the loads of that moment.
    */
    programEnd
};

/** Whether a file in this folder can be replaced: a temporary file is made in it and removed
    again. The failure holds the system's reason ("Permission denied", "Read-only file system").
*/
juce::Result checkFolderTakesReplacements (const juce::File& folder);

/** Replaces the target with these bytes; none leaves an empty file. */
bool replaceContents (const juce::File& target, const void* data, size_t size, Survives survives = Survives::machineEnd);

/** Replaces the target with the text, encoded in memory by juce::OutputStream::writeText (the
    same arguments give the same bytes as JUCE's text files), then written as replaceContents
    writes: none of JUCE's file writing, whose failures can pass unreported.
*/
bool replaceContentsWithText (const juce::File& target, const juce::String& text, bool asUtf16, bool writeByteOrderMark,
                              const char* lineFeed, Survives survives = Survives::machineEnd);
} // namespace FileReplacer
