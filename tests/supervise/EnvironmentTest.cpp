// Tests of a service's own environment: the environment file as service managers read it,
// and how the variables are put together.
#include "supervise/Environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using supervision::ParseEnvironmentFile;
using supervision::ServiceEnvironment;
using Entries = std::vector<std::string>;

TEST(EnvironmentFile, ReadsWhatServiceManagersRead) {
    // Double quotes keep inner spaces and line breaks and turn \n into a line feed, while single
    // quotes keep the backslash and the n as they are. Whatever follows a closing quote on its
    // line is dropped, so "x" trailing gives just x.
    const struct {
        const char* text;
        Entries entries;
    } cases[] = {
        {"A=1\nB=2\n", {"A=1", "B=2"}},
        {"# a comment\n\n   ; another\nA=1", {"A=1"}},
        {"export PATH_EXTRA=/opt/bin\n", {"PATH_EXTRA=/opt/bin"}},
        {"  A =  spaced out  \n", {"A=spaced out"}},
        {"A=\"two  words\"\nB='single $quoted \\n'\n", {"A=two  words", "B=single $quoted \\n"}},
        {"A=\"say \\\"hi\\\" \\\\ \\$HOME\"\n", {"A=say \"hi\" \\ $HOME"}},
        {"A=\"line one\\nline two\"\n", {"A=line one\nline two"}},
        {"A=\"runs\nover lines\"\nB=2\n", {"A=runs\nover lines", "B=2"}},
        {"A=1\r\nB=2\r\n", {"A=1", "B=2"}},
        {"A=\"x\" trailing\nB=2", {"A=x", "B=2"}},
        {"A=\nB=a=b\n", {"A=", "B=a=b"}},
        // Not NAME=VALUE: passed over.
        {"no equals sign\n1A=2\nA-B=3\n=4\nOK=5\n", {"OK=5"}},
        {"", {}},
    };
    // Comparing whole vectors also checks order and count, so a passed-over line that left an
    // entry behind would fail its case.
    for (const auto& c : cases) EXPECT_EQ(ParseEnvironmentFile(c.text), c.entries) << c.text;
}

TEST(ServiceEnvironment, PutsTheMarkFirstAndGivesTheFileTheLastWord) {
    const std::vector<std::string_view> inherited{"HOME=/home/u", "PATH=/bin", "TENDREL_TASK=old",
                                                  "LANG=C"};
    // TENDREL_TASK stands here and in the inherited list, yet neither value may replace or repeat
    // the mark.
    const Entries own{"PATH=/opt/bin", "FOO=own", "TENDREL_TASK=forged", "FOO=twice"};
    const Entries fromFile{"BAR=file", "FOO=file"};
    // An overridden inherited PATH loses its place and moves behind LANG, whereas FOO keeps its
    // place among the service's own variables and takes the file's value, so it precedes BAR.
    EXPECT_EQ(ServiceEnvironment("TENDREL_TASK=ticker", inherited, own, fromFile),
              (Entries{"TENDREL_TASK=ticker", "HOME=/home/u", "LANG=C", "PATH=/opt/bin", "FOO=file",
                       "BAR=file"}));
    EXPECT_EQ(ServiceEnvironment("TENDREL_TASK=t", {"A=1"}, {}, {}),
              (Entries{"TENDREL_TASK=t", "A=1"}));
}

}  // namespace
