// The loading marker's list: the loads it names in the order they began, its rewrites and the
// rewrites that failed.

#include "MarkedLoads.h"
#include "PluginLoad.h"
#include "ScanTestHelpers.h"

namespace
{
class MarkedLoadsTest : public HostFolderTest
{
protected:
    static std::shared_ptr<PluginLoad> makeLoad (const char* identifier)
    {
        return std::make_shared<PluginLoad> (identifier, LoadTimeLimit (0));
    }

    static juce::StringArray onDisk() { return LoadingMarker::read (hostFile (HostDataFolder::loadingMarkerFileName)); }
};
} // namespace

// Each load is on disk as soon as it is named, after those begun before it; a load taken off
// leaves the file only at the next rewrite.
TEST_F (MarkedLoadsTest, NamesTheLoadsInTheOrderTheyBegan)
{
    ASSERT_TRUE (hostDirectory().createDirectory());
    MarkedLoads marked (hostFile (HostDataFolder::loadingMarkerFileName));
    const auto a = makeLoad ("/p/A.so"), b = makeLoad ("/p/B.so"), c = makeLoad ("/p/C.so");

    marked.add (a);
    EXPECT_EQ (onDisk(), juce::StringArray ("/p/A.so"));

    marked.add (b);
    marked.add (c);
    EXPECT_EQ (onDisk(), juce::StringArray ("/p/A.so", "/p/B.so", "/p/C.so"));

    EXPECT_TRUE (marked.remove (*b));
    EXPECT_FALSE (marked.remove (*b));
    EXPECT_EQ (onDisk(), juce::StringArray ("/p/A.so", "/p/B.so", "/p/C.so"));

    marked.write();
    EXPECT_EQ (onDisk(), juce::StringArray ("/p/A.so", "/p/C.so"));
    EXPECT_EQ (marked.getLoads(), (std::vector<std::shared_ptr<const PluginLoad>> { a, c }));

    EXPECT_TRUE (marked.remove (*a));
    EXPECT_TRUE (marked.remove (*c));
    marked.write();
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "\xff\xfe") << "the byte-order mark alone";
    EXPECT_EQ (marked.takeFailedWrites(), 0);
}

// Rewrites that fail leave the file as it was, and are counted until taken; the list goes on,
// and the next rewrite that succeeds names every load.
TEST_F (MarkedLoadsTest, CountsTheRewritesThatFailed)
{
    ASSERT_TRUE (hostDirectory().createDirectory());
    MarkedLoads marked (hostFile (HostDataFolder::loadingMarkerFileName));
    const auto a = makeLoad ("/p/A.so"), b = makeLoad ("/p/B.so");
    marked.add (a);

    {
        ScopedReadOnlyFolder readOnly (hostDirectory());
        marked.add (b);
        marked.write();
    }

    EXPECT_EQ (onDisk(), juce::StringArray ("/p/A.so"));
    EXPECT_EQ (marked.takeFailedWrites(), 2);
    EXPECT_EQ (marked.takeFailedWrites(), 0);

    marked.write();
    EXPECT_EQ (onDisk(), juce::StringArray ("/p/A.so", "/p/B.so"));
    EXPECT_EQ (marked.takeFailedWrites(), 0);
}
