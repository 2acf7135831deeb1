#include "AudioUnitTable.h"
#include "ComponentBundle.h"
#include "StandInAudioUnits.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
void addEntry (juce::XmlElement& dict, const char* key, const char* valueTag, const juce::String& value)
{
    dict.createNewChildElement ("key")->addTextElement (key);
    dict.createNewChildElement (valueTag)->addTextElement (value);
}
} // namespace

AudioUnitTable::AudioUnitTable (const juce::File& unitsFolder)
    : folder (unitsFolder)
{
    if (const auto* value = std::getenv (StandInAudioUnits::folderVariable))
        previousValue = value;

    EXPECT_TRUE (folder.createDirectory()) << folder.getFullPathName();
    EXPECT_EQ (setenv (StandInAudioUnits::folderVariable, folder.getFullPathName().toRawUTF8(), 1), 0);
}

AudioUnitTable::~AudioUnitTable()
{
    const auto* variable = StandInAudioUnits::folderVariable;
    EXPECT_EQ (previousValue ? setenv (variable, previousValue->c_str(), 1) : unsetenv (variable), 0);
}

bool AudioUnitTable::writeInfoPlist (const juce::File& bundle, const juce::String& executable, const Unit& unit)
{
    juce::XmlElement plist ("plist");
    plist.setAttribute ("version", "1.0");
    auto& top = *plist.createNewChildElement ("dict");

    if (executable.isNotEmpty())
        addEntry (top, "CFBundleExecutable", "string", executable);

    top.createNewChildElement ("key")->addTextElement ("AudioComponents");
    auto& component = *top.createNewChildElement ("array")->createNewChildElement ("dict");
    addEntry (component, "type", "string", unit.type);
    addEntry (component, "subtype", "string", unit.subtype);
    addEntry (component, "manufacturer", "string", unit.manufacturer);
    addEntry (component, "name", "string", unit.name);
    addEntry (component, "version", "integer", juce::String (unit.version));

    const auto file = bundle.getChildFile ("Contents/Info.plist");
    juce::XmlElement::TextFormat format;
    format.dtd = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    return file.getParentDirectory().createDirectory() && plist.writeTo (file, format);
}

juce::String AudioUnitTable::add (const Unit& unit)
{
    const auto bundle = folder.getChildFile (unit.bundleName + ".component");
    const auto executable = unit.executable.isNotEmpty() ? unit.executable : unit.bundleName;
    const auto built = juce::File (ZQ_TEST_PLUGINS_DIR).getChildFile ("audiounits/" + unit.fixture + ".so");
    const auto binary = bundle.getChildFile ("Contents/MacOS").getChildFile (executable);

    EXPECT_TRUE (writeInfoPlist (bundle, unit.executable, unit)) << bundle.getFullPathName();
    EXPECT_TRUE (binary.getParentDirectory().createDirectory() && built.copyFileTo (binary)) << built.getFullPathName();

    ComponentBundle::Unit declared;
    declared.codes = { unit.type, unit.subtype, unit.manufacturer };
    const auto identifier = declared.getIdentifier();
    units[identifier] = unit;
    return identifier;
}

void AudioUnitTable::setVersion (const juce::String& identifier, juce::int64 version)
{
    auto& unit = units.at (identifier);
    unit.version = version;
    EXPECT_TRUE (writeInfoPlist (bundleOf (identifier), unit.executable, unit));
}

void AudioUnitTable::remove (const juce::String& identifier)
{
    EXPECT_TRUE (bundleOf (identifier).deleteRecursively());
    units.erase (identifier);
}

juce::File AudioUnitTable::bundleOf (const juce::String& identifier) const
{
    return folder.getChildFile (units.at (identifier).bundleName + ".component");
}

juce::File AudioUnitTable::binaryOf (const juce::String& identifier) const
{
    const auto& unit = units.at (identifier);
    return bundleOf (identifier).getChildFile ("Contents/MacOS").getChildFile (unit.executable.isNotEmpty() ? unit.executable : unit.bundleName);
}

void AudioUnitTable::releaseHang (const juce::String& identifier) const
{
    const auto binary = binaryOf (identifier);
    EXPECT_TRUE (binary.getSiblingFile (binary.getFileName() + ".release").create());
}
