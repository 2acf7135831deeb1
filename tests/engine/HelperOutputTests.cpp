// What a helper prints, as the scanner keeps it with a load: the test writes into the pipe's write
// end as the helper's standard output would.

#include "HelperOutput.h"
#include "TestHelpers.h"
#include "TransferAll.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
bool writeAll (int descriptor, std::string bytes)
{
    return transferAll (bytes.data(), bytes.size(), [descriptor] (const char* data, size_t size) { return ::write (descriptor, data, size); });
}

// Numbered lines, so that a head or a tail taken from the wrong place shows.
std::string chatter (size_t size)
{
    std::string text;

    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string (line) + " of what the plugin says\n";

    text.resize (size);
    return text;
}

juce::String fromUtf8 (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

juce::String leftOut (size_t bytes)
{
    return "\n[... " + juce::String (bytes) + " bytes left out ...]\n";
}

constexpr auto kept = HelperOutput::keptBytes;
} // namespace

// A load's output comes back as text, once: a second take has nothing to add.
TEST (HelperOutput, AShortOutputComesBackAsTextOnce)
{
    const struct
    {
        const char* what;
        std::string written;
        juce::String text;
    } cases[] = {
        { "lines", "loading...\nready\n", "loading...\nready\n" },
        { "UTF-8", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb9\n", juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb9\n") },
        { "zero bytes, which would end it", std::string ("one\0two\0\0three", 15), "onetwothree" },
        { "bytes that are no UTF-8, as Latin-1", "caf\xe9 at 20\xb0" "C", juce::String::fromUTF8 ("caf\xc3\xa9 at 20\xc2\xb0" "C") },
        { "nothing", "", "" },
    };

    HelperOutput output;
    ASSERT_TRUE (output.isOpen());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writeAll (output.getWriteEnd(), c.written));
        EXPECT_EQ (output.takeLoadOutput(), c.text);
        EXPECT_EQ (output.takeLoadOutput(), "");
    }
}

// Each take starts the next afresh: the second holds only what came after the first.
TEST (HelperOutput, ASecondTakeHoldsOnlyWhatCameAfterTheFirst)
{
    HelperOutput output;
    ASSERT_TRUE (output.isOpen());

    const auto first = chatter (3 * kept);
    ASSERT_TRUE (writeAll (output.getWriteEnd(), first));
    EXPECT_EQ (output.takeLoadOutput(), fromUtf8 (first.substr (0, kept)) + leftOut (kept) + fromUtf8 (first.substr (2 * kept)));

    ASSERT_TRUE (writeAll (output.getWriteEnd(), "second load\n"));
    EXPECT_EQ (output.takeLoadOutput(), "second load\n");
}

// What was written before a load began, by an earlier load or the helper's start, is none of its.
TEST (HelperOutput, StartingALoadDropsWhatCameBefore)
{
    const struct
    {
        const char* what;
        std::string before;
    } cases[] = {
        { "a line", "greeting from the helper\n" },
        { "more than is kept", chatter (5 * kept) },
    };

    HelperOutput output;
    ASSERT_TRUE (output.isOpen());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writeAll (output.getWriteEnd(), c.before));
        output.startLoad();
        ASSERT_TRUE (writeAll (output.getWriteEnd(), "the load's own\n"));
        EXPECT_EQ (output.takeLoadOutput(), "the load's own\n");
    }
}

// Up to twice keptBytes comes back whole; past that, the head, the count of bytes between, and
// the tail.
TEST (HelperOutput, AnOutputPastTwiceTheKeptBytesIsCutInTheMiddle)
{
    const struct
    {
        size_t size;
        bool cut;
    } cases[] = {
        { kept, false },
        { 2 * kept, false },
        { 2 * kept + 1, true },
        { 3 * kept + 5, true },
    };

    HelperOutput output;
    ASSERT_TRUE (output.isOpen());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        const auto written = chatter (c.size);
        ASSERT_TRUE (writeAll (output.getWriteEnd(), written));

        EXPECT_EQ (output.takeLoadOutput(), c.cut ? fromUtf8 (written.substr (0, kept)) + leftOut (c.size - 2 * kept) + fromUtf8 (written.substr (c.size - kept))
                                                  : fromUtf8 (written));
    }
}

// A plugin that prints megabytes is read as it prints, so it never blocks on a full pipe, even
// while nobody takes the output; of it all, the head and the tail are kept.
TEST (HelperOutput, TenMebibytesAreDrainedWhileTheyAreWritten)
{
    HelperOutput output;
    ASSERT_TRUE (output.isOpen());

    const auto written = chatter (10u << 20);
    std::promise<bool> wrote;
    auto writerDone = wrote.get_future();
    std::thread writer ([&] { wrote.set_value (writeAll (output.getWriteEnd(), written)); });

    const auto finished = writerDone.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    EXPECT_TRUE (finished) << "the writer blocked on the pipe";

    // A blocked writer is let go, so that the test can end.
    while (writerDone.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
        output.takeLoadOutput();

    writer.join();

    if (! finished)
        return;

    EXPECT_TRUE (writerDone.get());
    EXPECT_EQ (output.takeLoadOutput(), fromUtf8 (written.substr (0, kept)) + leftOut (written.size() - 2 * kept)
                                            + fromUtf8 (written.substr (written.size() - kept)));
}

// Where the cut falls inside a character of several bytes, that character is left out, and the
// rest stays the UTF-8 it was, rather than all of it being taken for Latin-1.
TEST (HelperOutput, ACharacterSplitByTheCutIsLeftOut)
{
    const struct
    {
        const char* character;
        const char* before; // where the head's cut falls in a character
        const char* after;  // where the tail's cut falls in one
    } cases[] = {
        { "\xc3\xa9", "a", "b" },                  // é: one byte of two on either side
        { "\xe2\x82\xac", "ab", "cd" },            // €: two of three, then one
        { "\xf0\x9f\x8e\xb9", "a", "b" },          // a keyboard: three of four, then one
        { "\xf0\x9f\x8e\xb9", "abc", "bcd" },      // one of four, then three
    };

    HelperOutput output;
    ASSERT_TRUE (output.isOpen());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.character);
        const std::string character (c.character), before (c.before), after (c.after);
        const auto length = character.size();
        const auto count = 3 * kept / length;
        ASSERT_NE ((kept - before.size()) % length, 0u) << "the head's cut must split a character";
        ASSERT_NE ((kept - after.size()) % length, 0u) << "the tail's cut must split a character";

        std::string characters;

        for (size_t i = 0; i < count; ++i)
            characters += character;

        const auto written = before + characters + after;
        ASSERT_TRUE (writeAll (output.getWriteEnd(), written));

        const auto wholeInHead = (kept - before.size()) / length;
        const auto wholeInTail = (kept - after.size()) / length;
        EXPECT_EQ (output.takeLoadOutput(), fromUtf8 (before + characters.substr (0, wholeInHead * length)) + leftOut (written.size() - 2 * kept)
                                                + fromUtf8 (characters.substr (0, wholeInTail * length) + after));
    }
}

// The head and the tail are text each on its own: a zero byte in either is dropped, and bytes that
// are no UTF-8 in one are Latin-1 there without touching the other.
TEST (HelperOutput, TheHeadAndTheTailAreTextEachOnItsOwn)
{
    HelperOutput output;
    ASSERT_TRUE (output.isOpen());

    auto head = chatter (kept);
    auto tail = chatter (kept);
    head[10] = '\0';
    head[kept - 2] = '\xe9';
    tail[20] = '\0';
    const auto between = chatter (kept + 3);
    ASSERT_TRUE (writeAll (output.getWriteEnd(), head + between + tail));

    auto headText = head;
    headText.erase (10, 1);
    auto tailText = tail;
    tailText.erase (20, 1);

    EXPECT_EQ (output.takeLoadOutput(), fromUtf8 (headText.substr (0, kept - 3)) + juce::String::fromUTF8 ("\xc3\xa9") + fromUtf8 (headText.substr (kept - 2))
                                            + leftOut (between.size()) + fromUtf8 (tailText));
}

// What a helper wrote before it ended is kept once this program's copy of the write end is closed
// and the pipe has come to its end.
TEST (HelperOutput, WhatWasWrittenOutlivesTheWriteEnd)
{
    HelperOutput output;
    ASSERT_TRUE (output.isOpen());

    ASSERT_TRUE (writeAll (output.getWriteEnd(), "last words\n"));
    output.closeWriteEnd();
    EXPECT_EQ (output.getWriteEnd(), -1);

    EXPECT_EQ (output.takeLoadOutput(), "last words\n");
    EXPECT_EQ (output.takeLoadOutput(), "");
}
