#include "Blame.h"

Blame::Verdict Blame::ofCrash (const juce::String& loading, const juce::String& culprit, bool crashedBefore)
{
    using Kind = Verdict::Kind;

    if (culprit.isNotEmpty() && culprit != loading)
        return { Kind::earlierPlugin, culprit, loading };

    if (culprit.isEmpty() && loading.isNotEmpty() && ! crashedBefore)
        return { Kind::notKnownWhose, {}, loading };

    return { Kind::pluginThatLoaded, loading, {} };
}
