// Tests of the keys that say how a service is kept, on a real table: what StoreSettings
// writes of them, LoadDetails reads back by the same names, and what CheckDetail refuses
// is what Interpret would refuse at a start, in its words.
#include "servicetable/ServiceDetails.h"

#include <gtest/gtest.h>

#include "servicetable/ServiceRecord.h"
#include "tests/common/Files.h"

namespace servicetable {
namespace {

TEST(ServiceDetails, StoredSettingsComeAfterTheEditorsKeysAndReadBack) {
    testsupport::TempDir dir;
    const std::string file = dir / "services.ini";
    {
        TIniFile store(file);
        StoreSettings(store, "Ticker",
                      {{RecordKey::Restart, "on-failure"},
                       {RecordKey::Command, "/opt/t/tick"},
                       {RecordKey::Env, "\"GREETING=hello world\""},
                       {RecordKey::StopTimeout, "30"},
                       {RecordKey::Log, "", false},
                       {RecordKey::EnvFile, "/etc/tick.env"},
                       {RecordKey::WorkDir, "data"},
                       {RecordKey::Notify, "always"}});
    }
    // The editor's six first, as StoreRecord writes them; then the others in their order,
    // the Env of one quoted word inside one more pair of quotes, as Args would be.
    EXPECT_EQ(testsupport::ReadFile(file),
              "[Ticker]\nDisplayName=Ticker\nPath=\nCommand=tick\nArgs=\nCDToPath=0\n"
              "AutoStart=0\nRestart=on-failure\nEnv=\"\"GREETING=hello world\"\"\n"
              "StopTimeout=30\nLog=0\nEnvFile=/etc/tick.env\nWorkDir=data\nNotify=always\n");
    {
        const TIniFile store(file);
        ServiceDetails expected;
        expected.restart = "on-failure";
        expected.stopTimeout = "30";
        expected.env = "\"GREETING=hello world\"";
        expected.envFile = "/etc/tick.env";
        expected.workDir = "data";
        expected.log = "0";
        expected.notify = "always";
        EXPECT_EQ(LoadDetails(store, "Ticker"), expected);
    }

    // In a record that exists, a key already there changes in its place and a new one comes
    // at the end; the rest stays.
    {
        TIniFile store(file);
        StoreSettings(store, "Ticker", {{RecordKey::Notify, "never"}, {RecordKey::Args, "-v"}});
        StoreSettings(store, "Ticker", {{RecordKey::StopTimeout, "0"}});
    }
    EXPECT_EQ(testsupport::ReadFile(file),
              "[Ticker]\nDisplayName=Ticker\nPath=\nCommand=tick\nArgs=-v\nCDToPath=0\n"
              "AutoStart=0\nRestart=on-failure\nEnv=\"\"GREETING=hello world\"\"\n"
              "StopTimeout=0\nLog=0\nEnvFile=/etc/tick.env\nWorkDir=data\nNotify=never\n");

    // Keys of any letter case are found by the names the record writes.
    testsupport::WriteFile(file, "[Lower]\nrestart=always\nstoptimeout=5\nENV=A=1\n");
    const TIniFile store(file);
    const ServiceDetails lower = LoadDetails(store, "Lower");
    EXPECT_EQ(lower.restart, "always");
    EXPECT_EQ(lower.stopTimeout, "5");
    EXPECT_EQ(lower.env, "A=1");
    EXPECT_EQ(lower.notify, std::nullopt);
}

TEST(ServiceDetails, CheckDetailRefusesWhatAStartWouldRefuseInItsWords) {
    const struct {
        RecordKey key;
        std::string text;
        std::string refusal;  // empty: taken
        const char* trap;
    } cases[] = {
        {RecordKey::Restart, "no", "", "a word of the list"},
        {RecordKey::Restart, "On-Failure", "", "letter case aside"},
        {RecordKey::Restart, "", "", "empty: the default"},
        {RecordKey::Restart, " always\t", "", "blanks at the ends, which the table drops"},
        {RecordKey::Restart, "onfailure", "Restart=onfailure is not one of no, on-failure, always",
         "no such word"},
        {RecordKey::StopTimeout, "86400", "", "a day"},
        {RecordKey::StopTimeout, "0", "", "no SIGKILL"},
        {RecordKey::StopTimeout, "86401",
         "StopTimeout=86401 is not a number of seconds from 0 to 86400", "past a day"},
        {RecordKey::StopTimeout, "1.5",
         "StopTimeout=1.5 is not a number of seconds from 0 to 86400", "not whole seconds"},
        {RecordKey::StopTimeout, "99999999999999999999",
         "StopTimeout=99999999999999999999 is not a number of seconds from 0 to 86400",
         "past any integer"},
        {RecordKey::Notify, "FAILURE", "", "letter case aside"},
        {RecordKey::Notify, "on-failure", "Notify=on-failure is not one of failure, always, never",
         "a word of Restart's list"},
        {RecordKey::EnvFile, "no such file", "", "a path is the start's to look for"},
        {RecordKey::WorkDir, "", "", "empty: the path's own directory"},
        {RecordKey::Env, "not an entry", "", "Env words are the launcher's to check"},
        {RecordKey::Args, "anything", "", "a key of the editor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        const common::Result<void> checked = CheckDetail(c.key, c.text);
        EXPECT_EQ(checked.ok(), c.refusal.empty()) << c.text;
        if (!checked.ok()) {
            EXPECT_EQ(checked.error().text(), c.refusal);
        }
    }
}

}  // namespace
}  // namespace servicetable
