#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/**
    The descriptions of the plugin cache, each kept beside its text in the file, so that reading
    the cache, looking up a file, adding a description and writing the whole text all cost time in
    proportion to the descriptions involved, however many the cache holds. juce::KnownPluginList
    compares every description it adds with all the others, which makes reading 20 000 of them take
    most of a minute.

    Order: stable. A loaded cache keeps the order of its file, and a description added later goes
    to the end. One that duplicates a description already held (the same file and ids, as
    juce::PluginDescription::isDuplicateOf says) replaces it where it stands, as the known-plugin
    list does.

    What the file holds beyond descriptions (BLACKLISTED entries a host wrote, elements and
    attributes of other versions) is kept and written back in its place: an element after the
    description it followed, an attribute a description leaves out with its plugin, across new
    descriptions of it, until the plugin leaves the cache. The scanner reads none of it.

    Threads: none of its own and no lock; use each object on one thread (the scanner's on the
    message thread).
*/
class PluginCache final
{
public:
    /** Replaces everything with the descriptions of a KNOWNPLUGINS element (the tag in any case),
        in its order, as juce::KnownPluginList::recreateFromXml reads them, and what it holds
        beyond them; another element leaves the cache empty.
    */
    void loadFromXml (const juce::XmlElement& xml);

    /** How a reading of a cache file went: true when its descriptions were taken. */
    struct FileReading
    {
        bool loaded = false;
        /** Why a file that is there gave no descriptions, in a few words for the person who
            reads it after "could not be read": "it is a folder", "permission denied", "it is
            empty", "it is not XML", "it is not a plugin list". Empty when loaded or missing.
        */
        juce::String problem;

        explicit operator bool() const noexcept { return loaded; }
    };

    /** Replaces everything with the descriptions of a cache file: the layout this program writes
        is read directly, anything else goes through JUCE's parser when that is safe. Not loaded,
        with the cache left as it was, for a missing or unreadable file, one that is not XML that
        can be parsed safely, or XML whose root is not a KNOWNPLUGINS element. The file is only
        read.
    */
    FileReading loadFromFile (const juce::File& file);

    /** Replaces everything with these descriptions, added in their order, and nothing else. */
    void replaceWith (std::vector<juce::PluginDescription> newDescriptions);

    /** Adds a description at the end, or replaces the one it duplicates. True when added. */
    bool add (juce::PluginDescription description);

    /** Puts what a new load of a file found in place of what the cache held for it: a description
        with the same ids replaces its old one where it stands, another is added at the end, and
        an old one that the load no longer gives goes. Returns how many more descriptions the file
        has than before, or 0.
    */
    int replaceFile (const juce::String& fileOrIdentifier, const std::vector<juce::PluginDescription>& found);

    /** Removes the descriptions for which `shouldRemove` is true; returns how many went. */
    int removeIf (const std::function<bool (const juce::PluginDescription&)>& shouldRemove);

    int size() const { return (int) descriptions.size(); }

    /** True when a description names this file or identifier, exactly as written. */
    bool containsFile (const juce::String& fileOrIdentifier) const;

    /** The first description of this file or identifier, or nullptr. */
    const juce::PluginDescription* findFirst (const juce::String& fileOrIdentifier) const;

    const std::vector<juce::PluginDescription>& getDescriptions() const { return descriptions; }

    /** The whole cache file: the bytes juce::XmlElement::writeTo writes for
        juce::KnownPluginList::createXml of the same descriptions in the same order, with what
        the file held beyond them in its places.
    */
    std::string toXml() const;

private:
    /** What makes two descriptions duplicates. */
    struct Key
    {
        juce::String file;
        int deprecatedUid = 0;
        int uniqueId = 0;

        bool operator== (const Key& other) const
        {
            return deprecatedUid == other.deprecatedUid && uniqueId == other.uniqueId && file == other.file;
        }
    };

    struct KeyHash
    {
        size_t operator() (const Key& key) const;
    };

    static Key keyOf (const juce::PluginDescription& description);

    /** Adds or replaces as add does. A replacement keeps what the old element held beyond a
        description when `asRead` is null; otherwise `asRead` is the new one's element in a file,
        kept when it holds more than a description.
    */
    bool put (juce::PluginDescription description, const juce::XmlElement* asRead);

    void clear();

    /** Rebuilds both look-ups from the descriptions. */
    void reindex();

    // Side by side: a description, its element in the file, and what the file held beyond it.
    struct Beyond
    {
        /** Its element as read, when that holds more than the description. */
        std::unique_ptr<juce::XmlElement> element;
        /** The text of the other elements that follow it in the file. */
        std::string following;
    };

    std::vector<juce::PluginDescription> descriptions;
    std::vector<std::string> elements;
    std::vector<Beyond> beyond;

    /** The text of other elements before the first description, and the root's attributes. */
    std::string leading, rootAttributes;

    std::unordered_map<Key, size_t, KeyHash> indexByKey;
    /** Each file's first description, and how many it has. */
    struct FileIndex
    {
        size_t first = 0;
        int count = 0;
    };

    std::unordered_map<juce::String, FileIndex> files;
};
