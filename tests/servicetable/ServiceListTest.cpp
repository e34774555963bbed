// What `tendrel list` reads straight from the table's bytes: the section names as the store
// lists them and the task name of each, by the dialect's rules for the first section of a
// name, the first key of a name and the quotes around a value. Every case is also held
// against a store that loaded the same bytes from a real file.
#include "servicetable/ServiceList.h"

#include <gtest/gtest.h>

#include "servicetable/TIniFile.h"
#include "tests/common/Files.h"
#include "tests/servicetable/IniProperties.h"

namespace servicetable {

// How a failed expectation shows a record (found by the test framework by its argument).
void PrintTo(const ListedSection& s, std::ostream* os) {
    *os << "[" << s.name << "] \"" << s.taskName << "\"";
}

namespace {

struct Case {
    const char* trap;
    std::string bytes;
    std::vector<ListedSection> expected;
};

TEST(ListedSections, FollowTheStoresRulesForNamesKeysAndQuotes) {
    const Case cases[] = {
        {"changing to the path: the command alone",
         "[A]\nPath=/opt/\nCommand=a\nCDToPath=1\n",
         {{"A", "a"}}},
        {"not changing: the path and the command joined, the ends trimmed",
         "[A]\nPath=\" /opt/\"\nCommand=\"a \"\nCDToPath=0\n",
         {{"A", "/opt/a"}}},
        {"key names in any letter case",
         "[A]\npath=/opt/\nCOMMAND=a\ncdtopath=0\n",
         {{"A", "/opt/a"}}},
        {"the first key of a name counts",
         "[A]\nCommand=first\nCommand=second\nCDToPath=1\nCDToPath=0\n",
         {{"A", "first"}}},
        {"a quoted flag is read without its quotes",
         "[A]\nPath=/p/\nCommand=a\nCDToPath='1'\n",
         {{"A", "a"}}},
        {"a flag other than 1 does not change to the path",
         "[A]\nPath=/p/\nCommand=a\nCDToPath=yes\n",
         {{"A", "/p/a"}}},
        {"one pair of quotes goes, mismatched ones stay",
         "[A]\nCommand=\"\"a\"\"\nCDToPath=1\n[B]\nCommand=\"b'\nCDToPath=1\n",
         {{"A", "\"a\""}, {"B", "\"b'"}}},
        {"a repeated section is listed again, with the first section's task name",
         "[Clock]\nCommand=first\nCDToPath=1\n[clock]\nCommand=second\nCDToPath=1\n[Clock]\n",
         {{"Clock", "first"}, {"clock", "first"}, {"Clock", "first"}}},
        {"keys before the first header and in the leading comment block belong to no section",
         "Command=stray\n; comment\nCommand=in the block\n[A]\nCDToPath=1\n",
         {{"A", ""}}},
        {"comment lines and lines without = are no keys",
         "[A]\n;Command=no\nCommand\nCommand = yes \nCDToPath=1\n",
         {{"A", "yes"}}},
        {"a section named as a comment is not listed; an empty name is, with no keys",
         "[;x]\nCommand=x\n[]\nCommand=y\nCDToPath=1\n",
         {{"", ""}}},
        {"a byte-order mark, CR and CR LF line ends",
         "\xEF\xBB\xBF[A]\r\nCommand=a\rCDToPath=1\r\n",
         {{"A", "a"}}},
        {"names keep their exact bytes; blanks inside the brackets stay",
         "[ spaced ]\nCommand=a\nCDToPath=1\n[\xC3\xA9\xFF]\nCommand=b\nCDToPath=1\n",
         {{" spaced ", "a"}, {"\xC3\xA9\xFF", "b"}}},
        {"missing keys give the empty task name", "[A]\nArgs=-v\n", {{"A", ""}}},
        {"nothing but blank lines", "\n\n  \n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trap);
        EXPECT_EQ(ReadListedSections(c.bytes), c.expected);

        testsupport::TempDir dir;
        const std::string file = dir / "services.ini";
        testsupport::WriteFile(file, c.bytes);
        const TIniFile store(file);
        EXPECT_EQ(properties::CheckListedSections(c.bytes, store), "");
    }
}

}  // namespace
}  // namespace servicetable
