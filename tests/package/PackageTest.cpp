// The Debian package that cpack makes of this build tree: it holds every file a user needs
// under /usr, owned by root, nothing of the build around it, dependencies that
// dpkg-shlibdeps found in the binaries, and a changelog of the version it carries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/Programs.h"
#include "tests/package/Bootstrap.h"

namespace {

// The path of an executable named `name` in PATH; empty when there is none.
std::string InPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// One line of `dpkg-deb -c`: "-rwxr-xr-x root/root 1234 2026-12-15 22:00 ./usr/bin/tendrel".
struct Entry {
    std::string mode;
    std::string owner;
};

// The entries of the listing by path ("./usr/bin/tendrel"; a directory ends in "/").
std::map<std::string, Entry> Listed(const std::string& listing) {
    std::map<std::string, Entry> entries;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Entry entry;
        std::string size, day, clock, path;
        fields >> entry.mode >> entry.owner >> size >> day >> clock >> path;
        entries[path] = entry;
    }
    return entries;
}

std::vector<std::string> Environment(const std::string& home) {
    const char* path = std::getenv("PATH");
    return {std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "HOME=" + home, "LC_ALL=C"};
}

// The package is made once for all the tests, as packing takes a while.
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"}) {
            if (InPath(tool).empty()) {
                missing_ = std::string(tool) + " is missing (dpkg-dev)";
                return;
            }
        }
        dir_ = std::make_unique<testsupport::TempDir>("tendrel-package");
        packed_ = testsupport::RunProgram({.argv = {TENDREL_CPACK, "-G", "DEB", "--config",
                                                    TENDREL_CPACK_CONFIG, "-B", *dir_ / "out"},
                                           .env = Environment(dir_->path()),
                                           .directory = dir_->path()});
        deb_ = *dir_ / ("out/tendrel_" TENDREL_VERSION "_amd64.deb");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        if (!missing_.empty()) GTEST_SKIP() << missing_;
        ASSERT_EQ(packed_.status, 0) << packed_.out << packed_.err;
        ASSERT_TRUE(std::filesystem::is_regular_file(deb_)) << packed_.out;
    }

    static testsupport::ProgramOutcome Dpkg(const std::vector<std::string>& argv) {
        return testsupport::RunProgram(
            {.argv = argv, .env = Environment(dir_->path()), .directory = dir_->path()});
    }

    // The package's files unpacked, once for the tests that read them.
    static std::string Unpacked() {
        const std::string tree = *dir_ / "tree";
        if (!std::filesystem::exists(tree)) {
            const testsupport::ProgramOutcome unpacked = Dpkg({"dpkg-deb", "-x", deb_, tree});
            EXPECT_EQ(unpacked.status, 0) << unpacked.err;
        }
        return tree;
    }

    static inline std::string missing_;
    static inline std::unique_ptr<testsupport::TempDir> dir_;
    static inline testsupport::ProgramOutcome packed_;
    static inline std::string deb_;
};

TEST_F(Package, HoldsEveryFileUnderUsrOwnedByRoot) {
    const testsupport::ProgramOutcome listing = Dpkg({"dpkg-deb", "-c", deb_});
    ASSERT_EQ(listing.status, 0) << listing.err;
    const std::map<std::string, Entry> entries = Listed(listing.out);

    const struct {
        const char* path;
        const char* mode;
    } files[] = {
        {"./usr/bin/tendrel", "-rwxr-xr-x"},
        {"./usr/libexec/tendrel/tendrel-window", "-rwxr-xr-x"},
        {"./usr/libexec/tendrel/tendrel-supervise", "-rwxr-xr-x"},
        {"./usr/libexec/tendrel/tendrel-notify", "-rwxr-xr-x"},
        {"./usr/share/applications/tendrel.desktop", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/scalable/apps/tendrel.svg", "-rw-r--r--"},
        {"./usr/share/man/man1/tendrel.1.gz", "-rw-r--r--"},
        {"./usr/share/bash-completion/completions/tendrel", "-rw-r--r--"},
        {"./usr/share/zsh/vendor-completions/_tendrel", "-rw-r--r--"},
        {"./usr/share/fish/vendor_completions.d/tendrel.fish", "-rw-r--r--"},
        {"./usr/share/doc/tendrel/copyright", "-rw-r--r--"},
        {"./usr/share/doc/tendrel/changelog.gz", "-rw-r--r--"},
        {"./usr/share/lintian/overrides/tendrel", "-rw-r--r--"},
    };
    for (const auto& f : files) {
        const auto found = entries.find(f.path);
        ASSERT_NE(found, entries.end()) << f.path << " is missing from\n" << listing.out;
        EXPECT_EQ(found->second.mode, f.mode) << f.path;
    }
    // Nothing else: no file of the build tree or of the tests, nothing outside /usr.
    for (const auto& [path, entry] : entries) {
        EXPECT_EQ(entry.owner, "root/root") << path;
        if (entry.mode.front() == 'd') {
            EXPECT_TRUE(path == "./" || path.rfind("./usr/", 0) == 0) << path;
            EXPECT_EQ(entry.mode, "drwxr-xr-x") << path;
            continue;
        }
        EXPECT_TRUE(std::any_of(std::begin(files), std::end(files),
                                [&p = path](const auto& f) { return p == f.path; }))
            << "unexpected " << path;
    }
}

TEST_F(Package, NamesItselfAndTheLibrariesItsBinariesNeed) {
    const testsupport::ProgramOutcome fields =
        Dpkg({"dpkg-deb", "-f", deb_, "Package", "Version", "Architecture", "Depends"});
    ASSERT_EQ(fields.status, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: tendrel\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: " TENDREL_VERSION "\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Architecture: amd64\n"), std::string::npos) << fields.out;
    // dpkg-shlibdeps names the packages of the libraries, with the least versions.
    for (const char* library : {"libc6 (>=", "libstdc++6 (>=", "libqt6core6 (>=",
                                "libqt6widgets6 (>=", "libqt6dbus6 (>="}) {
        EXPECT_NE(fields.out.find(library), std::string::npos) << library << "\n" << fields.out;
    }
}

// The desktop entry that puts Tendrel in the application menu passes desktop-file-validate
// without a word: one main category, keys it knows.
TEST_F(Package, DesktopEntryValidatesCleanly) {
    if (InPath("desktop-file-validate").empty()) GTEST_SKIP() << "no desktop-file-validate";
    const std::string tree = Unpacked();
    const testsupport::ProgramOutcome validated =
        Dpkg({"desktop-file-validate", tree + "/usr/share/applications/tendrel.desktop"});
    EXPECT_EQ(validated.status, 0);
    EXPECT_EQ(validated.out + validated.err, "");
}

// The package names of a Depends or Recommends field, one group of alternatives an entry:
// "libc6 (>= 2.34), libqt6svg6 | foo" is {{"libc6"}, {"libqt6svg6", "foo"}}.
std::vector<std::vector<std::string>> Relations(const std::string& field) {
    std::vector<std::vector<std::string>> relations;
    std::istringstream groups(field);
    for (std::string group; std::getline(groups, group, ',');) {
        std::vector<std::string> alternatives;
        std::istringstream choices(group);
        for (std::string choice; std::getline(choices, choice, '|');) {
            std::istringstream words(choice);
            std::string name;
            if (words >> name) alternatives.push_back(name.substr(0, name.find(':')));
        }
        if (!alternatives.empty()) relations.push_back(alternatives);
    }
    return relations;
}

// What a user installs along with the package is what script/run installs before it runs
// the program: a package the program needs at run time and bootstrap leaves out would show
// up first on a fresh machine, where the tests pass only if it is named.
TEST_F(Package, NeedsNothingThatBootstrapLeavesOut) {
    const std::set<std::string> run = testsupport::BootstrapGroup("run", dir_->path());
    ASSERT_FALSE(run.empty());
    for (const char* field : {"Depends", "Recommends"}) {
        const testsupport::ProgramOutcome value = Dpkg({"dpkg-deb", "-f", deb_, field});
        ASSERT_EQ(value.status, 0) << value.err;
        const auto relations = Relations(value.out);
        if (std::string(field) == "Depends") {
            ASSERT_FALSE(relations.empty()) << value.out;
        }
        for (const auto& alternatives : relations) {
            EXPECT_TRUE(std::any_of(alternatives.begin(), alternatives.end(),
                                    [&](const std::string& name) { return run.count(name) > 0; }))
                << field << ": " << alternatives.front()
                << " is not in script/bootstrap's run group";
        }
    }
}

// The changelog's latest entry is the version the package carries: a new version needs an
// entry of its own in package/changelog.
TEST_F(Package, ChangelogTellsTheVersionItCarries) {
    const std::string tree = Unpacked();
    const testsupport::ProgramOutcome changelog =
        Dpkg({"gzip", "-dc", tree + "/usr/share/doc/tendrel/changelog.gz"});
    ASSERT_EQ(changelog.status, 0) << changelog.err;
    EXPECT_EQ(changelog.out.rfind("tendrel (" TENDREL_VERSION ") ", 0), 0u) << changelog.out;
}

}  // namespace
