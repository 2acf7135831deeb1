#include "ComponentBundle.h"

#include <algorithm>

namespace
{
struct TypeNames
{
    const char* type;
    const char* folder;   // the identifier's, after "AudioUnit:"
    const char* category; // the description's
};

// JUCE's own names for the types it lists; aufx and aumf are both effects.
constexpr TypeNames typeNames[] = { { "aumu", "Synths/", "Synth" },          { "aufx", "Effects/", "Effect" },
                                    { "aumf", "Effects/", "Effect" },        { "augn", "Generators/", "Generator" },
                                    { "aupn", "Panners/", "Panner" },        { "aumx", "Mixers/", "Mixer" },
                                    { "aumi", "MidiEffects/", "MidiEffects" } };

const TypeNames* namesOf (const juce::String& type)
{
    for (const auto& names : typeNames)
        if (type == names.type)
            return &names;

    return nullptr;
}

bool isCode (const juce::String& text)
{
    if (text.length() != 4)
        return false;

    for (const auto c : text)
        if (c < 0x20 || c > 0x7e)
            return false;

    return true;
}

// A dict's value for a key: the element after the <key> that names it.
const juce::XmlElement* valueOf (const juce::XmlElement& dict, const char* key)
{
    for (auto* child = dict.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (child->hasTagName ("key") && child->getAllSubText() == key)
            return child->getNextElement();

    return nullptr;
}

std::optional<juce::String> stringOf (const juce::XmlElement& dict, const char* key)
{
    const auto* value = valueOf (dict, key);

    if (value == nullptr || ! value->hasTagName ("string"))
        return {};

    return value->getAllSubText();
}

std::optional<juce::int64> versionOf (const juce::XmlElement& dict)
{
    const auto* value = valueOf (dict, "version");

    if (value == nullptr || ! value->hasTagName ("integer"))
        return {};

    const auto text = value->getAllSubText().trim();

    if (text.isEmpty() || text.length() > 10 || ! text.containsOnly ("0123456789"))
        return {};

    const auto number = text.getLargeIntValue();

    if (number > 0xffffffffLL)
        return {};

    return number;
}

std::optional<ComponentBundle::Unit> unitOf (const juce::XmlElement& dict)
{
    const auto type = stringOf (dict, "type"), subtype = stringOf (dict, "subtype"),
               manufacturer = stringOf (dict, "manufacturer"), name = stringOf (dict, "name");
    const auto version = versionOf (dict);

    if (! type || ! subtype || ! manufacturer || ! name || ! version || ! isCode (*type) || ! isCode (*subtype)
        || ! isCode (*manufacturer))
        return {};

    ComponentBundle::Unit unit;
    unit.codes = { *type, *subtype, *manufacturer };
    unit.name = *name;
    unit.versionNumber = *version;

    // As JUCE's format names a unit from the name the system registered for it.
    if (unit.name.containsChar (':'))
    {
        unit.maker = unit.name.upToFirstOccurrenceOf (":", false, false).trim();
        unit.name = unit.name.fromFirstOccurrenceOf (":", false, false).trim();
    }

    if (unit.name.isEmpty())
        unit.name = "<Unknown>";

    if (unit.maker.isEmpty())
        unit.maker = unit.codes.manufacturer;

    return unit;
}

// As JUCE reads a code from an identifier: trimmed when that leaves four characters, padded with
// spaces, the first four taken.
juce::String codeOf (juce::String token)
{
    if (token.trim().length() >= 4)
        token = token.trim();

    return (token + "    ").substring (0, 4);
}
} // namespace

juce::String ComponentBundle::Unit::getIdentifier() const
{
    const auto* names = namesOf (codes.type);
    return identifierPrefix + juce::String (names != nullptr ? names->folder : "") + codes.type + "," + codes.subtype + ","
           + codes.manufacturer;
}

juce::String ComponentBundle::Unit::getVersion() const
{
    return versionText (versionNumber);
}

juce::String ComponentBundle::Unit::getCategory() const
{
    const auto* names = namesOf (codes.type);
    return names != nullptr ? names->category : "";
}

int ComponentBundle::Unit::getUniqueId() const
{
    return (int) (toNumber (codes.type) ^ toNumber (codes.subtype) ^ toNumber (codes.manufacturer));
}

std::optional<ComponentBundle::Contents> ComponentBundle::read (const juce::File& bundle)
{
    const auto xml = juce::XmlDocument::parse (bundle.getChildFile ("Contents/Info.plist"));

    if (xml == nullptr || ! xml->hasTagName ("plist"))
        return {};

    const auto* top = xml->getFirstChildElement();

    if (top == nullptr || ! top->hasTagName ("dict"))
        return {};

    Contents contents;
    contents.executable = stringOf (*top, "CFBundleExecutable").value_or (juce::String());

    if (const auto* components = valueOf (*top, "AudioComponents"); components != nullptr && components->hasTagName ("array"))
        for (auto* entry : components->getChildWithTagNameIterator ("dict"))
            if (auto unit = unitOf (*entry))
                contents.units.push_back (std::move (*unit));

    return contents;
}

std::vector<ComponentBundle::Declared> ComponentBundle::findInFolder (const juce::File& folder)
{
    std::vector<Declared> declared;
    auto bundles = folder.findChildFiles (juce::File::findDirectories, false, "*.component", juce::File::FollowSymlinks::no);
    std::sort (bundles.begin(), bundles.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compare (b.getFileName()) < 0; });

    for (const auto& bundle : bundles)
        if (const auto contents = read (bundle))
            for (const auto& unit : contents->units)
                declared.push_back ({ bundle, unit });

    return declared;
}

juce::File ComponentBundle::findBinary (const juce::File& bundle)
{
    const auto contents = read (bundle);
    const auto executable = contents && contents->executable.isNotEmpty() ? contents->executable
                                                                          : bundle.getFileNameWithoutExtension();
    return bundle.getChildFile ("Contents/MacOS").getChildFile (executable);
}

std::optional<ComponentBundle::Codes> ComponentBundle::codesOf (const juce::String& identifier)
{
    if (! identifier.startsWithIgnoreCase (identifierPrefix))
        return {};

    const auto codes = identifier.substring (juce::jmax (identifier.lastIndexOfChar (':'), identifier.lastIndexOfChar ('/')) + 1);
    juce::StringArray tokens;
    tokens.addTokens (codes, ",", juce::StringRef());
    tokens.removeEmptyStrings();

    if (tokens.size() != 3)
        return {};

    return Codes { codeOf (tokens[0]), codeOf (tokens[1]), codeOf (tokens[2]) };
}

juce::uint32 ComponentBundle::toNumber (const juce::String& code)
{
    juce::uint32 number = 0;

    for (int i = 0; i < 4; ++i)
        number = (number << 8) | (juce::uint32) (code[i] & 0xff);

    return number;
}

juce::String ComponentBundle::versionText (juce::int64 number)
{
    const auto bits = (juce::uint32) number;
    return juce::String ((int) (bits >> 16)) + "." + juce::String ((int) ((bits >> 8) & 0xff)) + "." + juce::String ((int) (bits & 0xff));
}

bool ComponentBundle::isListedType (const juce::String& type)
{
    return namesOf (type) != nullptr;
}
