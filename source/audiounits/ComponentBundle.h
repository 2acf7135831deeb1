#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/**
    What a ".component" bundle's Contents/Info.plist (an XML property list) declares: the binary
    in Contents/MacOS (CFBundleExecutable) and the Audio Units in it (AudioComponents), with the
    identifiers, names and versions JUCE's Audio Unit format gives them. Read the same way on every
    system, so that the macOS code and the stand-in format of the test builds share it.

    A unit whose entry lacks a key, has a code that is not four printable ASCII characters, or a
    version that is not an integer is left out, as the system would not register it; the others
    in the same bundle stay.

    Threads: any; these only read.
*/
namespace ComponentBundle
{
/** What every Audio Unit's identifier begins with. */
inline constexpr const char* identifierPrefix = "AudioUnit:";

/** An Audio Unit's type, subtype and manufacturer codes, four characters each. */
struct Codes
{
    juce::String type, subtype, manufacturer;

    bool operator== (const Codes& other) const
    {
        return type == other.type && subtype == other.subtype && manufacturer == other.manufacturer;
    }
};

struct Unit
{
    Codes codes;
    /** The name without the maker, and the maker: JUCE splits "Maker: Name" at the first ':'. */
    juce::String name, maker;
    /** The version number as the bundle gives it: 0xMMmmbb. */
    juce::int64 versionNumber = 0;

    /** "AudioUnit:Effects/aufx,Dly1,Acme", as JUCE's format makes it. */
    juce::String getIdentifier() const;
    /** "1.2.3" (versionText). */
    juce::String getVersion() const;
    /** The description's category ("Effect", "Synth"...), empty for a type JUCE does not name. */
    juce::String getCategory() const;
    /** JUCE's unique id for the unit: its three codes, each as a 32-bit number, xor'ed. */
    int getUniqueId() const;
};

struct Contents
{
    /** CFBundleExecutable; empty when the plist names none. */
    juce::String executable;
    std::vector<Unit> units;
};

/** The bundle's plist read; nothing when it is missing or not a property list. */
std::optional<Contents> read (const juce::File& bundle);

struct Declared
{
    juce::File bundle;
    Unit unit;
};

/** The units that the ".component" bundles directly in the folder declare, the bundles in the
    order of their names, each bundle's units in its plist's order.
*/
std::vector<Declared> findInFolder (const juce::File& folder);

/** The bundle's binary: Contents/MacOS/<CFBundleExecutable>, or the bundle's own name when its
    plist names none, which is where a bundle without one keeps it.
*/
juce::File findBinary (const juce::File& bundle);

/** The codes an identifier names, read as JUCE reads them (the category is not looked at); nothing
    when it is not an Audio Unit's identifier.
*/
std::optional<Codes> codesOf (const juce::String& identifier);

/** A code as the system keeps it: a 32-bit number, the first character highest. */
juce::uint32 toNumber (const juce::String& code);

/** A version number written as JUCE writes it: "major.minor.bugfix". */
juce::String versionText (juce::int64 number);

/** Whether the type is one JUCE's format lists: an instrument, effect, generator, panner, mixer or
    MIDI effect.
*/
bool isListedType (const juce::String& type);
} // namespace ComponentBundle
