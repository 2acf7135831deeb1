// The plugins a scan that ended left loading: tried again first, and excluded only when two scans
// in a row ended while they loaded, or when they loaded in the scanner's own process.

#include "ExcludeList.h"
#include "LeftoverTrials.h"
#include "TestHelpers.h"

class LeftoverTrialsTest : public HostFolderTest {};

namespace
{
using Verdict = LeftoverTrials::Verdict;

juce::StringArray verdicts (const std::vector<LeftoverTrials::Leftover>& leftovers)
{
    juce::StringArray words;

    for (const auto& [identifier, verdict] : leftovers)
        words.add (identifier + (verdict == Verdict::tryFirst ? " first" : verdict == Verdict::excludeSecondEnd ? " second end" : " this process"));

    return words;
}
} // namespace

TEST_F (LeftoverTrialsTest, AFirstEndIsTriedFirstAndASecondExcludes)
{
    LeftoverTrials trials;
    trials.start ({ "/twice.so" });

    EXPECT_EQ (verdicts (trials.judge ({ "/once.so", "/twice.so" }, true)),
               juce::StringArray ("/once.so first", "/twice.so second end"));
    EXPECT_EQ (trials.getEntries(), juce::StringArray ("/once.so"));

    LeftoverTrials inProcess;
    inProcess.start ({});
    EXPECT_EQ (verdicts (inProcess.judge ({ "/once.so" }, false)), juce::StringArray ("/once.so this process"));
    EXPECT_TRUE (inProcess.getEntries().isEmpty());
}

// The exclude list names the plugins being tried, so that the next scan can tell a second end from
// a first; the file is written only when what it says changes, and keeps what the user wrote.
TEST_F (LeftoverTrialsTest, TheExcludeListSaysWhatIsBeingTried)
{
    writeBytes (HostDataFolder::excludeListFileName, "# mine\n/a.so\n");

    LeftoverTrials trials;
    trials.start ({});
    trials.judge ({ "/m.so", "/n.so" }, true);
    ASSERT_TRUE (trials.record());
    EXPECT_EQ (ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getTrials(), juce::StringArray ("/m.so", "/n.so"));

    const auto modified = hostFile (HostDataFolder::excludeListFileName).getLastModificationTime();
    ASSERT_TRUE (trials.end ("/elsewhere.so"));
    EXPECT_EQ (hostFile (HostDataFolder::excludeListFileName).getLastModificationTime(), modified) << "not a trial: nothing written";

    ASSERT_TRUE (trials.end ("/m.so"));
    ASSERT_TRUE (trials.end ("/n.so"));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "# mine\n/a.so\n");
}

TEST_F (LeftoverTrialsTest, ATrialThatCannotBeWrittenSaysSo)
{
    LeftoverTrials trials;
    trials.start ({});
    trials.judge ({ "/m.so" }, true);

    ASSERT_TRUE (hostDirectory().createDirectory());
    ScopedReadOnlyFolder readOnly (hostDirectory());
    EXPECT_FALSE (trials.record());
}

// A unit is tried like a file, by its identifier, exactly as the marker names it.
TEST_F (LeftoverTrialsTest, AnAudioUnitIsTriedAndNamedInTheExcludeList)
{
    const juce::String unit ("AudioUnit:Synths/aumu,Sy  ,Acm ");

    LeftoverTrials first;
    first.start ({});
    EXPECT_EQ (verdicts (first.judge ({ unit }, true)), juce::StringArray (unit + " first"));
    ASSERT_TRUE (first.record());
    const auto trials = ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getTrials();
    EXPECT_EQ (trials, juce::StringArray (unit));

    LeftoverTrials second;
    second.start (trials);
    EXPECT_EQ (verdicts (second.judge ({ unit, "AudioUnit:Synths/aumu,SY  ,Acm " }, true)),
               juce::StringArray (unit + " second end", "AudioUnit:Synths/aumu,SY  ,Acm  first"));
}
