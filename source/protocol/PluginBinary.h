#pragma once

#include <juce_core/juce_core.h>

/**
    What a plugin's binary file is, by its first bytes, where the system's loader's own words
    mislead: empty, text, not a shared library at all, cut short (a download or a copy that did
    not finish), or built for another machine, which the loader calls "No such file or directory".
    The helper tells a failed load's cause from it (LoadDiagnosis), and the scanner a crash of the
    loader itself reading a broken file (CrashCause).

    ELF only: elsewhere than on Linux a binary reads as of another kind.

    Threads: any; examine() reads the file's first bytes.
*/
struct PluginBinary
{
    enum class Kind
    {
        missing,
        unreadable,
        empty,
        text,
        notElf,
        cutShort,
        otherMachine,
        elf // a shared library of this machine, whole
    };

    Kind kind = Kind::missing;
    /** Its ELF class (1: 32-bit, 2: 64-bit), machine (e_machine) and byte order. */
    int elfClass = 0;
    int machine = 0;
    bool bigEndian = false;

    static PluginBinary examine (const juce::File& file);

    /** What is wrong with it, in a sentence without its subject: "is an empty file, not a plugin
        library", "is built for arm64; this machine runs x86-64"; empty when nothing is wrong with
        it, or it is missing or cannot be read.
    */
    juce::String describeProblem() const;

    /** The processor a binary of this ELF class and machine runs on, as a user names it:
        "x86-64", "arm64", "32-bit x86".
    */
    static juce::String describeMachine (int elfClass, int machine);

    /** This machine, in the same words. */
    static juce::String describeThisMachine();

    /** The file JUCE loads of a plugin: a VST3 bundle's binary for this machine, where JUCE looks
        for it on Linux (Contents/<machine>-linux/<name>.so, machine as uname names it), or the
        plugin's file itself.
    */
    static juce::File ofPlugin (const juce::File& plugin);
};
