// The strict JSON reader that the listing checks read the JSON form with: it takes what
// the grammar allows, refuses everything else, and reads strings to the right bytes.
#include "tests/cli/StrictJson.h"

#include <gtest/gtest.h>

namespace testsupport::json {
namespace {

TEST(StrictJson, ReadsValuesAsWritten) {
    std::string error;
    // The text puts each of the four allowed whitespace characters around tokens, including before
    // the first and after the last, which Parse skips separately.
    const auto value = Reader::Parse(
        " [ {\"a\": 1, \"b\": [true, false, null], \"c\": -0.5e+3},\n\t\"x\", {} , [] ]\r\n",
        error);
    // A fatal check, because the lines below dereference the value.
    ASSERT_TRUE(value.has_value()) << error;
    ASSERT_EQ(value->kind, Value::Kind::Array);
    ASSERT_EQ(value->items.size(), 4u);
    const Value& object = value->items[0];
    ASSERT_EQ(object.kind, Value::Kind::Object);
    ASSERT_NE(object.Member("a"), nullptr);
    EXPECT_EQ(object.Member("a")->text, "1");
    EXPECT_EQ(object.Member("b")->items.size(), 3u);
    EXPECT_TRUE(object.Member("b")->items[0].boolean);
    EXPECT_EQ(object.Member("b")->items[2].kind, Value::Kind::Null);
    // The reader keeps a number's spelling and does not compute it, so this stays "-0.5e+3" and
    // does not become -500.
    EXPECT_EQ(object.Member("c")->text, "-0.5e+3");
    EXPECT_EQ(object.Member("d"), nullptr);
    EXPECT_EQ(value->items[1].text, "x");
    // An empty object or array returns as soon as its closing bracket follows, before any member
    // or item is asked for.
    EXPECT_TRUE(value->items[2].items.empty());
    EXPECT_TRUE(value->items[3].items.empty());
}

TEST(StrictJson, ReadsStringsToTheirBytes) {
    // `bytes` is a std::string because one case starts with a NUL, where a plain C string would
    // end. Its length of 7 is 1 + 1 + 2 + 3 bytes for the four escapes. The pair d83d de42 gives
    // 0x10000 + (0x3D << 10) + 0x242 = U+1F642, four bytes in UTF-8. The last case holds a raw
    // DEL, which is allowed, as only characters below 0x20 must be escaped.
    const struct {
        std::string json;
        std::string bytes;
    } cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0000\u001f\u00e9\u20AC")", std::string("\0\x1f\xC3\xA9\xE2\x82\xAC", 7)},
        {R"("\ud83d\ude42")", "\xF0\x9F\x99\x82"},
        {R"("\ufffd")", "\xEF\xBF\xBD"},
        {"\"\xF4\x8F\xBF\xBF \x7f\"", "\xF4\x8F\xBF\xBF \x7f"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto value = Reader::Parse(c.json, error);
        ASSERT_TRUE(value.has_value()) << c.json << ": " << error;
        EXPECT_EQ(value->text, c.bytes) << c.json;
    }
}

// Most cases sit inside an array, so the fault is met in a nested read and has to travel back up
// through ReadArray to Parse.
TEST(StrictJson, RefusesWhatTheGrammarDoesNotAllow) {
    // `trap` only names the case in a failure message; the reader's own wording is not compared
    // with it.
    const struct {
        std::string json;
        const char* trap;
    } cases[] = {
        {"", "nothing"},
        {"[1,]", "a trailing comma"},
        {"{\"a\":1,}", "a trailing comma in an object"},
        {"[1 2]", "a missing comma"},
        {"{\"a\" 1}", "a missing colon"},
        {"{a:1}", "a bare member name"},
        {"{\"a\":1,\"a\":2}", "a repeated member name"},
        {"[01]", "a leading zero"},
        {"[1.]", "no digit after the point"},
        {"[.5]", "no digit before the point"},
        {"[1e]", "no digit in the exponent"},
        {"[+1]", "a plus sign"},
        {"[-]", "a sign alone"},
        {"[NaN]", "no such literal"},
        {"[tru]", "a literal cut short"},
        {"[1] x", "text after the value"},
        {"[1]]", "a bracket too many"},
        {"[\"a", "an unclosed string"},
        {"[\"a\\", "an escape at the end"},
        {"[\"\t\"]", "a raw control character"},
        {"[\"\\x41\"]", "an unknown escape"},
        {"[\"\\u12g4\"]", "a \\u escape with a letter past f"},
        {"[\"\\u12\"]", "a \\u escape cut short"},
        {"[\"\\udc80\"]", "a lone low surrogate"},
        {"[\"\\ud83d\"]", "a lone high surrogate"},
        {"[\"\\ud83d\\u0041\"]", "a high surrogate before no low one"},
        {"[\"\xE9\"]", "Latin-1, not UTF-8"},
        {"[\"\xC0\xAF\"]", "an overlong form"},
        {"[\"\xED\xA0\x80\"]", "a surrogate in UTF-8"},
        {"[\"\xF4\x90\x80\x80\"]", "past U+10FFFF"},
        {"[\"\xE2\x82\"]", "a sequence cut short"},
        {"\xEF\xBB\xBF[]", "a byte-order mark"},
        {"[\f1]", "a form feed as whitespace"},
        {std::string(65, '[') + std::string(65, ']'), "nested too deeply"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so a reason left from the one before cannot satisfy the
        // check that a refusal gives one.
        std::string error;
        EXPECT_FALSE(Reader::Parse(c.json, error).has_value()) << c.trap;
        EXPECT_NE(error, "") << c.trap;
    }
    std::string error;
    // The outermost value has depth 0, so 64 brackets reach depth 63 and pass, while the 65 in the
    // table reach depth 64, which ReadValue refuses. Together they pin the limit from both sides.
    EXPECT_TRUE(Reader::Parse(std::string(64, '[') + std::string(64, ']'), error).has_value())
        << error;
}

}  // namespace
}  // namespace testsupport::json
