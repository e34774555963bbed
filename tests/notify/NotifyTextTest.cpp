// The notification's text made from outside bytes: UTF-8 repair, cutting and markup.
#include <gtest/gtest.h>

#include <string>

#include "notify/NotifyText.h"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD
const std::string kEllipsis = "\xE2\x80\xA6";

std::string Repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

struct TextCase {
    std::string in;
    std::string out;
};

TEST(ValidUtf8, KeepsValidTextAndReplacesEachByteOfAnIllFormedPiece) {
    const TextCase cases[] = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x9C\x93 \xF0\x9F\x8E\x89",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x9C\x93 \xF0\x9F\x8E\x89"},
        {"\xC2\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF", "\xC2\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF"},
        {"Tick\xE9r", "Tick" + R + "r"},  // Latin-1
        {"\xFF\xFE", R + R},              // never in UTF-8
        {"a\x80"
         "b",
         "a" + R + "b"},       // a stray continuation byte
        {"ab\xC3", "ab" + R},  // cut off at the end
        {"\xE2\x82"
         "x",
         R + R + "x"},                                     // cut off before another character
        {"\xF0\x9F\x8E", R + R + R},                       // three of four bytes
        {"\xC0\xAF", R + R},                               // overlong "/"
        {"\xE0\x80\xAF", R + R + R},                       // overlong "/" in three bytes
        {"\xED\xA0\x80", R + R + R},                       // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},               // above U+10FFFF
        {"\xF5\x80", R + R},                               // lead byte of no sequence
        {"\xE2\x9C\xE2\x9C\x93", R + R + "\xE2\x9C\x93"},  // a broken one, then a whole one
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(notify::ValidUtf8(c.in), c.out) << "input: " << c.in;
    }
}

TEST(CutText, KeepsTextWithinTheLimitAndEndsCutTextWithAnEllipsis) {
    struct CutCase {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    const CutCase cases[] = {
        {"", 1, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "ab" + kEllipsis},
        {"ab", 1, kEllipsis},
        // Characters are counted, not bytes, and none is cut in two.
        {"\xC3\xA4\xC3\xB6\xC3\xBC", 3, "\xC3\xA4\xC3\xB6\xC3\xBC"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 3, "\xC3\xA4\xC3\xB6" + kEllipsis},
        {Repeat("\xF0\x9F\x8E\x89", 4), 2, "\xF0\x9F\x8E\x89" + kEllipsis},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(notify::CutText(c.in, c.limit), c.out) << c.in << " to " << c.limit;
    }
}

TEST(EscapeMarkup, ShowsTheTextAsItIs) {
    const TextCase cases[] = {
        {"<b>x</b> & y > z", "&lt;b&gt;x&lt;/b&gt; &amp; y &gt; z"},
        {"&amp; &#60;", "&amp;amp; &amp;#60;"},
        {"'quotes' \"stay\"", "'quotes' \"stay\""},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"\x1B[31mred\x01\x7F", R + "[31mred" + R + "\x7F"},
        {"\xC3\xA9 \xE2\x9C\x93", "\xC3\xA9 \xE2\x9C\x93"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(notify::EscapeMarkup(c.in), c.out) << "input: " << c.in;
    }
}

TEST(NotificationText, SummaryIsPlainTextAndBodyIsMarkupCutBeforeEscaping) {
    EXPECT_EQ(notify::SummaryFromBytes("a <b> & c\xFF"), "a <b> & c" + R);
    EXPECT_EQ(notify::BodyFromBytes("a <b> & c\xFF"), "a &lt;b&gt; &amp; c" + R);

    // The limits count the characters shown, so an entity is never cut in two.
    const std::size_t body = notify::kBodyLimit;
    EXPECT_EQ(notify::BodyFromBytes(Repeat("&", body)), Repeat("&amp;", body));
    EXPECT_EQ(notify::BodyFromBytes(Repeat("&", body + 1)), Repeat("&amp;", body - 1) + kEllipsis);
    EXPECT_EQ(notify::BodyFromBytes(Repeat("\xFF", body + 1)), Repeat(R, body - 1) + kEllipsis);

    const std::size_t summary = notify::kSummaryLimit;
    EXPECT_EQ(notify::SummaryFromBytes(Repeat("x", summary)), Repeat("x", summary));
    EXPECT_EQ(notify::SummaryFromBytes(Repeat("x", summary + 1)),
              Repeat("x", summary - 1) + kEllipsis);
}

}  // namespace
