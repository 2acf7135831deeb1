#pragma once

#include <juce_core/juce_core.h>

/**
    Whether two plugin paths name the same file as far as letter case goes: ignoring case on
    macOS, whose file systems (APFS, HFS+) are case-insensitive by default, and exactly everywhere
    else, Linux first, where "reverb.so" and "Reverb.so" are two plugins. Every comparison of
    exclude-list entries with each other or with the plugins listed goes through here.

    Threads: any.
*/
namespace PathCase
{
constexpr bool ignoresCase()
{
   #if JUCE_MAC
    return true;
   #else
    return false;
   #endif
}

/** The path as a key: two paths have equal keys exactly when they name the same file by this rule.
    equalsIgnoreCase compares upper-cased characters, so upper-cased keys match as it does.
*/
inline juce::String key (const juce::String& path)
{
    return ignoresCase() ? path.toUpperCase() : path;
}

inline bool same (const juce::String& a, const juce::String& b)
{
    return ignoresCase() ? a.equalsIgnoreCase (b) : a == b;
}
} // namespace PathCase
