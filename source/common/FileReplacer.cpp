#include "FileReplacer.h"
#include "TransferAll.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// As many links as Linux follows in one path (MAXSYMLINKS); more is taken for a loop.
constexpr int maxLinksFollowed = 40;

/** The path of the file the target's bytes live in: the target itself, or the file its chain of
    links ends at, whether that exists or not. Empty for a loop or a link that cannot be read.
*/
std::string resolveLinks (std::string path)
{
    for (int links = 0; links <= maxLinksFollowed; ++links)
    {
        struct stat status {};

        // Not there, or not a link: the bytes go here, or the write fails here with the reason.
        if (::lstat (path.c_str(), &status) != 0 || ! S_ISLNK (status.st_mode))
            return path;

        std::string pointsTo ((size_t) status.st_size + 1, '\0');
        const auto length = ::readlink (path.c_str(), pointsTo.data(), pointsTo.size());

        // A link that changed under us is given up on, as a loop is.
        if (length <= 0 || (size_t) length >= pointsTo.size())
            return {};

        pointsTo.resize ((size_t) length);

        // A relative link starts from the folder that holds it. The folder's path is kept as it
        // is, not tidied, so that ".." climbs from where the system would climb.
        if (pointsTo[0] != '/')
            pointsTo = path.substr (0, path.rfind ('/') + 1) + pointsTo;

        path = std::move (pointsTo);
    }

    return {};
}

/** Where the bytes for the named file go: the file its links lead to, or the named path itself
    when they lead to something that is no file, such as a folder; empty when there is no telling.
*/
std::string findFileToReplace (const std::string& named)
{
    const auto path = resolveLinks (named);
    struct stat status {};

    // Such a link names no file anybody shares: it is replaced, as a malformed file would be, and
    // what it leads to is left alone.
    if (! path.empty() && path != named && ::stat (path.c_str(), &status) == 0 && ! S_ISREG (status.st_mode))
        return named;

    return path;
}

/** Creates a new temporary file beside `path` for writing; -1 when none can be made. */
int createTemporaryBeside (const std::string& path, std::string& temporaryPath)
{
    // The process and a count tell this process's files apart from each other and from other
    // processes'; O_EXCL makes sure, should a file of that name be left from a killed process.
    static std::atomic<unsigned> count { 0 };
    const auto slash = path.rfind ('/');

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // Hidden, and not ending as the target does, so that nobody takes it for the file itself.
        temporaryPath = path.substr (0, slash + 1) + "." + path.substr (slash + 1) + "." + std::to_string (::getpid()) + "-"
                      + std::to_string (count++) + ".tmp";

        const auto descriptor = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }

    return -1;
}
} // namespace

juce::Result FileReplacer::checkFolderTakesReplacements (const juce::File& folder)
{
    std::string temporaryPath;
    const auto descriptor = createTemporaryBeside (folder.getChildFile ("probe").getFullPathName().toStdString(), temporaryPath);

    if (descriptor < 0)
        return juce::Result::fail (std::strerror (errno));

    ::close (descriptor);
    ::unlink (temporaryPath.c_str());
    return juce::Result::ok();
}

bool FileReplacer::replaceContents (const juce::File& target, const void* data, size_t size, Survives survives)
{
    const auto path = findFileToReplace (target.getFullPathName().toStdString());

    if (path.empty())
        return false;

    std::string temporaryPath;
    const auto descriptor = createTemporaryBeside (path, temporaryPath);

    if (descriptor < 0)
        return false;

    // A file system without permission bits refuses this; the new file then has what that file
    // system gives every file, which is no reason to fail the write.
    struct stat old {};

    if (::stat (path.c_str(), &old) == 0 && S_ISREG (old.st_mode))
        (void) ::fchmod (descriptor, old.st_mode & 0777);

    bool written = transferAll (static_cast<char*> (const_cast<void*> (data)), size,
                                [descriptor] (const char* bytes, size_t count) { return ::write (descriptor, bytes, count); });
    written = (survives == Survives::programEnd || ::fsync (descriptor) == 0) && written;
    // A close can report a write that failed late (on a network file system, say).
    written = ::close (descriptor) == 0 && written;

    if (written && ::rename (temporaryPath.c_str(), path.c_str()) == 0)
        return true;

    ::unlink (temporaryPath.c_str());
    return false;
}

bool FileReplacer::replaceContentsWithText (const juce::File& target, const juce::String& text, bool asUtf16, bool writeByteOrderMark,
                                            const char* lineFeed, Survives survives)
{
    // Encoded into memory, where it cannot fail halfway; the bytes then go through the checked write.
    juce::MemoryOutputStream bytes;
    bytes.writeText (text, asUtf16, writeByteOrderMark, lineFeed);
    return replaceContents (target, bytes.getData(), bytes.getDataSize(), survives);
}
