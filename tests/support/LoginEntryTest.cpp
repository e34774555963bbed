// Tests of the login entry's text: the program as the Exec key of a desktop entry takes it.
#include "support/LoginEntry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using srvsupport::LoginEntryText;

TEST(LoginEntries, RunTheProgramAsTheExecKeyTakesIt) {
    const struct {
        std::string program;
        std::string exec;
        const char* trap;
    } cases[] = {
        {"/usr/bin/tendrel", "Exec=/usr/bin/tendrel autostart\n", "a plain path as it is"},
        {"/opt/my apps/tendrel", "Exec=\"/opt/my apps/tendrel\" autostart\n", "a blank: quoted"},
        {"/opt/$x/tendrel", "Exec=\"/opt/\\\\$x/tendrel\" autostart\n",
         "$ escaped inside the quotes, its backslash doubled for the string escapes"},
        {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\" autostart\n", "a backslash takes four"},
        {"/opt/100%/tendrel", "Exec=/opt/100%%/tendrel autostart\n", "% starts a field code"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(LoginEntryText(c.program).find(c.exec), std::string::npos)
            << c.trap << "\n"
            << LoginEntryText(c.program);
    }
}

}  // namespace
