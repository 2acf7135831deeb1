#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

/** The plugin cache's XML text, on its way between the known-plugin list and the file. */
namespace PluginCacheXml
{
/** True when JUCE's XML parser can be given the text. That parser recurses once per nesting
    level, never returns from a processing instruction followed by text inside an element, and
    steps past the end of its text or a closing quote on a malformed character reference. So the
    text is checked up to the end of its root element, and whatever lies outside the plain XML
    that JUCE writes counts as malformed: a DTD, a processing instruction other than the
    declaration, an unknown or broken reference, a name that is not ASCII, or nesting deeper than
    256 levels. Call it on any thread.
*/
bool isSafeToParse (const juce::String& text);

/** Reads a cache in the layout that writeDocument writes for descriptions alone (any line breaks
    and indents between the elements), giving the descriptions that
    juce::KnownPluginList::recreateFromXml would read from it, in the file's order, in a fraction
    of the time. Returns false, leaving `descriptions` alone, for any text that strays from that
    layout or holds what a description leaves out (another element, such as a BLACKLISTED entry,
    an attribute this version does not read, attributes on the root); such a text is left to
    JUCE's parser, whose tree keeps it. Call it on any thread.
*/
bool readAsWritten (const juce::String& text, std::vector<juce::PluginDescription>& descriptions);

/** One description as juce::PluginDescription::createXml makes it and juce::XmlElement::writeTo
    writes it inside the cache's root element, with the line break before it, byte for byte in a
    fraction of the time. Call it on any thread.
*/
std::string writeElement (const juce::PluginDescription& description);

/** True when a PLUGIN element holds what juce::PluginDescription leaves out: an attribute it does
    not read, or a child. Call it on any thread.
*/
bool holdsMoreThanADescription (const juce::XmlElement& plugin);

/** The element of a new description of a plugin, with what its old element held beyond a
    description: the attributes it does not read, after its own, and the old children. Call it on
    any thread.
*/
std::unique_ptr<juce::XmlElement> withWhatTheOldElementHeldMore (const juce::PluginDescription& description,
                                                                const juce::XmlElement& old);

/** Any child of the cache's root as juce::XmlElement::writeTo writes it inside the root, with the
    line break before it (none for text). Call it on any thread.
*/
std::string writeChild (const juce::XmlElement& child);

/** The attributes of a root element as juce::XmlElement::writeTo writes them after its tag name,
    each with the space before it. Call it on any thread.
*/
std::string writeRootAttributes (const juce::XmlElement& root);

/** The cache's document around its children's texts (from writeElement or writeChild), in their
    order, with the root's attributes from writeRootAttributes: what juce::XmlElement::writeTo
    makes of such a root. For descriptions alone, that is what juce::KnownPluginList::createXml
    makes with an empty blacklist. Call it on any thread.
*/
std::string writeDocument (const std::vector<std::string_view>& children, std::string_view rootAttributes = {});
} // namespace PluginCacheXml
