#include "TestHelpers.h"
#include "LoadingMarker.h"

class LoadingMarkerTest : public HostFolderTest {};

namespace
{
std::string utf16le (const std::string& ascii, bool byteOrderMark = true)
{
    std::string out = byteOrderMark ? std::string ("\xff\xfe") : std::string();

    for (auto c : ascii)
        out += std::string { c, '\0' };

    return out;
}

std::string utf16be (const std::string& ascii)
{
    std::string out ("\xfe\xff");

    for (auto c : ascii)
        out += std::string { '\0', c };

    return out;
}

struct MarkerCase
{
    const char* name;
    std::string bytes;
    FileKind kind;
    juce::String lastEntry;
};

void PrintTo (const MarkerCase& c, std::ostream* os) { *os << c.name; }

class LoadingMarkerRead : public HostFolderTest, public ::testing::WithParamInterface<MarkerCase> {};
} // namespace

TEST_P (LoadingMarkerRead, ReturnsTheLastEntryAndChangesNothing)
{
    const auto& c = GetParam();
    const auto marker = hostFile (HostDataFolder::loadingMarkerFileName);

    writeBytes (HostDataFolder::pluginCacheFileName, "cache");
    writeBytes (HostDataFolder::excludeListFileName, "/excluded.so\n");

    layOut (HostDataFolder::loadingMarkerFileName, c.kind, c.bytes);

    const auto before = readBytes (HostDataFolder::loadingMarkerFileName);
    juce::String entry;
    juce::StringArray entries;

    read (c.kind, [&]
    {
        entry = lastLoadingMarkerEntry();
        entries = loadingMarkerEntries();
    });

    EXPECT_EQ (entries.isEmpty(), c.lastEntry.isEmpty());

    EXPECT_EQ (entry, c.lastEntry);
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), before);
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), "cache");
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "/excluded.so\n");
}

INSTANTIATE_TEST_SUITE_P (Files, LoadingMarkerRead, ::testing::Values (
    MarkerCase { "Missing", "", FileKind::missing, "" },
    MarkerCase { "FolderInPlaceOfFile", "", FileKind::folder, "" },
    MarkerCase { "Unreadable", "/a.so\n", FileKind::unreadable, "" },
    MarkerCase { "Empty", "", FileKind::bytes, "" },
    MarkerCase { "ByteOrderMarkOnly", "\xff\xfe", FileKind::bytes, "" },
    MarkerCase { "Utf16AsTheScannerWritesIt", utf16le ("/usr/lib/vst/hung.so\r\n/usr/lib/vst3/Crash.vst3"), FileKind::bytes, "/usr/lib/vst3/Crash.vst3" },
    MarkerCase { "Utf16BigEndian", utf16be ("/a.so\r\n/b.so"), FileKind::bytes, "/b.so" },
    MarkerCase { "Utf8WithLf", "/a.so\n/b.so\n", FileKind::bytes, "/b.so" },
    MarkerCase { "Utf8ByteOrderMark", "\xef\xbb\xbf/a.so\n", FileKind::bytes, "/a.so" },
    MarkerCase { "CrLines", "/a.so\r/b.so\r", FileKind::bytes, "/b.so" },
    MarkerCase { "CrLfLines", "/a.so\r\n/b.so\r\n", FileKind::bytes, "/b.so" },
    MarkerCase { "BlankLinesAfterTheLastEntry", "/a.so\n  /b c.so  \n   \n\t\n\n", FileKind::bytes, "/b c.so" },
    MarkerCase { "WhitespaceOnly", " \n\t\r\n", FileKind::bytes, "" },
    MarkerCase { "AudioUnitIdentifier", utf16le ("AudioUnit:Synths/aumu,abcd,Manu"), FileKind::bytes, "AudioUnit:Synths/aumu,abcd,Manu" }),
    [] (const auto& info) { return std::string (info.param.name); });

// UTF-16 with its byte-order mark and CR LF between lines, as JUCE's directory scanner writes
// its dead man's pedal, so that either program reads what the other wrote.
TEST_F (LoadingMarkerTest, IsWrittenAsJucesDirectoryScannerWritesIt)
{
    const auto marker = hostFile (HostDataFolder::loadingMarkerFileName);
    ASSERT_TRUE (hostDirectory().createDirectory());

    const auto path = juce::String (juce::CharPointer_UTF8 ("/home/j\xc3\xb8rn/.vst3/\xe9\x9f\xb3 Keys.vst3"));
    const juce::StringArray entries ("/usr/lib/vst/hung.so", path, "/usr/lib/vst/slow.so");

    ASSERT_TRUE (LoadingMarker::write (marker, entries));
    EXPECT_EQ (LoadingMarker::read (marker), entries);

    ASSERT_TRUE (marker.replaceWithText (entries.joinIntoString ("\n"), true, true, "\r\n"));
    const auto asJuceWritesIt = readBytes (HostDataFolder::loadingMarkerFileName);
    ASSERT_TRUE (LoadingMarker::write (marker, entries));
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), asJuceWritesIt);

    ASSERT_TRUE (LoadingMarker::write (marker, {}));
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "\xff\xfe");
}
