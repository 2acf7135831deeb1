#pragma once

#include <juce_core/juce_core.h>

/**
    Whom a crash of a helper is held against: a pure function of what happened, so that the rule
    can be read, and tested, in one place.

    - The helper named the plugin whose code crashed, and it is not the one that was loading: a
      thread that earlier plugin left running crashed. It is excluded; the plugin that was loading
      did nothing wrong and is loaded again, first.
    - The helper could not tell whose code crashed: the plugin that was loading is loaded once
      more, first and alone in a fresh helper, and only a second such crash excludes it.
    - Otherwise the plugin that was loading is excluded, for crashing while it loaded (when none
      was loading, nothing is excluded, but the crash still counts as a failure).

    A plugin that runs over its time limit is always its own fault, and is excluded without a
    verdict (see LoadTimeLimit for the one plugin exempt from the limit).

    Threads: any.
*/
namespace Blame
{
struct Verdict
{
    enum class Kind
    {
        earlierPlugin,     // `excluded` crashed after its load returned; `loadedAgain` was loading
        notKnownWhose,     // `loadedAgain` is loaded once more, alone
        pluginThatLoaded   // `excluded` crashed while it loaded (empty: no plugin was loading)
    };

    Kind kind = Kind::pluginThatLoaded;
    juce::String excluded;
    juce::String loadedAgain;

    bool operator== (const Verdict& other) const
    {
        return kind == other.kind && excluded == other.excluded && loadedAgain == other.loadedAgain;
    }
};

/** `loading` is the plugin whose load the crash cut short (empty for none), `culprit` the plugin
    the helper named (empty when it could not tell), `crashedBefore` whether `loading` crashed a
    helper earlier in this scan without the helper telling whose code crashed.
*/
Verdict ofCrash (const juce::String& loading, const juce::String& culprit, bool crashedBefore);
} // namespace Blame
