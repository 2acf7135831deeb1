#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginFiles.h"

#include <atomic>
#include <vector>

/** What a walk of the search paths found for one format. */
struct PluginCandidates
{
    /** The entries to examine, each real file or bundle once. */
    juce::StringArray paths;
    /** The times of each entry of paths, read as it was listed; empty for Audio Units. */
    std::vector<PluginFileTimes> times;
    /** Entries the format would examine whose path is not valid UTF-8, which JUCE cannot hold:
        shown with each byte that breaks it, and each line break, written as \xNN. Never examined.
    */
    juce::StringArray notUtf8;
    /** Entries the format would examine whose path, valid UTF-8, holds a line break or a carriage
        return, which would split it in two in the loading marker, the exclude list and the log:
        shown with each written as \x0A or \x0D. Never examined.
    */
    juce::StringArray lineBreaks;
    /** Entries the format would examine that are neither files nor folders (FIFOs, sockets,
        devices), which loading could block on forever. Never examined.
    */
    juce::StringArray notFiles;
};

/** Lists the entries a format would examine under a search path.

    A candidate is an entry the format's fileMightContainThisPluginType accepts; every other
    folder is walked, links followed, and a bundle the format accepts is not walked into. The VST
    format does not walk into VST3 bundles either: it would take their binaries for its own.

    No walk runs away and nothing is examined twice: each real folder (device and inode) is walked
    once, so a link back to a parent is a dead end, and each real file or bundle is listed under
    one path. That path is the first the walk meets: it takes the search paths in their order
    and each one level by level, so the path through the fewest folders wins; at the same depth
    an entry that is not itself a link comes before one that is, and then names go in byte order.
    A file that only a link leads to is listed under the link's path, as the search path gives it.

    An entry whose path is not valid UTF-8 is reported in notUtf8, and one whose path holds a line
    break in lineBreaks, unless another path that is neither reaches the same file: the format is
    not asked about such a name, so it is judged by the extension of the format's plugin files.

    Audio Units are not files: for that format the format's own listing is returned, without the
    identifiers that hold a line break, which go to lineBreaks.

    Call it on any thread; it touches nothing but the file system, and returns early, with what it
    has, once cancelled is set.
*/
PluginCandidates listPluginCandidates (juce::AudioPluginFormat& format,
                                       const juce::FileSearchPath& searchPath,
                                       const std::atomic<bool>& cancelled);
