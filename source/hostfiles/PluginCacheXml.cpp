#include "PluginCacheXml.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace
{
constexpr int maxCacheNesting = 256;

//==============================================================================
// Writing, as juce::XmlElement::writeTo does with its default format: CR LF line ends, two spaces
// per level, attributes wrapped once a line has passed 60 characters, and every character but a
// small set of ASCII ones written as a reference.
constexpr const char* newLine = "\r\n";
constexpr size_t lineWrapLength = 60;

bool isWrittenAsItIs (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c > 0 && c < 128 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", (int) c) != nullptr);
}

// What each ASCII character is written as: itself when empty.
const std::array<std::string, 128> asciiReferences = []
{
    std::array<std::string, 128> references;

    for (juce::juce_wchar c = 0; c < 128; ++c)
    {
        if (isWrittenAsItIs (c))
            continue;

        switch (c)
        {
            case '&': references[(size_t) c] = "&amp;"; break;
            case '"': references[(size_t) c] = "&quot;"; break;
            case '>': references[(size_t) c] = "&gt;"; break;
            case '<': references[(size_t) c] = "&lt;"; break;
            default: references[(size_t) c] = "&#" + std::to_string ((int) c) + ";"; break;
        }
    }

    return references;
}();

void appendEscaped (std::string& out, const char* utf8)
{
    for (auto t = juce::CharPointer_UTF8 (utf8); ! t.isEmpty();)
    {
        const auto byte = (unsigned char) *t.getAddress();

        if (byte < 128)
        {
            const auto& reference = asciiReferences[byte];

            if (reference.empty())
                out += (char) byte;
            else
                out += reference;

            ++t;
            continue;
        }

        out += "&#";
        out += std::to_string ((int) t.getAndAdvance());
        out += ';';
    }
}

struct Attribute
{
    const char* name;
    const char* utf8Value;
};

// One child of the root, on a line of its own, with its attributes; an attribute with no name is left out.
void appendChild (std::string& out, const char* tag, std::initializer_list<Attribute> attributes)
{
    out += newLine;
    out += "  <";
    out += tag;

    const std::string attributeIndent (2 + std::strlen (tag) + 1, ' ');
    size_t lineLength = 0;

    for (const auto& [name, value] : attributes)
    {
        if (name == nullptr)
            continue;

        if (lineLength > lineWrapLength)
        {
            out += newLine;
            out += attributeIndent;
            lineLength = 0;
        }

        const auto start = out.size();
        out += ' ';
        out += name;
        out += "=\"";
        appendEscaped (out, value);
        out += '"';
        lineLength += out.size() - start;
    }

    out += "/>";
}

bool isXmlNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

bool isXmlSpace (char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void skipXmlSpace (const char*& p)
{
    while (isXmlSpace (*p))
        ++p;
}

// Moves p past the end marker that follows the opening of `openingLength` characters at p, or to
// the end of the text when there is none, as JUCE's parser searches for it.
void skipPast (const char*& p, int openingLength, const char* endMarker)
{
    const auto* end = std::strstr (p + openingLength, endMarker);
    p = end != nullptr ? end + std::strlen (endMarker) : p + std::strlen (p);
}

// Moves p past the reference that starts at its '&', or returns false for a malformed one.
bool skipReference (const char*& p)
{
    const auto* q = p + 1;

    if (*q == '#')
    {
        const bool hex = (q[1] == 'x' || q[1] == 'X');
        q += hex ? 2 : 1;
        int digits = 0;

        for (; hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *q) >= 0 : (*q >= '0' && *q <= '9'); ++q)
            ++digits;

        if (digits == 0 || digits > (hex ? 8 : 12) || *q != ';')
            return false;

        p = q + 1;
        return true;
    }

    // Named ones in any letter case, as JUCE's parser takes them.
    for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
    {
        const auto length = std::strlen (name);

        if (strncasecmp (q, name, length) == 0)
        {
            p = q + length;
            return true;
        }
    }

    return false;
}

// Moves p past a start tag whose name begins at p; false when the tag is malformed.
bool skipStartTagAfterOpening (const char*& p, bool& isEmptyElement)
{
    while (isXmlNameChar (*p))
        ++p;

    for (;;)
    {
        skipXmlSpace (p);

        if (*p == 0 || *p == '>' || (*p == '/' && p[1] == '>'))
        {
            isEmptyElement = (*p == '/');
            p += isEmptyElement ? 2 : (*p == '>' ? 1 : 0);
            return true;
        }

        if (! isXmlNameChar (*p))
            return false;

        while (isXmlNameChar (*p))
            ++p;

        skipXmlSpace (p);

        if (*p++ != '=')
            return false;

        skipXmlSpace (p);
        const auto quote = *p++;

        if (quote != '"' && quote != '\'')
            return false;

        while (*p != quote && *p != 0)
        {
            if (*p != '&')
                ++p;
            else if (! skipReference (p))
                return false;
        }

        if (*p == quote)
            ++p;
    }
}

} // namespace

//==============================================================================
// Reading the layout this program writes, without building an XML tree.
namespace
{
template <size_t size>
bool skipLiteral (const char*& p, const char (&literal)[size])
{
    if (std::strncmp (p, literal, size - 1) != 0)
        return false;

    p += size - 1;
    return true;
}

// Only the line breaks and indents the writer puts between elements.
void skipLayoutSpace (const char*& p)
{
    while (*p == ' ' || *p == '\r' || *p == '\n')
        ++p;
}

// A byte the writer writes as it is: ASCII only, as it writes every other character as a
// reference. Compared as unsigned, as `char` is on arm64 and ppc64el Linux.
bool isPlainByte (char c)
{
    const auto byte = (unsigned char) c;
    return byte > 0 && byte < asciiReferences.size() && asciiReferences[byte].empty();
}

// An attribute's value up to its closing quote, with exactly the references the writer writes;
// false for anything else, which JUCE's parser is left to read.
bool readValue (const char*& p, juce::String& value)
{
    const auto* start = p;

    while (isPlainByte (*p))
        ++p;

    if (*p == '"')
    {
        value = juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (p));
        ++p;
        return true;
    }

    std::string decoded (start, (size_t) (p - start));

    for (;;)
    {
        const auto c = *p;

        if (c == '"')
            break;

        if (isPlainByte (c))
        {
            decoded += c;
            ++p;
        }
        else if (skipLiteral (p, "&amp;"))
            decoded += '&';
        else if (skipLiteral (p, "&quot;"))
            decoded += '"';
        else if (skipLiteral (p, "&gt;"))
            decoded += '>';
        else if (skipLiteral (p, "&lt;"))
            decoded += '<';
        else if (skipLiteral (p, "&#"))
        {
            juce::uint32 code = 0;
            int digits = 0;

            for (; *p >= '0' && *p <= '9' && digits < 8; ++p, ++digits)
                code = code * 10 + (juce::uint32) (*p - '0');

            if (digits == 0 || *p++ != ';' || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;

            char utf8[4];
            juce::CharPointer_UTF8 (utf8).write ((juce::juce_wchar) code);
            decoded.append (utf8, juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) code));
        }
        else
        {
            return false;
        }
    }

    ++p;
    value = juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
    return true;
}

// juce::XmlElement::getBoolAttribute of a value.
bool isTrue (const juce::String& value)
{
    const auto first = *value.getCharPointer().findEndOfWhitespace();
    return first == '1' || first == 't' || first == 'y' || first == 'T' || first == 'Y';
}

// The attributes juce::PluginDescription::loadFromXml reads, in the order of this table.
constexpr std::string_view pluginAttributes[] = { "name", "descriptiveName", "format", "category", "manufacturer", "version",
                                               "file", "uniqueId", "isInstrument", "fileTime", "infoUpdateTime",
                                               "numInputs", "numOutputs", "isShell", "hasARAExtension", "uid" };

bool isPluginAttribute (std::string_view name)
{
    return std::find (std::begin (pluginAttributes), std::end (pluginAttributes), name) != std::end (pluginAttributes);
}

// A PLUGIN element after its '<', read as juce::PluginDescription::loadFromXml reads it; false for
// another element and for an attribute that the description leaves out.
bool readElement (const char*& p, std::vector<juce::PluginDescription>& descriptions)
{
    if (! skipLiteral (p, "PLUGIN"))
        return false;

    constexpr auto count = std::size (pluginAttributes);
    std::array<juce::String, count> values;
    std::array<bool, count> given {};

    for (;;)
    {
        const auto* start = p;
        skipLayoutSpace (p);

        if (skipLiteral (p, "/>"))
            break;

        if (p == start)
            return false;

        const auto* name = p;

        while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))
            ++p;

        const std::string_view attributeName (name, (size_t) (p - name));
        juce::String value;

        if (attributeName.empty() || ! skipLiteral (p, "=\"") || ! readValue (p, value))
            return false;

        const auto known = std::find (std::begin (pluginAttributes), std::end (pluginAttributes), attributeName);

        if (known == std::end (pluginAttributes))
            return false;

        // The first of a name counts, as juce::XmlElement::getStringAttribute finds it.
        if (const auto i = (size_t) (known - std::begin (pluginAttributes)); ! given[i])
        {
            values[i] = std::move (value);
            given[i] = true;
        }
    }

    const auto flag = [&] (size_t i) { return given[i] && isTrue (values[i]); };

    juce::PluginDescription d;
    d.name = values[0];
    d.descriptiveName = given[1] ? values[1] : d.name;
    d.pluginFormatName = values[2];
    d.category = values[3];
    d.manufacturerName = values[4];
    d.version = values[5];
    d.fileOrIdentifier = values[6];
    d.uniqueId = given[7] ? values[7].getHexValue32() : 0;
    d.isInstrument = flag (8);
    d.lastFileModTime = juce::Time (values[9].getHexValue64());
    d.lastInfoUpdateTime = juce::Time (values[10].getHexValue64());
    d.numInputChannels = values[11].getIntValue();
    d.numOutputChannels = values[12].getIntValue();
    d.hasSharedContainer = flag (13);
    d.hasARAExtension = flag (14);
    d.deprecatedUid = values[15].getHexValue32();
    descriptions.push_back (std::move (d));
    return true;
}
} // namespace

bool PluginCacheXml::readAsWritten (const juce::String& text, std::vector<juce::PluginDescription>& descriptions)
{
    std::vector<juce::PluginDescription> read;
    const auto* p = text.toRawUTF8();

    if (! skipLiteral (p, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"))
        return false;

    skipLayoutSpace (p);

    if (! skipLiteral (p, "<KNOWNPLUGINS"))
        return false;

    if (! skipLiteral (p, "/>"))
    {
        if (! skipLiteral (p, ">"))
            return false;

        for (;;)
        {
            skipLayoutSpace (p);

            if (skipLiteral (p, "</KNOWNPLUGINS>"))
                break;

            if (! skipLiteral (p, "<") || ! readElement (p, read))
                return false;
        }
    }

    skipLayoutSpace (p);

    if (*p != 0)
        return false;

    descriptions = std::move (read);
    return true;
}

bool PluginCacheXml::isSafeToParse (const juce::String& text)
{
    const auto* p = text.toRawUTF8();
    int depth = 0;

    while (*p != 0)
    {
        if (depth == 0 && isXmlSpace (*p))
        {
            skipXmlSpace (p);
        }
        else if (std::strncmp (p, "<!--", 4) == 0)
        {
            skipPast (p, 4, "-->");
        }
        else if (depth == 0 && std::strncmp (p, "<?", 2) == 0)
        {
            skipPast (p, 2, "?>");
        }
        else if (depth > 0 && std::strncmp (p, "<![CDATA[", 9) == 0)
        {
            skipPast (p, 9, "]]>");
        }
        else if (depth > 0 && std::strncmp (p, "</", 2) == 0)
        {
            skipPast (p, 0, ">");

            if (--depth == 0)
                return true;
        }
        else if (*p == '<' && isXmlNameChar (p[1]))
        {
            bool isEmptyElement = false;
            ++p;

            if (! skipStartTagAfterOpening (p, isEmptyElement))
                return false;

            if (isEmptyElement && depth == 0)
                return true;

            if (! isEmptyElement && ++depth > maxCacheNesting)
                return false;
        }
        else if (depth > 0 && *p != '<')
        {
            // Text inside an element.
            if (*p != '&')
                ++p;
            else if (! skipReference (p))
                return false;
        }
        else
        {
            return false;
        }
    }

    return true;
}

std::string PluginCacheXml::writeElement (const juce::PluginDescription& d)
{
    std::string out;
    out.reserve (512);

    const auto uniqueId = juce::String::toHexString (d.uniqueId), uid = juce::String::toHexString (d.deprecatedUid);
    const auto fileTime = juce::String::toHexString (d.lastFileModTime.toMilliseconds());
    const auto infoTime = juce::String::toHexString (d.lastInfoUpdateTime.toMilliseconds());
    const auto inputs = juce::String (d.numInputChannels), outputs = juce::String (d.numOutputChannels);
    const auto flag = [] (bool value) { return value ? "1" : "0"; };

    // The attributes of juce::PluginDescription::createXml, in its order.
    appendChild (out, "PLUGIN", { { "name", d.name.toRawUTF8() },
                                  { d.descriptiveName != d.name ? "descriptiveName" : nullptr, d.descriptiveName.toRawUTF8() },
                                  { "format", d.pluginFormatName.toRawUTF8() },
                                  { "category", d.category.toRawUTF8() },
                                  { "manufacturer", d.manufacturerName.toRawUTF8() },
                                  { "version", d.version.toRawUTF8() },
                                  { "file", d.fileOrIdentifier.toRawUTF8() },
                                  { "uniqueId", uniqueId.toRawUTF8() },
                                  { "isInstrument", flag (d.isInstrument) },
                                  { "fileTime", fileTime.toRawUTF8() },
                                  { "infoUpdateTime", infoTime.toRawUTF8() },
                                  { "numInputs", inputs.toRawUTF8() },
                                  { "numOutputs", outputs.toRawUTF8() },
                                  { "isShell", flag (d.hasSharedContainer) },
                                  { "hasARAExtension", flag (d.hasARAExtension) },
                                  { "uid", uid.toRawUTF8() } });
    return out;
}

bool PluginCacheXml::holdsMoreThanADescription (const juce::XmlElement& plugin)
{
    if (plugin.getNumChildElements() > 0)
        return true;

    for (int i = 0; i < plugin.getNumAttributes(); ++i)
        if (! isPluginAttribute (plugin.getAttributeName (i).toRawUTF8()))
            return true;

    return false;
}

std::unique_ptr<juce::XmlElement> PluginCacheXml::withWhatTheOldElementHeldMore (const juce::PluginDescription& description,
                                                                                const juce::XmlElement& old)
{
    auto element = description.createXml();

    for (int i = 0; i < old.getNumAttributes(); ++i)
        if (const auto& name = old.getAttributeName (i); ! isPluginAttribute (name.toRawUTF8()))
            element->setAttribute (name, old.getAttributeValue (i));

    for (auto* child : old.getChildIterator())
        element->addChildElement (std::make_unique<juce::XmlElement> (*child).release());

    return element;
}

namespace
{
constexpr std::string_view rootTag = "KNOWNPLUGINS";

// What juce::XmlElement::writeTo writes for a root holding only this child, or nothing.
std::string writtenInARoot (const juce::XmlElement* child, const juce::XmlElement& attributesOf)
{
    juce::XmlElement root (juce::String (rootTag.data()));

    for (int i = 0; i < attributesOf.getNumAttributes(); ++i)
        root.setAttribute (attributesOf.getAttributeName (i), attributesOf.getAttributeValue (i));

    if (child != nullptr)
        root.addChildElement (std::make_unique<juce::XmlElement> (*child).release());

    return root.toString (juce::XmlElement::TextFormat().withoutHeader()).toStdString();
}
} // namespace

std::string PluginCacheXml::writeChild (const juce::XmlElement& child)
{
    // Text between the root's children keeps no spaces at its ends: they are the layout's, and
    // would grow at every rewrite.
    const std::unique_ptr<juce::XmlElement> trimmedText (child.isTextElement() ? juce::XmlElement::createTextElement (child.getText().trim())
                                                                                : nullptr);
    const auto text = writtenInARoot (trimmedText != nullptr ? trimmedText.get() : &child, juce::XmlElement (juce::String (rootTag.data())));
    const std::string start = "<" + std::string (rootTag) + ">";
    const std::string end = std::string (child.isTextElement() ? "" : newLine) + "</" + std::string (rootTag) + ">" + newLine;
    return text.substr (start.size(), text.size() - start.size() - end.size());
}

std::string PluginCacheXml::writeRootAttributes (const juce::XmlElement& root)
{
    const auto text = writtenInARoot (nullptr, root);
    const auto start = 1 + rootTag.size(), end = std::strlen ("/>") + std::strlen (newLine);
    return text.substr (start, text.size() - start - end);
}

std::string PluginCacheXml::writeDocument (const std::vector<std::string_view>& children, std::string_view rootAttributes)
{
    std::string start = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + newLine + newLine + "<" + std::string (rootTag);
    start += rootAttributes;
    size_t size = start.size() + 32;

    for (const auto& child : children)
        size += child.size();

    if (size == start.size() + 32)
        return start + "/>" + newLine;

    std::string out;
    out.reserve (size);
    out += start;
    out += '>';

    for (const auto& child : children)
        out += child;

    out += newLine;
    out += "</";
    out += rootTag;
    out += '>';
    out += newLine;
    return out;
}
