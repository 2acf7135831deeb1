#include "LoadFailure.h"

namespace
{
using Cause = LoadFailure::Cause;

struct CauseKey
{
    Cause cause;
    const char* key;
};

// Records written by every version read back by these keys: change none.
constexpr CauseKey causeKeys[] = { { Cause::missingLibrary, "missing library" },
                                   { Cause::systemTooOld, "system too old" },
                                   { Cause::missingSymbol, "missing symbol" },
                                   { Cause::wrongArchitecture, "wrong architecture" },
                                   { Cause::notALibrary, "not a library" },
                                   { Cause::noBinary, "no binary" },
                                   { Cause::notAPlugin, "not a plugin" },
                                   { Cause::noPlugin, "no plugin" },
                                   { Cause::threw, "threw" },
                                   { Cause::loaderError, "loader" },
                                   { Cause::crashed, "crashed" },
                                   { Cause::exited, "exited" },
                                   { Cause::timedOut, "timed out" } };
} // namespace

juce::String LoadFailure::keyOf (Cause cause)
{
    for (const auto& causeKey : causeKeys)
        if (causeKey.cause == cause)
            return causeKey.key;

    return {};
}

LoadFailure::Cause LoadFailure::causeOfKey (const juce::String& key)
{
    for (const auto& causeKey : causeKeys)
        if (key == causeKey.key)
            return causeKey.cause;

    return Cause::none;
}

bool LoadFailure::mayBeMendedOutsideThePlugin (Cause cause)
{
    return cause == Cause::missingLibrary || cause == Cause::systemTooOld;
}
