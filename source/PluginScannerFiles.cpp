// The scanner's three files in the host data folder: the plugin cache, the exclude list and the
// loading marker. Every file is addressed afresh at each use and rewritten whole through a
// temporary file; a missing, unreadable or malformed file counts as empty.

#include "PluginScanner.h"
#include "PluginCacheXml.h"
#include "Utf8.h"

#include <cstring>
#include <string>

namespace
{
// A file's text, decoded as File::loadFileAsString does (UTF-16 with its byte-order mark, else
// UTF-8 with or without one), but always into well-formed text. JUCE passes some malformed UTF-8
// on unchanged, and anything after a zero byte unchecked, and its string functions then read past
// the end of a broken sequence. Text here ends at a zero byte, and bytes that are not UTF-8 are
// taken as Latin-1.
juce::String readText (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.existsAsFile() || ! file.loadFileAsData (data) || data.isEmpty())
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    auto size = data.getSize();

    // JUCE writes every 16-bit unit of a UTF-16 file as a character of its own, which is always
    // well-formed.
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)
                      || juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)))
        return juce::String::createStringFromData (bytes, (int) size);

    if (const auto* zero = std::memchr (bytes, 0, size))
        size = (size_t) (static_cast<const unsigned char*> (zero) - bytes);

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    if (isValidUtf8 (bytes, size))
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size);

    std::string utf8;
    utf8.reserve (size * 2);

    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] < 0x80)
        {
            utf8 += (char) bytes[i];
        }
        else
        {
            utf8 += (char) (0xc0 | (bytes[i] >> 6));
            utf8 += (char) (0x80 | (bytes[i] & 0x3f));
        }
    }

    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

juce::StringArray readLines (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (readText (file));
    return lines;
}

// An exclude-list entry is an absolute path of a plugin file or bundle.
bool isValidExcludeEntry (const juce::String& trimmedLine)
{
    return trimmedLine.length() >= 3 && trimmedLine.startsWithChar ('/');
}

bool writeExcludeFile (const juce::File& file, const juce::String& text)
{
    return file.replaceWithText (text, false, false, "\n");
}

// The host maker's own plugins, which the scanner never loads.
constexpr const char* ownBundleBaseNames[] = { "ZQH Single Inst", "ZQH Single FX", "ZQ Utility Server",
                                               "ZQ Utility Client", "ZQH Multi FX", "ZQH Multi Inst",
                                               "ZQ MIDI", "NW-ZQH", "NW-ZQHInst", "NW-ZQHMidi",
                                               "Ableton ZQH" };

constexpr const char* ownAudioUnitManufacturers[] = { "Zqph", "Zqsh", "Zqag", "Zqut", "Zqmd", "Abzq" };

// The last path component, as juce::File::getFileName gives it for an absolute path; worked out
// on the text so that an Audio Unit identifier is never taken for a path.
juce::String fileNameOf (const juce::String& identifier)
{
    return identifier.trimCharactersAtEnd ("/").fromLastOccurrenceOf ("/", false, false);
}

bool isOwnPlugin (const juce::String& identifier)
{
    // Most entries are told apart without building a string: every own plugin is a bundle or an
    // Audio Unit.
    if (! identifier.endsWithIgnoreCase (".vst3") && ! identifier.endsWithIgnoreCase (".component")
        && ! identifier.endsWithChar ('/') && ! identifier.startsWith ("AudioUnit:"))
        return false;

    const auto fileName = fileNameOf (identifier);

    for (const juce::String extension : { ".vst3", ".component" })
    {
        if (fileName.endsWithIgnoreCase (extension))
        {
            const auto baseName = fileName.dropLastCharacters (extension.length());

            for (auto* ownBaseName : ownBundleBaseNames)
                if (baseName.equalsIgnoreCase (ownBaseName))
                    return true;
        }
    }

    if (fileName.startsWith ("Z-") && fileName.endsWithIgnoreCase (".component"))
        return true;

    if (identifier.startsWith ("AudioUnit:") && identifier.containsChar (','))
    {
        const auto manufacturer = identifier.fromLastOccurrenceOf (",", false, false);

        for (auto* code : ownAudioUnitManufacturers)
            if (manufacturer == code)
                return true;
    }

    return false;
}

} // namespace

//==============================================================================
juce::File PluginScanner::getZQHostDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("ZQ")
        .getChildFile ("Host");
}

juce::File PluginScanner::hostFile (const char* name)
{
    return getZQHostDirectory().getChildFile (name);
}

void PluginScanner::clearPluginLoading()
{
    hostFile (loadingMarkerFileName).deleteFile();
}

juce::String PluginScanner::readLastDeadMansPedalEntry()
{
    const auto marker = hostFile (loadingMarkerFileName);

    if (! marker.existsAsFile())
        return {};

    const auto lines = readLines (marker);

    for (int i = lines.size(); --i >= 0;)
        if (lines[i].containsNonWhitespaceChars())
            return lines[i].trim();

    return {};
}

//==============================================================================
bool PluginScanner::isPluginExcluded (const juce::String& identifier) const
{
    // equalsIgnoreCase compares upper-cased characters, so upper-cased keys match exactly the same.
    return excludedKeys.count (identifier.toUpperCase()) > 0 || isOwnPlugin (identifier);
}

void PluginScanner::addToExcludeList (const juce::StringArray& identifiers, const juce::String& linePrefix)
{
    enum class Outcome { alreadyThere, added, notWritten };
    std::vector<Outcome> outcomes ((size_t) identifiers.size(), Outcome::alreadyThere);
    juce::StringArray toWrite;

    for (int i = 0; i < identifiers.size(); ++i)
    {
        const auto& identifier = identifiers[i];

        if (isPluginExcluded (identifier) || ! isValidExcludeEntry (identifier))
            continue;

        excludeList.add (identifier);
        excludedKeys.insert (identifier.toUpperCase());

        // A path holding a line break would become several entries in the file, and could name
        // another plugin; such an entry stays excluded for this run only.
        const bool writable = ! identifier.containsAnyOf ("\r\n");
        outcomes[(size_t) i] = writable ? Outcome::added : Outcome::notWritten;

        if (writable)
            toWrite.add (identifier);
    }

    if (! toWrite.isEmpty())
    {
        const auto file = hostFile (excludeListFileName);
        file.getParentDirectory().createDirectory();

        // Whatever the file holds now is kept, with the new entries after it.
        juce::String text;

        if (file.existsAsFile())
        {
            for (const auto& line : readLines (file))
            {
                const auto trimmed = line.trim();

                if (isValidExcludeEntry (trimmed))
                    text << trimmed << "\n";
            }
        }

        for (const auto& identifier : toWrite)
            text << identifier << "\n";

        if (! writeExcludeFile (file, text))
            for (auto& outcome : outcomes)
                if (outcome == Outcome::added)
                    outcome = Outcome::notWritten;
    }

    for (int i = 0; i < identifiers.size(); ++i)
    {
        if (linePrefix.isNotEmpty())
            log (linePrefix + identifiers[i]);

        if (outcomes[(size_t) i] == Outcome::added)
            log ("Added to exclude list: " + identifiers[i]);
        else if (outcomes[(size_t) i] == Outcome::notWritten)
            reportWriteFailure ("ERROR: Failed to write to exclude list file");
    }
}

void PluginScanner::loadExcludeList()
{
    excludeList.clear();
    excludedKeys.clear();

    const auto file = hostFile (excludeListFileName);

    if (! file.existsAsFile())
        return;

    bool needsCleaning = false;

    for (const auto& line : readLines (file))
    {
        const auto trimmed = line.trim();

        if (trimmed.isEmpty() || trimmed.startsWithChar ('#'))
            continue;

        if (isValidExcludeEntry (trimmed))
        {
            excludeList.add (trimmed);
            excludedKeys.insert (trimmed.toUpperCase());
        }
        else
            needsCleaning = true;
    }

    if (needsCleaning)
    {
        juce::String text;

        for (const auto& entry : excludeList)
            text << entry << "\n";

        // Claiming a clean file that was not written would hide the problem from the user.
        if (writeExcludeFile (file, text))
            log ("Cleaned invalid entries from exclude list");
        else
            reportWriteFailure ("ERROR: Failed to write to exclude list file");
    }

    if (! excludeList.isEmpty())
        log ("Loaded " + juce::String (excludeList.size()) + " excluded plugins");
}

void PluginScanner::removeExcludedFromCache()
{
    const auto removed = cache.removeIf ([this] (const juce::PluginDescription& type)
                                         { return isPluginExcluded (type.fileOrIdentifier); });

    if (removed > 0)
    {
        savePluginCache();
        log ("Removed " + juce::String (removed) + " excluded plugins from cache");
    }
}

//==============================================================================
void PluginScanner::loadPluginCache()
{
    const auto file = hostFile (pluginCacheFileName);

    if (! file.existsAsFile())
        return;

    const auto text = readText (file);
    std::vector<juce::PluginDescription> descriptions;

    // The layout this program writes is read directly; anything else goes through JUCE's parser.
    if (PluginCacheXml::readAsWritten (text, descriptions))
    {
        cache.replaceWith (std::move (descriptions));
    }
    else
    {
        if (! PluginCacheXml::isSafeToParse (text))
            return;

        const auto xml = juce::XmlDocument (text).getDocumentElement();

        if (xml == nullptr)
            return;

        cache.loadFromXml (*xml);
    }

    log ("Loaded plugin cache: " + juce::String (cache.size()) + " plugins");
}

void PluginScanner::savePluginCache()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    cacheNeedsSave = false;

    const auto text = cache.toXml();
    const auto file = hostFile (pluginCacheFileName);
    file.getParentDirectory().createDirectory();

    // As XmlElement::writeTo does: the whole text into a file beside the cache, flushed to the
    // disk, then moved over the cache, which a failure leaves as it was.
    juce::TemporaryFile temporary (file);
    bool written = false;

    {
        juce::FileOutputStream out (temporary.getFile());
        written = out.openedOk() && out.write (text.data(), text.size());
        out.flush();
        written = written && out.getStatus().wasOk();
    }

    if (! written || ! temporary.overwriteTargetFileWithTemporary())
        reportWriteFailure ("ERROR: Failed to write plugin cache file");

    lastSaveEndMs = juce::Time::getMillisecondCounterHiRes();
    lastSaveMs = lastSaveEndMs - start;
    saveTotals.saves += 1;
    saveTotals.bytes += (juce::int64) text.size();
    saveTotals.ms += lastSaveMs;
}

void PluginScanner::saveCacheAndReleaseLog()
{
    const auto held = std::move (heldLogLines);
    heldLogLines.clear();

    // The save's own error comes first, as it happened before any of the held lines was shown.
    savePluginCache();

    for (const auto& line : held)
        log (line);
}

void PluginScanner::saveCacheIfDue()
{
    if (cacheNeedsSave && juce::Time::getMillisecondCounterHiRes() - lastSaveEndMs >= savePauseInSaves * lastSaveMs)
        saveCacheAndReleaseLog();
}

bool PluginScanner::takeNewDescriptions()
{
    const auto found = knownPlugins->getTypes();

    if (found.isEmpty())
        return false;

    knownPlugins->clear();
    bool added = false;

    // The list puts each description it is given first, so the last is the first found.
    for (int i = found.size(); --i >= 0;)
        added = cache.add (found.getReference (i)) || added;

    return added;
}
