#pragma once

#include <juce_core/juce_core.h>

/**
    Why a plugin did not load, in words its user can act on. The helper, which sees a load first
    hand, finds the cause of a load that yields nothing (LoadDiagnosis); the scanner finds that of
    a crash (CrashCause) and of a time-out (StuckThread), and keeps what the plugin printed while
    it loaded (HelperOutput). The exclude list keeps the cause with the plugin's exclusion, by a
    key of its own that a change of the words leaves alone.

    Threads: a plain value.
*/
struct LoadFailure
{
    enum class Cause
    {
        none,              // nothing is known beyond the failure itself
        missingLibrary,    // a library it needs is not installed
        systemTooOld,      // it needs a newer C or C++ library than this system has
        missingSymbol,     // a function or variable, or a version of one, that no library provides
        wrongArchitecture, // built for another kind of processor, or another word size
        notALibrary,       // not a shared library at all: text, empty, cut short
        noBinary,          // a bundle with no binary for this machine
        notAPlugin,        // a library without the format's entry point
        noPlugin,          // its entry point gave no plugin that could be described
        threw,             // an exception left its entry point
        loaderError,       // the system's loader refused it for another reason
        crashed,
        exited,            // it ended its helper by calling exit()
        timedOut
    };

    Cause cause = Cause::none;
    /** What went wrong, in a sentence without its subject: "needs libfoo.so.1, which is not installed". */
    juce::String summary;
    /** What the system said: the loader's own message, the state of a thread, several lines. */
    juce::String details;
    /** What the plugin wrote on its standard output and error while it loaded, bounded (HelperOutput). */
    juce::String output;

    bool isKnown() const { return cause != Cause::none; }

    /** The cause as the exclude list names it; fixed for ever, whatever the words shown. */
    static juce::String keyOf (Cause cause);

    /** The cause a key names; `none` for a key that names none. */
    static Cause causeOfKey (const juce::String& key);

    /** A cause that lies outside the plugin, in the libraries of the system or beside it, and may
        be gone once those change: a library that was missing, too old a C or C++ library.
    */
    static bool mayBeMendedOutsideThePlugin (Cause cause);
};
