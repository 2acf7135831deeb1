#include "ExclusionReasons.h"

#include "LoadTimeLimit.h"

juce::String ExclusionReasons::describe (ExcludeList::Reason reason)
{
    using Reason = ExcludeList::Reason;

    switch (reason)
    {
        case Reason::crashed:      return "crashed while loading";
        case Reason::timedOut:     return "took longer than " + juce::String (LoadTimeLimit::limitSeconds) + " s to load";
        case Reason::failedToLoad: return "failed to load";
        case Reason::leftOver:     return "was loading when an earlier scan ended";
        case Reason::crashedLater: return "crashed after its load returned";
    }

    return {};
}

juce::String ExclusionReasons::describe (const ExcludeList::Entry& entry)
{
    return entry.hasRecord ? describe (entry.reason) : "no reason recorded (listed by hand, or by an older version)";
}

juce::String ExclusionReasons::describeWithCause (const ExcludeList::Entry& entry)
{
    return describe (entry) + (entry.cause.isNotEmpty() ? ": " + entry.cause : juce::String());
}
