// Tests of the service record on a real table: what StoreRecord writes, LoadRecord reads
// back as it was stored, quotes at both ends of a field included.
#include "servicetable/ServiceRecord.h"

#include <gtest/gtest.h>

#include "common/Bytes.h"
#include "tests/common/Files.h"

namespace servicetable {
namespace {

// The directory is made once, so the cases share one file and each adds its own section to it.
// Display names must differ between rows, or a later row would overwrite an earlier record.
TEST(ServiceRecord, LoadRecordReadsBackEveryFieldAsStored) {
    testsupport::TempDir dir;
    const std::string file = dir / "services.ini";
    // Reading a value strips one pair of matching outer quotes, so a field that has such a pair is
    // written with a second one: "a b" goes to the file as ""a b"" and loses only the outer pair
    // on the way back. A lone quote or "x' is no pair and is written unchanged.
    const struct {
        ServiceRecord fields;
        const char* line;  // how the file holds Args
        const char* trap;
    } cases[] = {
        {{"Plain", "/opt/x/", "x", "-q -t 60", true, false}, "Args=-q -t 60", "nothing to protect"},
        {{"One", "/opt/x/", "x", "\"a b\"", false, true},
         "Args=\"\"a b\"\"",
         "one quoted word keeps its quotes"},
        {{"Two", "/opt/x/", "x", "\"a\" \"b\"", false, false},
         "Args=\"\"a\" \"b\"\"",
         "quoted first and last words keep theirs"},
        {{"Single", "/opt/x/", "x", "'x'", false, false}, "Args=''x''", "single quotes too"},
        {{"Empty", "/opt/x/", "x", "\"\"", false, false}, "Args=\"\"\"\"", "empty quotes"},
        {{"Mixed", "/opt/x/", "x", "\"x'", false, false}, "Args=\"x'", "two kinds of quote"},
        {{"Lone", "/opt/x/", "x", "\"", false, false}, "Args=\"", "a quote alone"},
        {{"Ends", "/opt/x/", "x", "  \"a\"\t", false, false},
         "Args=\"\"a\"\"",
         "the blanks at the ends go, as for any value"},
        {{"'Named'", "\"/opt/q/\"", "\"run\"", "", false, false},
         "Args=",
         "every text field, the display name included"},
    };
    for (const auto& c : cases) {
        {
            // This store ends with the block; the check below opens a new one, so what it reads
            // has come from the file and not from the writer's table.
            TIniFile store(file);
            StoreRecord(store, c.fields);
        }
        ServiceRecord expected = StoredForm(c.fields);
        // Blanks at the ends do not survive storing, so the expectation drops them too: in the
        // "Ends" row two blanks, "a" and a tab become just "a".
        expected.arguments = std::string(common::TrimControls(expected.arguments));
        const TIniFile store(file);
        EXPECT_TRUE(LoadRecord(store, c.fields.displayName) == expected) << c.trap;
        // The newlines on both sides demand a whole line. Without them the lone quote's Args="
        // would already match the start of Args=""a b"" from an earlier row. The search covers all
        // sections, so each row needs a line no other row produces.
        EXPECT_NE(testsupport::ReadFile(file).find(std::string("\n") + c.line + "\n"),
                  std::string::npos)
            << c.trap;
    }
}

// The keys by name as the table compares key names, and the flags' words.
TEST(ServiceRecord, KeysAreFoundByNameAndFlagsByTheirWords) {
    // nullopt marks a name that is no key: blanks are not trimmed and a longer name such as Logs
    // does not match Log.
    const struct {
        const char* name;
        std::optional<RecordKey> key;
    } keys[] = {
        {"DisplayName", RecordKey::DisplayName},
        {"path", RecordKey::Path},
        {"COMMAND", RecordKey::Command},
        {"aRgS", RecordKey::Args},
        {"cdtopath", RecordKey::CDToPath},
        {"Autostart", RecordKey::AutoStart},
        {"LOG", RecordKey::Log},
        {"restart", RecordKey::Restart},
        {"StopTimeOut", RecordKey::StopTimeout},
        {"env", RecordKey::Env},
        {"ENVFILE", RecordKey::EnvFile},
        {"workdir", RecordKey::WorkDir},
        {"Notify", RecordKey::Notify},
        {"Env ", std::nullopt},
        {"StopTimeoutMs", std::nullopt},
        {"Logs", std::nullopt},
        {"", std::nullopt},
        {" Path", std::nullopt},
        {"Pa\xC3\xBEh", std::nullopt},
    };
    for (const auto& k : keys) {
        EXPECT_EQ(FindRecordKey(k.name), k.key) << k.name;
        // Checks the opposite direction, from key to name; rows without a key have nothing to
        // dereference.
        if (k.key) {
            EXPECT_TRUE(common::EqualIgnoringAsciiCase(RecordKeyName(*k.key), k.name));
        }
    }
    const struct {
        const char* text;
        std::optional<bool> flag;
    } flags[] = {
        {"1", true},          {"true", true},      {"YES", true},          {"On", true},
        {"0", false},         {"False", false},    {"no", false},          {"OFF", false},
        {"", std::nullopt},   {"2", std::nullopt}, {"yes ", std::nullopt}, {"y", std::nullopt},
        {"10", std::nullopt},
    };
    // The whole text must be a known word, unlike ReadBool, which takes 10 as true for its first
    // character; an unknown word gives nullopt, distinct from false.
    for (const auto& f : flags) EXPECT_EQ(ParseFlag(f.text), f.flag) << f.text;
}

}  // namespace
}  // namespace servicetable
