#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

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

/** The document that juce::KnownPluginList::createXml builds from these descriptions and this
    blacklist, as juce::XmlElement::writeTo writes it in its default format, byte for byte, in a
    fraction of the time: a save of a large cache is otherwise mostly spent building and
    formatting elements. Call it on any thread.
*/
std::string write (const juce::Array<juce::PluginDescription>& types, const juce::StringArray& blacklist);
} // namespace PluginCacheXml
