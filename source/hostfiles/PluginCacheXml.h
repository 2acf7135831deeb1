#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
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

/** Reads a cache in the layout that writeDocument writes (any line breaks and indents between the
    elements, BLACKLISTED entries skipped), giving the descriptions that
    juce::KnownPluginList::recreateFromXml would read from it, in the file's order, in a fraction
    of the time. Returns false, leaving `descriptions` alone, for any text that strays from that
    layout; such a text is left to JUCE's parser. Call it on any thread.
*/
bool readAsWritten (const juce::String& text, std::vector<juce::PluginDescription>& descriptions);

/** One description as juce::PluginDescription::createXml makes it and juce::XmlElement::writeTo
    writes it inside the cache's root element, with the line break before it, byte for byte in a
    fraction of the time. Call it on any thread.
*/
std::string writeElement (const juce::PluginDescription& description);

/** The cache's document around elements made by writeElement, in their order: what
    juce::KnownPluginList::createXml and juce::XmlElement::writeTo make of a list of those
    descriptions with an empty blacklist. Call it on any thread.
*/
std::string writeDocument (const std::vector<std::string>& elements);
} // namespace PluginCacheXml
