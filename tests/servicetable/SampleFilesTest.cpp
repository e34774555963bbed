// Sample service tables under samples/: each NAME.ini is loaded, listed, probed and
// rewritten unchanged; the rewrite must give NAME.rewritten byte for byte. Every file of
// the folder, those the fuzzer found included, also keeps the properties of IniProperties.h,
// and `list`'s reader of the table finds in it what the store finds.
#include <gtest/gtest.h>

#include <filesystem>

#include "servicetable/TIniFile.h"
#include "tests/common/Files.h"
#include "tests/servicetable/IniProperties.h"
#include "tests/servicetable/ListRecorder.h"

namespace servicetable {
namespace {

struct Probe {
    std::string section;
    std::string key;
    std::string value;  // what ReadString gives with the default "<default>"
};

struct Sample {
    std::string name;
    std::vector<std::string> sections;  // what ReadSections lists
    std::vector<Probe> probes;
};

void PrintTo(const Sample& sample, std::ostream* os) {
    *os << sample.name;
}

const std::vector<Sample>& Samples() {
    static const std::vector<Sample> samples = {
        {"normal",
         {"Backup", "Clock"},
         {{"Backup", "DisplayName", "Backup"},
          {"backup", "args", "-q -t 60"},
          {"Clock", "Args", ""},
          {"Clock", "AutoStart", "1"}}},
        {"crlf", {"Backup", "Clock"}, {{"Backup", "Args", "-q"}, {"Clock", "Command", "Clock"}}},
        {"cr", {"Backup", "Clock"}, {{"Backup", "Args", "-q"}, {"Clock", "Command", "Clock"}}},
        {"bom",
         {"Backup", "Clock"},
         {{"Backup", "DisplayName",
           "B\xC3\xA4"
           "ckup"}}},
        {"bom_late", {"Clock"}, {{"Backup", "Command", "<default>"}}},
        {"comments",
         {"Backup", "Clock"},
         {{"Backup", "Command", "backupd ; not a comment either"},
          {"Backup", "#Path", "Work:"},
          {"Backup", "Args", "<default>"},
          {"; Service table", "top", "<default>"},
          {"Clock", "Command", "Clock"}}},
        {"repeated",
         {"Clock", "Backup", "clock", "Clock"},
         {{"CLOCK", "Command", "first"}, {"Clock", "Args", "<default>"}}},
        {"headers",
         {"", " spaced ", "a]b", "[x]", "=", "Back[up"},
         {{"", "Command", "<default>"},
          {" spaced ", "Command", "blanks inside the brackets"},
          {"spaced", "Command", "<default>"},
          {"[x]", "[A]", "1"},
          {";x", "Command", "<default>"}}},
        {"values",
         {"Backup"},
         {{"Backup", "plain line without equals", "<default>"},
          {"Backup", "", "<default>"},
          {"Backup", "Empty", ""},
          {"Backup", "Args", "a=b=c"},
          {"Backup", "Quoted", "-q -t 60"},
          {"Backup", "Single", "x"},
          {"Backup", "Mixed", "\"x'"},
          {"Backup", "Trailing", "C:\\dir\\"},
          {"Backup", "Spaced", "inner  blanks  stay"},
          {"Backup", "Semicolon", "a;b"}}},
        {"before_header", {"Backup"}, {{"Backup", "Command", "backupd"}}},
        {"empty", {}, {}},
        {"blank_lines", {}, {}},
        {"control_bytes",
         {"Backup"},
         {{"Backup", "Key", "value\x7f"}, {"Backup", "\xA0Name\xFF", "\xFF\x7f"}}},
    };
    return samples;
}

class SampleFile : public testing::TestWithParam<Sample> {};

TEST_P(SampleFile, LoadsAndRewritesAsSaved) {
    const Sample& sample = GetParam();
    const std::string dir = TENDREL_SAMPLES_DIR;
    const std::string input = testsupport::ReadFile(dir + "/" + sample.name + ".ini");
    const std::string expected = testsupport::ReadFile(dir + "/" + sample.name + ".rewritten");

    testsupport::TempDir temp;
    testsupport::ScopedCwd cd(temp.path());
    testsupport::WriteFile("services.ini", input);
    TIniFile ini("services.ini");

    ListRecorder list;
    ini.ReadSections(list);
    EXPECT_EQ(list.items, sample.sections);
    for (const Probe& p : sample.probes) {
        EXPECT_EQ(ini.ReadString(p.section, p.key, "<default>"), p.value)
            << "[" << p.section << "] " << p.key;
    }

    // A write under the empty name changes nothing but rewrites the whole file.
    ini.WriteString("", "Command", "x");
    const std::string rewritten = testsupport::ReadFile("services.ini");
    EXPECT_EQ(Escaped(rewritten), Escaped(expected));
    EXPECT_EQ(ini.Document().Sections(), IniDocument::Parse(rewritten).Sections());

    // The rewritten form is stable, and reads the same as the original.
    ini.WriteString("", "Command", "x");
    EXPECT_EQ(Escaped(testsupport::ReadFile("services.ini")), Escaped(expected));
    const TIniFile reloaded("services.ini");
    ListRecorder again;
    reloaded.ReadSections(again);
    EXPECT_EQ(again.items, sample.sections);
    for (const Probe& p : sample.probes) {
        EXPECT_EQ(reloaded.ReadString(p.section, p.key, "<default>"), p.value)
            << "[" << p.section << "] " << p.key << " after reload";
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleFile, testing::ValuesIn(Samples()),
                         [](const testing::TestParamInfo<Sample>& param) {
                             return param.param.name;
                         });

// Every NAME.ini of the folder, whether or not the table above probes it (the inputs the
// fuzzer found are kept there too), has its NAME.rewritten, is rewritten by the store to
// exactly those bytes and again to the same, and keeps the table's properties.
TEST(SampleFiles, EveryFileRewritesAsSavedAndKeepsTheTableProperties) {
    const std::string dir = TENDREL_SAMPLES_DIR;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        if (entry.path().extension() == ".ini") names.push_back(file.substr(0, file.size() - 4));
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), Samples().size());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(dir + "/" + name + ".rewritten"))
            << "write the expected rewrite of " << name << ".ini as " << name << ".rewritten";
        const std::string input = testsupport::ReadFile(dir + "/" + name + ".ini");
        const std::string expected = testsupport::ReadFile(dir + "/" + name + ".rewritten");
        EXPECT_EQ(properties::CheckRoundTrip(input), "");

        testsupport::TempDir temp;
        const std::string file = temp / "services.ini";
        testsupport::WriteFile(file, input);
        TIniFile ini(file);
        EXPECT_EQ(ini.Document().Sections(), IniDocument::Parse(input).Sections());
        EXPECT_EQ(properties::CheckListedSections(input, ini), "");
        ini.WriteString("", "Command", "x");
        EXPECT_EQ(Escaped(testsupport::ReadFile(file)), Escaped(expected));
        TIniFile again(file);
        EXPECT_EQ(again.Document().Sections(), ini.Document().Sections());
        again.WriteString("", "Command", "x");
        EXPECT_EQ(Escaped(testsupport::ReadFile(file)), Escaped(expected));
    }
}

}  // namespace
}  // namespace servicetable
