// Byte strings survive the trip through widget text unchanged.
#include "app/ByteText.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the label of a failing case
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class ByteTextRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(ByteTextRoundTrip, BytesComeBackUnchanged) {
    const std::string& bytes = GetParam().bytes;
    EXPECT_EQ(ToBytes(ToQString(bytes)), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Traps, ByteTextRoundTrip,
    ::testing::Values(
        Case{"ascii with controls", std::string("a\tb\x01 c\0d", 8)},
        Case{"valid two, three and four byte sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Case{"latin-1 byte alone", "caf\xE9"}, Case{"lone continuation byte", "\x80x"},
        Case{"truncated sequence at the end", "ab\xE2\x82"}, Case{"overlong slash", "\xC0\xAF"},
        Case{"encoded surrogate", "\xED\xA0\x80"}, Case{"past U+10FFFF", "\xF4\x90\x80\x80"},
        Case{"escaped bytes next to a real pair", "\xF0\x9F\x98\x80\xFF\xFE"}),
    [](const auto& param) {
        // GoogleTest allows only letters, digits and underscores in a test name: "latin-1 byte
        // alone" becomes "latin_1_byte_alone". Two labels must not become the same name.
        std::string name;
        for (char c : std::string(param.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// In ascending order no lead byte is followed by a continuation byte, so every byte from 0x80 up
// is invalid UTF-8 here and has to survive on its own.
TEST(ByteText, EveryByteValueRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(ToBytes(ToQString(all)), all);
}

// The literals are split before the "e" because it is a hex digit and would otherwise be read as
// part of \x9F.
TEST(ByteText, ValidUtf8ShowsAsItsCharacters) {
    EXPECT_EQ(ToQString("Gr\xC3\xBC\xC3\x9F"
                        "e \xE2\x82\xAC"),
              QString::fromUtf8("Grüße €"));
    EXPECT_EQ(ToBytes(QString::fromUtf8("Grüße €")),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC");
}

// A lone surrogate has no UTF-8 form, so U+FFFD (EF BF BD) takes its place. Only typed text loses
// it: the bytes ED A0 80 come back unchanged in the round trip above.
TEST(ByteText, TypedLoneSurrogateBecomesReplacementCharacter) {
    QString typed = "a";
    typed += QChar(0xD800);
    EXPECT_EQ(ToBytes(typed), "a\xEF\xBF\xBD");
}

}  // namespace
