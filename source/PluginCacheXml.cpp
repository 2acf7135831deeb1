#include "PluginCacheXml.h"

#include <cstring>
#include <strings.h>

namespace
{
// Counts open elements, the root included: a 256th is accepted and a 257th refused. Empty elements
// add no level.
constexpr int maxCacheNesting = 256;

//==============================================================================
// Writing, as juce::XmlElement::writeTo does with its default format: CR LF line ends, two spaces
// per level, attributes wrapped once a line has passed 60 characters, and every character but a
// small set of ASCII ones written as a reference.
constexpr const char* newLine = "\r\n";
constexpr size_t lineWrapLength = 60;

bool isWrittenAsItIs (juce::juce_wchar c)
{
    // The test for c > 0 matters because strchr also finds the string's terminator, so a zero
    // would otherwise pass as a plain character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c > 0 && c < 128 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", (int) c) != nullptr);
}

void appendEscaped (std::string& out, const juce::String& text)
{
    for (auto t = text.getCharPointer(); ! t.isEmpty();)
    {
        const auto c = t.getAndAdvance();

        if (isWrittenAsItIs (c))
        {
            out += (char) c;
            continue;
        }

        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '>': out += "&gt;"; break;
            case '<': out += "&lt;"; break;
            default:
                out += "&#";
                out += std::to_string ((int) c);
                out += ';';
                break;
        }
    }
}

using Attributes = std::initializer_list<std::pair<const char*, juce::String>>;

// One child of the root, on a line of its own, with its attributes; an attribute with no name is left out.
void appendChild (std::string& out, const char* tag, Attributes attributes)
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
    // The same set serves for the first character of a name and the later ones, so a name that
    // starts with a digit passes.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

bool isXmlSpace (char c)
{
    // The range covers codes 9 to 13. Zero is not in it, which stops skipXmlSpace at the end of
    // the text.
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
    // Searching from behind the opening keeps its characters from counting towards the end marker:
    // the two dashes that open a comment cannot also close it.
    const auto* end = std::strstr (p + openingLength, endMarker);
    p = end != nullptr ? end + std::strlen (endMarker) : p + std::strlen (p);
}

// Moves p past the reference that starts at its '&', or returns false for a malformed one.
bool skipReference (const char*& p)
{
    // Works on a copy, so p still stands at the '&' when the reference is refused.
    const auto* q = p + 1;

    if (*q == '#')
    {
        const bool hex = (q[1] == 'x' || q[1] == 'X');
        q += hex ? 2 : 1;
        int digits = 0;

        for (; hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *q) >= 0 : (*q >= '0' && *q <= '9'); ++q)
            ++digits;

        // Leading zeros count as digits: x41 passes, while x000000041 has nine and fails. Only the
        // form is checked here, not whether the number is a valid character.
        if (digits == 0 || digits > (hex ? 8 : 12) || *q != ';')
            return false;

        p = q + 1;
        return true;
    }

    // Named ones in any letter case, as JUCE's parser takes them.
    for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
    {
        // The names include their semicolon, so one without it is refused. The comparison stops at
        // the text's terminator and cannot run past it.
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

        // The end of the text counts as the end of the tag. p then stays on the terminator, where
        // the caller's loop ends.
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

        // At the end of the text this steps over the terminator, as does the read of the quote
        // below. Both cases return false, after which the caller must not read through p again,
        // and isSafeToParse gives up at once.
        if (*p++ != '=')
            return false;

        skipXmlSpace (p);
        const auto quote = *p++;

        if (quote != '"' && quote != '\'')
            return false;

        // Only the kind of quote that opened the value closes it; the other kind is ordinary
        // content.
        while (*p != quote && *p != 0)
        {
            if (*p != '&')
                ++p;
            else if (! skipReference (p))
                return false;
        }

        // When the text ended inside the value, p stays on the terminator and the next round
        // returns there.
        if (*p == quote)
            ++p;
    }
}

} // namespace

bool PluginCacheXml::isSafeToParse (const juce::String& text)
{
    const auto* p = text.toRawUTF8();
    int depth = 0;

    // Each branch either returns or moves p forward, so the loop ends. The depth tells what is
    // allowed: text, CDATA and end tags need an open element.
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
            // Skipped as a block, so that brackets and ampersands inside it are not taken for
            // markup.
            skipPast (p, 9, "]]>");
        }
        else if (depth > 0 && std::strncmp (p, "</", 2) == 0)
        {
            // The name in an end tag is not compared with the one that opened the element; only
            // the depth is tracked.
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

            // An empty element stops at the first condition and leaves the depth unchanged.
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
            // Left for what no branch accepts, such as a DTD, text before the root, or a
            // processing instruction inside an element.
            return false;
        }
    }

    // The text ended before the root element closed, or was empty. That is no ground for refusal
    // here.
    return true;
}

std::string PluginCacheXml::writeElement (const juce::PluginDescription& d)
{
    std::string out;

    // The attributes of juce::PluginDescription::createXml, in its order.
    appendChild (out, "PLUGIN", { { "name", d.name },
                                  { d.descriptiveName != d.name ? "descriptiveName" : nullptr, d.descriptiveName },
                                  { "format", d.pluginFormatName },
                                  { "category", d.category },
                                  { "manufacturer", d.manufacturerName },
                                  { "version", d.version },
                                  { "file", d.fileOrIdentifier },
                                  { "uniqueId", juce::String::toHexString (d.uniqueId) },
                                  { "isInstrument", juce::String ((int) d.isInstrument) },
                                  { "fileTime", juce::String::toHexString (d.lastFileModTime.toMilliseconds()) },
                                  { "infoUpdateTime", juce::String::toHexString (d.lastInfoUpdateTime.toMilliseconds()) },
                                  { "numInputs", juce::String (d.numInputChannels) },
                                  { "numOutputs", juce::String (d.numOutputChannels) },
                                  { "isShell", juce::String ((int) d.hasSharedContainer) },
                                  { "hasARAExtension", juce::String ((int) d.hasARAExtension) },
                                  { "uid", juce::String::toHexString (d.deprecatedUid) } });
    return out;
}

std::string PluginCacheXml::writeDocument (const std::vector<std::string>& elements)
{
    // The root's tag is left open, to be finished as an empty element or with the children behind
    // it.
    const std::string start = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + newLine + newLine + "<KNOWNPLUGINS";

    if (elements.empty())
        return start + "/>" + newLine;

    // The 32 spare characters cover what follows besides the elements: one bracket, two line
    // breaks of two and the 15 of the end tag make 20.
    size_t size = start.size() + 32;

    for (const auto& element : elements)
        size += element.size();

    std::string out;
    out.reserve (size);
    out += start;
    out += '>';

    // Nothing is put between the elements, since each one begins with its own line break.
    for (const auto& element : elements)
        out += element;

    out += newLine;
    out += "</KNOWNPLUGINS>";
    out += newLine;
    return out;
}
