#pragma once

#include "ExcludeList.h"

/**
    An exclusion's reason in the words the window and the command line show. A record in the
    exclude list names its reason by a key of its own (see ExcludeList), which a change of these
    words leaves alone.

    Threads: any.
*/
namespace ExclusionReasons
{
/** E.g. "crashed while loading"; the time-out's words name the time limit. */
juce::String describe (ExcludeList::Reason reason);

/** The entry's reason, also for one without a record. */
juce::String describe (const ExcludeList::Entry& entry);

/** The entry's reason and, where one was recorded, its cause: "failed to load: needs libfoo.so.1,
    which is not installed".
*/
juce::String describeWithCause (const ExcludeList::Entry& entry);
} // namespace ExclusionReasons
