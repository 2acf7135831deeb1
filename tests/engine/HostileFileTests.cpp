// Files in the host data folder that no scanner wrote (truncated, binary, huge, deeply nested, in
// another encoding, a link to a folder), and a host data folder that cannot be written. Every scan
// still runs to its summary, each reader treats a bad file as the program treats any bad file, and
// nothing outside the folder is touched.

#include "ScanTestHelpers.h"

#include <algorithm>
#include <functional>

namespace
{
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
const std::string keptPlugin = "  <PLUGIN name=\"Kept\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" version=\"1\""
                               " file=\"/usr/lib/vst3/Kept.vst3\" uniqueId=\"1\" isInstrument=\"0\" fileTime=\"0\""
                               " infoUpdateTime=\"0\" numInputs=\"2\" numOutputs=\"2\" isShell=\"0\""
                               " hasARAExtension=\"0\" uid=\"1\"/>\r\n";
const std::string validCache = declaration + "<KNOWNPLUGINS>\r\n" + keptPlugin + "</KNOWNPLUGINS>\r\n";

constexpr size_t hundredMegabytes = 100 * 1024 * 1024;

std::string repeated (const std::string& text, size_t times)
{
    std::string result;
    result.reserve (text.size() * times);

    for (size_t i = 0; i < times; ++i)
        result += text;

    return result;
}

// The same bytes at every run; '/' is left out so that no line can pass for a plugin path.
std::string binaryBytes (size_t size)
{
    juce::Random random (1234);
    std::string bytes (size, '\0');

    for (auto& byte : bytes)
        byte = (char) (random.nextInt (256));

    std::replace (bytes.begin(), bytes.end(), '/', '?');
    return bytes;
}

std::string utf16LittleEndian (const juce::String& text)
{
    std::string bytes = "\xff\xfe";

    for (auto c : text)
    {
        bytes += (char) (c & 0xff);
        bytes += (char) ((c >> 8) & 0xff);
    }

    return bytes;
}

bool isValidExcludeEntry (const juce::String& line)
{
    return line.length() >= 3 && line.startsWithChar ('/');
}

// One bad file, or no file but a link to a folder when the bytes are empty.
struct HostileFile
{
    const char* name;
    const char* file;
    std::function<std::string()> bytes;
    // What the scan start logs before its header.
    juce::StringArray expectedStartLines;
};

void PrintTo (const HostileFile& c, std::ostream* os) { *os << c.name; }

const char* const cache = HostDataFolder::pluginCacheFileName;
const char* const excludeList = HostDataFolder::excludeListFileName;
const char* const marker = HostDataFolder::loadingMarkerFileName;
} // namespace

class HostileFileTest : public HostFolderTest
{
protected:
    // Scans no folders, which reads all three files, and checks what every scan must leave behind.
    std::unique_ptr<ScanRecorder> scanAndCheckTheFolder()
    {
        auto scan = std::make_unique<ScanRecorder>();
        scan->run ({});

        EXPECT_EQ (scan->finished.size(), 1u);
        EXPECT_TRUE (scan->lines.contains ("=== Scan complete ===")) << scan->lines.joinIntoString ("\n");

        const auto xml = juce::XmlDocument::parse (hostFile (cache));
        EXPECT_TRUE (xml != nullptr && xml->hasTagName ("KNOWNPLUGINS")) << "the cache is rewritten whole";
        EXPECT_EQ (readBytes (marker), "<missing>");

        // Every line the scanner cannot use stays as it was, marked so by the comment above it.
        const auto lines = juce::StringArray::fromLines (hostFile (excludeList).loadFileAsString());

        for (int i = 0; i < lines.size(); ++i)
        {
            const auto& line = lines[i];
            const bool usable = line.isEmpty() || line.startsWithChar ('#') || isValidExcludeEntry (line.trim());
            EXPECT_TRUE (usable || (i > 0 && lines[i - 1] == ExcludeList::unusableLineMark)) << line.substring (0, 80);
        }

        return scan;
    }

    static juce::StringArray startLines (const ScanRecorder& scan)
    {
        juce::StringArray lines;

        for (const auto& line : scan.lines)
        {
            if (line == "=== Starting plugin scan ===")
                break;

            // A line of the exclude list the scan passed over is named as the file holds it.
            const juce::String passedOver ("Passed over a line of the exclude list that names no plugin by its absolute path: ");
            lines.add (line.startsWith (passedOver) ? passedOver + "<the line>" : line.substring (0, 200));
        }

        return lines;
    }
};

class HostileFiles : public HostileFileTest,
                     public ::testing::WithParamInterface<HostileFile>
{
};

TEST_P (HostileFiles, ScanStartsAsWithAnyBadFileAndRunsToItsSummary)
{
    const auto& c = GetParam();
    const auto linkTarget = folder ("elsewhere");

    if (const auto bytes = c.bytes(); ! bytes.empty())
    {
        writeBytes (c.file, bytes);
    }
    else
    {
        ASSERT_TRUE (linkTarget.createDirectory());
        ASSERT_TRUE (linkTarget.getChildFile ("keep.txt").replaceWithText ("not the scanner's"));
        ASSERT_TRUE (hostDirectory().createDirectory());
        ASSERT_TRUE (linkTarget.createSymbolicLink (hostFile (c.file), false));
    }

    const auto scan = scanAndCheckTheFolder();

    EXPECT_EQ (startLines (*scan), c.expectedStartLines);
    EXPECT_EQ (linkTarget.getChildFile ("keep.txt").loadFileAsString(), juce::String (linkTarget.exists() ? "not the scanner's" : ""))
        << "a link is never followed into the folder it names";
}

INSTANTIATE_TEST_SUITE_P (Files, HostileFiles, ::testing::Values (
    HostileFile { "CacheTruncated", cache, [] { return validCache.substr (0, validCache.size() / 2); }, {} },
    HostileFile { "CacheBinary", cache, [] { return binaryBytes (4096); }, {} },
    HostileFile { "CacheHugeComment", cache,
                  [] { return declaration + "<KNOWNPLUGINS>\r\n<!--" + std::string (hundredMegabytes, 'x') + "-->\r\n" + keptPlugin + "</KNOWNPLUGINS>\r\n"; },
                  { "Loaded plugin cache: 1 plugins" } },
    HostileFile { "CacheNestedAMillionDeep", cache,
                  [] { return declaration + "<KNOWNPLUGINS>" + repeated ("<a>", 1000000) + repeated ("</a>", 1000000) + "</KNOWNPLUGINS>"; }, {} },
    HostileFile { "CacheNestedJustDeepEnough", cache,
                  [] { return declaration + "<KNOWNPLUGINS>" + keptPlugin + repeated ("<a>", 255) + repeated ("</a>", 255) + "</KNOWNPLUGINS>"; },
                  { "Loaded plugin cache: 1 plugins" } },
    HostileFile { "CacheProcessingInstructionBeforeText", cache,
                  [] { return declaration + "<KNOWNPLUGINS>" + keptPlugin + "<?pi?>text</KNOWNPLUGINS>"; }, {} },
    HostileFile { "CacheEndingInACharacterReference", cache, [] { return declaration + "<KNOWNPLUGINS>&#x"; }, {} },
    HostileFile { "CacheReferenceSwallowingAQuote", cache,
                  [] { return declaration + "<KNOWNPLUGINS><PLUGIN name=\"&#x\"/></KNOWNPLUGINS>"; }, {} },
    HostileFile { "CacheWithADocumentType", cache,
                  [] { return "<!DOCTYPE KNOWNPLUGINS [<!ENTITY e \"<a/>\">]>\n<KNOWNPLUGINS>&e;</KNOWNPLUGINS>"; }, {} },
    HostileFile { "CacheInUtf16", cache, [] { return utf16LittleEndian (juce::String (validCache)); }, { "Loaded plugin cache: 1 plugins" } },
    HostileFile { "CacheInLatin1", cache,
                  [] { auto text = validCache; text.replace (text.find ("Kept\""), 4, "K\xe9pt"); return text; },
                  { "Loaded plugin cache: 1 plugins" } },
    HostileFile { "CacheLinkToAFolder", cache, [] { return std::string(); }, {} },

    HostileFile { "ExcludeListTruncated", excludeList, [] { return std::string ("/usr/lib/vst/a.so\n/usr/li"); },
                  { "Loaded 2 excluded plugins" } },
    HostileFile { "ExcludeListBinary", excludeList, [] { return binaryBytes (4096); },
                  { "Passed over a line of the exclude list that names no plugin by its absolute path: <the line>" } },
    HostileFile { "ExcludeListHuge", excludeList,
                  [] { return repeated (std::string (1023, 'x') + "\n", hundredMegabytes / 1024) + "/usr/lib/vst/last.so\n"; },
                  { "Passed over a line of the exclude list that names no plugin by its absolute path: <the line>",
                    "Passed over a line of the exclude list that names no plugin by its absolute path: <the line>",
                    "Passed over a line of the exclude list that names no plugin by its absolute path: <the line>",
                    "Passed over a line of the exclude list that names no plugin by its absolute path: <the line>",
                    "Passed over a line of the exclude list that names no plugin by its absolute path: <the line>",
                    "Passed over 102395 more lines of the exclude list that name no plugin by their absolute path",
                    "Loaded 1 excluded plugins" } },
    HostileFile { "ExcludeListNested", excludeList, [] { return repeated ("<a>", 1000000); },
                  { "Passed over a line of the exclude list that names no plugin by its absolute path: <the line>" } },
    HostileFile { "ExcludeListInUtf16", excludeList, [] { return utf16LittleEndian ("/usr/lib/vst/a.so\n/usr/lib/vst/b.so\n"); },
                  { "Loaded 2 excluded plugins" } },
    HostileFile { "ExcludeListLinkToAFolder", excludeList, [] { return std::string(); }, {} },

    // With the helper a leftover marker's plugin is tried first rather than excluded.
    HostileFile { "MarkerTruncatedMidCharacter", marker, [] { return utf16LittleEndian ("/usr/lib/vst/a.so").substr (0, 35); },
                  { "Was loading when the last scan ended, scanning it first: /usr/lib/vst/a.s" } },
    // A lone UTF-16 surrogate is an entry like any other, and not a path.
    HostileFile { "MarkerBinary", marker, [] { return std::string ("\xff\xfe\x00\xd8", 4); },
                  { "Was loading when the last scan ended, scanning it first: " + juce::String::createStringFromData ("\xff\xfe\x00\xd8", 4) } },
    HostileFile { "MarkerHuge", marker,
                  [] { return repeated (std::string (1023, ' ') + "\n", hundredMegabytes / 1024) + "/usr/lib/vst/crashed.so"; },
                  { "Was loading when the last scan ended, scanning it first: /usr/lib/vst/crashed.so" } },
    HostileFile { "MarkerNested", marker, [] { return repeated ("<a>", 100); },
                  { "Was loading when the last scan ended, scanning it first: " + juce::String (repeated ("<a>", 100)).substring (0, 143) } },
    HostileFile { "MarkerLinkToAFolder", marker, [] { return std::string(); }, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

// The seed inputs of the file fuzzers, each in its file.
TEST_F (HostileFileTest, EveryFuzzSeedRunsToTheSummary)
{
    const std::pair<const char*, const char*> seedFolders[] = { { "plugin_cache", cache },
                                                                { "exclude_list", excludeList },
                                                                { "loading_marker", marker } };

    for (const auto& [seeds, file] : seedFolders)
    {
        const auto inputs = juce::File (ZQ_FUZZ_CORPUS_DIR).getChildFile (seeds).findChildFiles (juce::File::findFiles, false);
        ASSERT_FALSE (inputs.isEmpty()) << seeds;

        for (const auto& input : inputs)
        {
            SCOPED_TRACE (input.getFullPathName());
            SetUp();
            ASSERT_TRUE (hostDirectory().createDirectory());
            ASSERT_TRUE (input.copyFileTo (hostFile (file)));
            scanAndCheckTheFolder();
        }
    }
}

//==============================================================================
// A real scan whose every write fails: it says so first, reports each failed save and exclusion,
// and what it found as not saved; the summary counts what the cache file holds. Files the user
// may write in a folder they may not write keep their bytes: nothing replaces them safely there.
struct UnwritableFolder
{
    const char* name;
    bool fileInPlaceOfTheFolder;
    bool writableFilesInside = false;
};

void PrintTo (const UnwritableFolder& c, std::ostream* os) { *os << c.name; }

class UnwritableHostFolder : public HostileFileTest,
                             public ::testing::WithParamInterface<UnwritableFolder>
{
};

TEST_P (UnwritableHostFolder, ScanRunsToItsSummaryAndReportsEachFailedWrite)
{
    const auto& c = GetParam();
    const auto good = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("a")).getFullPathName();
    const auto bad = installFixture ("vst3/ZQTestGarbage3.vst3", folder ("b")).getFullPathName();
    const juce::StringArray paths (folder ("a").getFullPathName(), folder ("b").getFullPathName());
    ASSERT_TRUE (hostDirectory().getParentDirectory().createDirectory());

    ScanRecorder scan;
    std::optional<ScopedReadOnlyFolder> readOnly;
    std::string cacheBefore;

    if (c.fileInPlaceOfTheFolder)
    {
        ASSERT_TRUE (hostDirectory().create());
    }
    else
    {
        ASSERT_TRUE (hostDirectory().createDirectory());

        if (c.writableFilesInside)
        {
            PluginCache old;
            old.add (makeDescription ("Old", "/old.vst3", 1));
            cacheBefore = old.toXml();
            writeBytes (HostDataFolder::pluginCacheFileName, cacheBefore);
            writeBytes (HostDataFolder::excludeListFileName, "/old-bad.so\n");

            for (const auto* name : { HostDataFolder::pluginCacheFileName, HostDataFolder::excludeListFileName })
                ASSERT_EQ (chmod (hostFile (name).getFullPathName().toRawUTF8(), 0666), 0);
        }

        readOnly.emplace (hostDirectory());
    }

    scan.run (paths);
    readOnly.reset();

    // A format's list loads from the listing's end: the second folder first.
    const auto failedSave = "ERROR: Failed to write plugin cache file";
    const auto known = c.writableFilesInside ? 1 : 0;
    EXPECT_EQ (scan.lines, joined ({ { hostFolderNotWritableLine (c.fileInPlaceOfTheFolder ? "Not a directory" : "Permission denied") },
                                     c.writableFilesInside ? juce::StringArray ("Loaded plugin cache: 1 plugins", "Loaded 1 excluded plugins")
                                                           : juce::StringArray(),
                                     scanHeader (paths, known),
                                     { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                       "ERROR: Failed to write loading marker file", "FAILED: " + bad, garbageCause,
                                       "ERROR: Failed to write to exclude list file", failedSave, "Scanned, but not saved: " + good, failedSave },
                                     unsavedScanSummary (1, known, known + 1, 1) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 1, 1 } }));

    if (c.fileInPlaceOfTheFolder)
    {
        EXPECT_TRUE (hostDirectory().existsAsFile()) << "the file in the folder's place is left alone";
    }
    else if (c.writableFilesInside)
    {
        EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), cacheBefore);
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "/old-bad.so\n");
        EXPECT_EQ (hostDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);
    }
    else
    {
        EXPECT_TRUE (hostDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P (Folders, UnwritableHostFolder, ::testing::Values (
    UnwritableFolder { "ReadOnly", false },
    UnwritableFolder { "ReadOnlyWithWritableFiles", false, true },
    UnwritableFolder { "FileInItsPlace", true }),
    [] (const auto& info) { return std::string (info.param.name); });

// A stop after a failed save ends as a stop does, and says what the file lacks.
TEST_F (HostileFileTest, AStopAfterAFailedSaveSaysWhatWasNotSaved)
{
    // The second folder's plugin is taken first.
    installFixture ("vst3/ZQTestHang3.vst3", folder ("a"));
    const auto good = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("b")).getFullPathName();
    ASSERT_TRUE (hostDirectory().getParentDirectory().createDirectory());
    ASSERT_TRUE (hostDirectory().create());

    ScanRecorder scan;
    scan.scanner->setJobs (2);
    scan.start ({ folder ("a").getFullPathName(), folder ("b").getFullPathName() });
    ASSERT_TRUE (scan.waitForLine ("Scanned, but not saved: " + good)) << scan.lines.joinIntoString ("\n");
    scan.scanner->stopScan();
    ASSERT_TRUE (scan.waitUntilFinished()) << scan.lines.joinIntoString ("\n");

    EXPECT_EQ (scan.lines.strings.getLast (), "Not saved: the scan's list of 1 plugins, as the plugin cache file could not be written")
        << scan.lines.joinIntoString ("\n");
    EXPECT_EQ (scan.lines[scan.lines.size() - 2], "Scan stopped by user. Found 1 new plugins.");
}
