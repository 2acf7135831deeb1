#pragma once

#include <juce_core/juce_core.h>

/** A file's text, decoded as juce::File::loadFileAsString does (UTF-16 with its byte-order mark,
    else UTF-8 with or without one), but always into well-formed text, whatever the file holds.
    JUCE passes some malformed UTF-8 on unchanged, and anything after a zero byte unchecked, and
    its string functions then read past the end of a broken sequence. Here text ends at a zero
    byte, and bytes that are not UTF-8 are taken as Latin-1. A missing or unreadable file reads as
    empty. Call it on any thread.
*/
juce::String readTextFile (const juce::File& file);

/** Bytes as well-formed text, as readTextFile takes a file's after its byte-order mark: up to a
    zero byte, UTF-8 where they are, else Latin-1.
*/
juce::String textFromBytes (const void* bytes, size_t size);

/** The file's text split into lines at LF, CR LF or a lone CR; a break at the very end starts no
    empty line of its own.
*/
juce::StringArray readTextFileLines (const juce::File& file);
