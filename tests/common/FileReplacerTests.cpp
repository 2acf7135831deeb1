// The one writer of the host data folder's three files: a rewrite leaves the new file whole or the
// old one untouched, links stay links, and no temporary file is left behind either way.

#include "FileReplacer.h"
#include "TestHelpers.h"

#include <functional>
#include <sys/stat.h>

namespace
{
class FileReplacerTest : public HostFolderTest
{
};

juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::String withHome (const juce::String& text)
{
    return text.replace ("$HOME", home().getFullPathName());
}

// Everything below HOME, links not followed: "path: bytes", "path -> what the link says" or
// "path/" for a folder. What "nothing else changed" and "no temporary file left" compare.
juce::StringArray tree()
{
    juce::StringArray entries;

    for (const auto& file : home().findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto path = file.getRelativePathFrom (home());

        if (file.isSymbolicLink())
            entries.add (path + " -> " + file.getNativeLinkedTarget());
        else if (file.isDirectory())
            entries.add (path + "/");
        else
            entries.add (path + ": " + file.loadFileAsString());
    }

    entries.sort (false);
    return entries;
}

void makeLink (const juce::String& path, const juce::String& pointsTo)
{
    const auto file = home().getChildFile (path);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_EQ (::symlink (withHome (pointsTo).toRawUTF8(), file.getFullPathName().toRawUTF8()), 0) << path;
}

void writeText (const juce::String& path, const juce::String& text)
{
    const auto file = home().getChildFile (path);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

bool replace (const juce::String& path, const juce::String& text)
{
    return FileReplacer::replaceContents (home().getChildFile (path), text.toRawUTF8(), text.getNumBytesAsUTF8());
}

mode_t permissionsOf (const juce::String& path)
{
    struct stat status {};
    EXPECT_EQ (::stat (home().getChildFile (path).getFullPathName().toRawUTF8(), &status), 0);
    return status.st_mode & 07777;
}
} // namespace

TEST_F (FileReplacerTest, WritesANewFileAndReplacesAnOldOneKeepingItsPermissions)
{
    writeText ("files/made by JUCE.txt", "x");

    ASSERT_TRUE (replace ("files/list.txt", "first"));
    EXPECT_EQ (permissionsOf ("files/list.txt"), permissionsOf ("files/made by JUCE.txt")) << "as a new file is made";

    ASSERT_EQ (::chmod (home().getChildFile ("files/list.txt").getFullPathName().toRawUTF8(), 0640), 0);
    ASSERT_TRUE (replace ("files/list.txt", "second, longer"));
    EXPECT_EQ (permissionsOf ("files/list.txt"), (mode_t) 0640);

    ASSERT_TRUE (replace ("files/empty.txt", ""));
    EXPECT_EQ (tree(), juce::StringArray ("files/", "files/empty.txt: ", "files/list.txt: second, longer", "files/made by JUCE.txt: x"));
}

//==============================================================================
namespace
{
struct FailureCase
{
    const char* name;
    std::function<void()> layOut;
    const char* target;
    /** Holds what keeps the write from succeeding while it lives. */
    std::function<std::shared_ptr<void>()> obstruct;
};

void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

class FileReplacerFailure : public FileReplacerTest, public ::testing::WithParamInterface<FailureCase>
{
};
} // namespace

TEST_P (FileReplacerFailure, LeavesEveryFileAsItWasAndNoTemporaryFile)
{
    const auto& c = GetParam();
    writeText ("files/list.txt", "the old list, every byte of it");
    c.layOut();
    const auto before = tree();

    {
        const auto obstruction = c.obstruct();
        EXPECT_FALSE (replace (c.target, "a new list, longer than the old one ever was"));
    }

    EXPECT_EQ (tree(), before);
}

INSTANTIATE_TEST_SUITE_P (Failures, FileReplacerFailure, ::testing::Values (
    FailureCase { "FullDisk", [] {}, "files/list.txt",
                  [] { return std::make_shared<ScopedFileSizeLimit> (8); } },
    FailureCase { "DiskFullBeforeTheFirstByte", [] {}, "files/list.txt",
                  [] { return std::make_shared<ScopedFileSizeLimit> (0); } },
    FailureCase { "ReadOnlyFolder", [] {}, "files/list.txt",
                  [] { return std::make_shared<ScopedReadOnlyFolder> (home().getChildFile ("files")); } },
    FailureCase { "FolderInPlaceOfTheFile", [] { writeText ("files/folder.txt/inside.txt", "kept"); }, "files/folder.txt",
                  [] { return nullptr; } },
    FailureCase { "FullDiskThroughALink", [] { makeLink ("host/list.txt", "$HOME/files/list.txt"); }, "host/list.txt",
                  [] { return std::make_shared<ScopedFileSizeLimit> (8); } },
    FailureCase { "DanglingLinkIntoAMissingFolder", [] { makeLink ("host/list.txt", "$HOME/unmounted/list.txt"); }, "host/list.txt",
                  [] { return nullptr; } },
    FailureCase { "LoopOfLinks", [] { makeLink ("host/a.txt", "b.txt"); makeLink ("host/b.txt", "a.txt"); }, "host/a.txt",
                  [] { return nullptr; } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct LinkCase
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link, what it says ("$HOME" is HOME)
    const char* written;                                     // the path given to the writer
    const char* realFile;                                    // where the bytes land
    bool realFileExists;
};

void PrintTo (const LinkCase& c, std::ostream* os) { *os << c.name; }

class FileReplacerLinks : public FileReplacerTest, public ::testing::WithParamInterface<LinkCase>
{
};
} // namespace

// Every link stays as it was, and only the file the chain ends at changes.
TEST_P (FileReplacerLinks, ReplaceTheFileTheChainEndsAtAndStayLinks)
{
    const auto& c = GetParam();

    if (c.realFileExists)
        writeText (c.realFile, "old");
    else
        ASSERT_TRUE (home().getChildFile (c.realFile).getParentDirectory().createDirectory());

    for (const auto& [path, pointsTo] : c.links)
        makeLink (path, pointsTo);

    auto expected = tree();
    expected.removeString (juce::String (c.realFile) + ": old");
    expected.add (juce::String (c.realFile) + ": new");
    expected.sort (false);

    ASSERT_TRUE (replace (c.written, "new"));
    EXPECT_EQ (tree(), expected);
}

INSTANTIATE_TEST_SUITE_P (Links, FileReplacerLinks, ::testing::Values (
    LinkCase { "AbsoluteLink", { { "host/list.txt", "$HOME/dotfiles/list.txt" } }, "host/list.txt", "dotfiles/list.txt", true },
    LinkCase { "RelativeLink", { { "host/list.txt", "../synced/list.txt" } }, "host/list.txt", "synced/list.txt", true },
    LinkCase { "ChainOfTwoLinks", { { "host/list.txt", "$HOME/links/list.txt" }, { "links/list.txt", "../synced/list.txt" } },
               "host/list.txt", "synced/list.txt", true },
    // ".." climbs from the folder the link really lies in, not from the path it was reached by.
    LinkCase { "RelativeLinkInAFolderReachedThroughALink", { { "real/deep/list.txt", "../list.txt" }, { "host/deep", "$HOME/real/deep" } },
               "host/deep/list.txt", "real/list.txt", true },
    LinkCase { "DanglingLinkMakesTheFileWhereItPoints", { { "host/list.txt", "$HOME/dotfiles/list.txt" } }, "host/list.txt",
               "dotfiles/list.txt", false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The text variant writes what juce::File::replaceWithText wrote for the marker and the exclude
// list, byte for byte: characters past 16 bits, every kind of line break.
TEST_F (FileReplacerTest, TextIsEncodedAsJuceEncodesIt)
{
    const auto text = juce::String (juce::CharPointer_UTF8 ("/a\xc3\xb8.so\n/b \xf0\x9f\x8e\xb9.vst3\r\n/c.so\r/d.so\n"));
    const std::tuple<bool, bool, const char*> encodings[] = { { true, true, "\r\n" }, { false, false, "\n" }, { true, false, "\n" },
                                                              { false, true, "\r\n" } };

    for (const auto& [asUtf16, byteOrderMark, lineFeed] : encodings)
    {
        const auto ours = home().getChildFile ("ours.txt");
        const auto juces = home().getChildFile ("juces.txt");
        ASSERT_TRUE (FileReplacer::replaceContentsWithText (ours, text, asUtf16, byteOrderMark, lineFeed));
        ASSERT_TRUE (juces.replaceWithText (text, asUtf16, byteOrderMark, lineFeed));

        juce::MemoryBlock ourBytes, juceBytes;
        ASSERT_TRUE (ours.loadFileAsData (ourBytes) && juces.loadFileAsData (juceBytes));
        EXPECT_EQ (ourBytes, juceBytes) << asUtf16 << byteOrderMark << juce::String (lineFeed).quoted();
    }
}
