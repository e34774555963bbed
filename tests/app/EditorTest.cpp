// The service editor on the real window: edit mode, loading, the undo snapshot, Use, Save,
// Delete and the pickers, against a real table in the live directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ByteText.h"
#include "app/TDetailsDialog.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/Files.h"
#include "tests/common/Programs.h"
#include "tests/common/Tasks.h"

namespace {

using testsupport::NamedProcess;
using testsupport::UniqueTaskName;

const char kClock[] =
    "[Clock]\nDisplayName=Clock\nPath=/usr/bin/\nCommand=clock\nArgs=-q\nCDToPath=1\n"
    "AutoStart=0\n";

// The six fields as they stand.
struct Fields {
    std::string display, path, command, args;
    bool cd = false, autostart = false;
    friend bool operator==(const Fields&, const Fields&) = default;
};

std::ostream& operator<<(std::ostream& out, const Fields& f) {
    return out << "{" << f.display << "|" << f.path << "|" << f.command << "|" << f.args << "|"
               << f.cd << "|" << f.autostart << "}";
}

Fields Read(const TForm1& form) {
    return {ToBytes(form.ui.edDisplay->text()), ToBytes(form.ui.edPath->text()),
            ToBytes(form.ui.edCmd->text()),     ToBytes(form.ui.edArgs->text()),
            form.ui.cbDC2Path->isChecked(),     form.ui.cbAuto->isChecked()};
}

void Fill(TForm1& form, const Fields& f) {
    form.ui.edDisplay->setText(ToQString(f.display));
    form.ui.edPath->setText(ToQString(f.path));
    form.ui.edCmd->setText(ToQString(f.command));
    form.ui.edArgs->setText(ToQString(f.args));
    form.ui.cbDC2Path->setChecked(f.cd);
    form.ui.cbAuto->setChecked(f.autostart);
}

// Edit mode is the pair: Edit group enabled, New disabled. The two never disagree.
bool InEditMode(const TForm1& form) {
    EXPECT_NE(form.ui.gbEdit->isEnabled(), form.ui.btnNew->isEnabled());
    return form.ui.gbEdit->isEnabled();
}

// Off means every control of the group disabled and the editor blank with no snapshot.
void ExpectEditModeOff(const TForm1& form) {
    EXPECT_FALSE(InEditMode(form));
    for (const QWidget* child : form.ui.gbEdit->findChildren<QWidget*>()) {
        EXPECT_FALSE(child->isEnabled()) << qPrintable(child->objectName());
    }
    EXPECT_EQ(Read(form), Fields{});
    for (const QLineEdit* field :
         {form.ui.edDisplay, form.ui.edPath, form.ui.edCmd, form.ui.edArgs}) {
        EXPECT_TRUE(field->property("hint").toString().isEmpty());
    }
    EXPECT_FALSE(HasUndo);
}

// Selects the entry of that name in the available list and double-clicks the list.
void DoubleClick(TForm1& form, const std::string& name) {
    TListBox& list = *form.ui.lbAvailable;
    const auto& items = list.Items();
    const auto at = std::find(items.begin(), items.end(), name);
    ASSERT_NE(at, items.end()) << name;
    const int row = static_cast<int>(at - items.begin());
    list.setCurrentRow(row);
    const QRect rect = list.visualItemRect(list.item(row));
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// No file of this process can grow past `bytes` while it lives: a write past the limit
// fails (EFBIG), as on a full disk, whoever runs the test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

class Editor : public WindowTest {
protected:
    std::string Table() const { return ReadFile("services.ini"); }
};

TEST_F(Editor, StateTableRowByRow) {
    WriteFile("services.ini", kClock);
    TForm1& form = Open();
    ExpectEditModeOff(form);

    // While off, nothing of the group can be pressed.
    form.ui.btnUse->click();
    form.ui.btnDelete->click();
    EXPECT_EQ(Table(), kClock);

    // New: on, blank, no snapshot, and the display name field takes the typing.
    form.show();
    form.ui.btnNew->click();
    EXPECT_TRUE(InEditMode(form));
    EXPECT_EQ(Read(form), Fields{});
    EXPECT_FALSE(HasUndo);
    EXPECT_EQ(form.focusWidget(), form.ui.edDisplay);

    // Cancel: off.
    form.ui.btnCancel->click();
    ExpectEditModeOff(form);

    // Double-click: on, loaded, snapshot taken. A second one replaces both.
    DoubleClick(form, "Clock");
    EXPECT_TRUE(InEditMode(form));
    EXPECT_EQ(Read(form), (Fields{"Clock", "/usr/bin/", "clock", "-q", true, false}));
    EXPECT_TRUE(HasUndo);

    // Use: stays on; the pickers: stay on.
    form.ui.btnUse->click();
    EXPECT_TRUE(InEditMode(form));
    form.ui.btnOPD->click();
    form.ui.btnOFD->click();
    EXPECT_TRUE(InEditMode(form));

    // Save with a mandatory field empty: a message, on.
    form.ui.edCmd->clear();
    form.ui.btnSave->click();
    EXPECT_EQ(
        prompter_.messages,
        std::vector<std::string>{"Some mandatory fields is missing [Displayname, Path, Command]"});
    EXPECT_TRUE(InEditMode(form));

    // Delete: off.
    form.ui.btnDelete->click();
    ExpectEditModeOff(form);
    EXPECT_EQ(form.ui.lbAvailable->Count(), 0);
    EXPECT_EQ(prompter_.messages.size(), 1u);
}

TEST_F(Editor, LoadingShowsTheRecordAndItsGaps) {
    WriteFile("services.ini",
              "[Full]\nDisplayName=Shown name\nPath=/opt/x/\nCommand=x\nArgs=\"-a b\"\n"
              "CDToPath=1\nAutoStart=1\n"
              "[Gaps]\nPath=\nCDToPath=yes\n"
              "[Odd]\nDisplayName=50% <b>bold</b> \xFF\xC3\xA9\nCommand=c\n");
    TForm1& form = Open();
    const struct {
        const char* name;
        Fields expected;
        const char* trap;
    } cases[] = {
        {"Full",
         {"Shown name", "/opt/x/", "x", "-a b", true, true},
         "the display name comes from its key; quotes are stripped"},
        {"Gaps",
         {"Error reding from inifile", "", "Error reding from inifile", "Error reding from inifile",
          false, false},
         "a missing key shows the error text, an empty one an empty field"},
        {"Odd",
         {"50% <b>bold</b> \xFF\xC3\xA9", "Error reding from inifile", "c",
          "Error reding from inifile", false, false},
         "markup and bytes that are not UTF-8 are shown and kept as they are"},
    };
    for (const auto& c : cases) {
        DoubleClick(form, c.name);
        EXPECT_EQ(Read(form), c.expected) << c.trap;
    }
    // The snapshot is never shown: no tooltip, no placeholder.
    for (const QLineEdit* field :
         {form.ui.edDisplay, form.ui.edPath, form.ui.edCmd, form.ui.edArgs}) {
        EXPECT_TRUE(field->toolTip().isEmpty());
        EXPECT_TRUE(field->placeholderText().isEmpty());
    }
}

TEST_F(Editor, EnterOnTheSelectedEntryLoadsItAndNothingSelectedLoadsNothing) {
    WriteFile("services.ini", kClock);
    TForm1& form = Open();
    TListBox& list = *form.ui.lbAvailable;
    list.setFocus();

    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 100));
    QTest::keyClick(&list, Qt::Key_Return);
    ExpectEditModeOff(form);

    list.setCurrentRow(0);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_TRUE(InEditMode(form));
    EXPECT_EQ(Read(form).display, "Clock");
}

TEST_F(Editor, UndoRestoresTheLoadedRecordAsOftenAsAsked) {
    WriteFile("services.ini", kClock + std::string("[Nameless]\nDisplayName=\nCommand=n\n"));
    TForm1& form = Open();
    DoubleClick(form, "Clock");
    const Fields loaded = Read(form);
    Fill(form, {"Other", "/x/", "y", "-z", false, true});
    form.ui.btnUndo->click();
    EXPECT_EQ(Read(form), loaded);
    Fill(form, {"Again", "", "", "", true, true});
    form.ui.btnUndo->click();
    EXPECT_EQ(Read(form), loaded);

    // A record without a display name leaves nothing to undo to.
    DoubleClick(form, "Nameless");
    EXPECT_FALSE(HasUndo);
    Fill(form, {"typed", "", "", "", false, false});
    form.ui.btnUndo->click();
    EXPECT_EQ(Read(form).display, "typed");

    // Nor does New.
    form.ui.btnCancel->click();
    form.ui.btnNew->click();
    Fill(form, {"new", "/p/", "c", "", true, false});
    form.ui.btnUndo->click();
    EXPECT_EQ(Read(form), (Fields{"new", "/p/", "c", "", true, false}));
}

TEST_F(Editor, UseStoresTheExtractedFormsAndLeavesTheFieldsAsTyped) {
    const struct {
        const char* path;
        const char* command;
        const char* storedPath;
        const char* storedCommand;
        const char* trap;
    } cases[] = {
        {"/opt/tools/", "/opt/tools/daemon", "/opt/tools/", "daemon",
         "the command's directory goes"},
        {"/opt/tools", "daemon", "/opt/", "daemon", "a path without a final / loses its last part"},
        {"tools", "daemon", "", "daemon", "a path without a separator is stored empty"},
        {"Work:Tools", "Work:Tools/daemon", "Work:", "daemon", "\":\" separates too"},
        {"/srv/", "bin\\daemon", "/srv/", "daemon", "so does the backslash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        std::filesystem::remove("services.ini");
        TForm1& form = Open();
        form.ui.btnNew->click();
        const Fields typed{"Svc", c.path, c.command, "-v 50%", true, false};
        Fill(form, typed);
        form.ui.btnUse->click();
        EXPECT_EQ(Table(), std::string("[Svc]\nDisplayName=Svc\nPath=") + c.storedPath +
                               "\nCommand=" + c.storedCommand +
                               "\nArgs=-v 50%\nCDToPath=1\nAutoStart=0\n");
        EXPECT_EQ(Read(form), typed);
        EXPECT_TRUE(InEditMode(form));
        EXPECT_EQ(form.ui.lbAvailable->Items(), std::vector<std::string>{"Svc"});
    }
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(Editor, UseUnderANewNameKeepsTheOldRecordAndLongValuesSurvive) {
    WriteFile("services.ini", kClock);
    TForm1& form = Open();
    DoubleClick(form, "Clock");
    const std::string longArgs(40000, 'a');
    form.ui.edDisplay->setText("Alarm");
    form.ui.edArgs->setText(QString::fromStdString(longArgs));
    form.ui.btnUse->click();
    EXPECT_EQ(form.ui.lbAvailable->Items(), (std::vector<std::string>{"Alarm", "Clock"}));
    EXPECT_EQ(Table(), kClock +
                           std::string("\n[Alarm]\nDisplayName=Alarm\nPath=/usr/bin/\n"
                                       "Command=clock\nArgs=") +
                           longArgs + "\nCDToPath=1\nAutoStart=0\n");
}

TEST_F(Editor, ALineBreakInAFieldWritesNothingOfTheRecord) {
    WriteFile("services.ini", kClock);
    TForm1& form = Open();
    DoubleClick(form, "Clock");
    form.ui.edPath->setText("/new/");
    form.ui.edArgs->setText("one\ntwo");
    form.ui.btnUse->click();
    EXPECT_EQ(prompter_.messages,
              std::vector<std::string>{"Line breaks are not allowed in a service record"});
    EXPECT_EQ(Table(), kClock);
    // The table still holds the old record, as a fresh load shows.
    form.ui.btnCancel->click();
    DoubleClick(form, "Clock");
    EXPECT_EQ(Read(form).path, "/usr/bin/");
}

TEST_F(Editor, AUseWhoseRewriteFailsLeavesThePreviousRecordWhole) {
    WriteFile("services.ini", kClock);
    TForm1& form = Open();
    form.show();
    DoubleClick(form, "Clock");
    Fill(form, {"Clock", "/new/", "newclock", "-n", false, true});

    {
        const FileSizeLimit full(20);
        form.ui.btnUse->click();
    }
    EXPECT_EQ(prompter_.messages, std::vector<std::string>{"Stream write error"});
    EXPECT_EQ(Table(), kClock);
    EXPECT_EQ(testsupport::ListDir(dir_), std::vector<std::string>{"services.ini"});

    // The table in memory is the file's again: loading shows the old record, and the next
    // rewrite (of another record) writes nothing of the failed one.
    DoubleClick(form, "Clock");
    EXPECT_EQ(Read(form), (Fields{"Clock", "/usr/bin/", "clock", "-q", true, false}));
    form.ui.edDisplay->setText("Other");
    form.ui.btnUse->click();
    EXPECT_NE(Table().find("[Clock]\nDisplayName=Clock\nPath=/usr/bin/\nCommand=clock\n"),
              std::string::npos);
}

// The details go with the record in the one rewrite of a Use: when it fails, neither is
// written. Room is left for the record's change alone, which a rewrite of its own would fit.
TEST_F(Editor, AUseWritesTheRecordAndItsDetailsInOneRewrite) {
    WriteFile("services.ini", kClock);
    TForm1& form = Open();
    form.show();
    DoubleClick(form, "Clock");
    form.ui.edArgs->setText("-n");
    form.OpenDetails();
    ASSERT_NE(form.DetailsDialog(), nullptr);
    form.DetailsDialog()->ui.edStopTimeout->setText("30");
    form.DetailsDialog()->accept();

    {
        const FileSizeLimit roomForTheRecordAlone(sizeof kClock - 1);
        form.ui.btnUse->click();
    }
    EXPECT_EQ(prompter_.messages, std::vector<std::string>{"Stream write error"});
    EXPECT_EQ(Table(), kClock);

    form.ui.btnUse->click();
    EXPECT_EQ(Table(),
              "[Clock]\nDisplayName=Clock\nPath=/usr/bin/\nCommand=clock\nArgs=-n\n"
              "CDToPath=1\nAutoStart=0\nStopTimeout=30\n");
}

TEST_F(Editor, SaveChecksTheMandatoryFieldsThenWritesAndMakesThePermanentCopy) {
    const Fields complete{"Svc", "/opt/svc/", "run", "", false, true};
    Fields noDisplay = complete, noPath = complete, noCommand = complete;
    noDisplay.display.clear();
    noPath.path.clear();
    noCommand.command.clear();
    TForm1& form = Open();
    for (const Fields& f : {noDisplay, noPath, noCommand}) {
        form.ui.btnNew->click();
        Fill(form, f);
        form.ui.btnSave->click();
        ASSERT_EQ(prompter_.messages.size(), 1u);
        EXPECT_EQ(prompter_.messages.back(),
                  "Some mandatory fields is missing [Displayname, Path, Command]");
        prompter_.messages.clear();
        EXPECT_TRUE(InEditMode(form));
        EXPECT_FALSE(std::filesystem::exists("services.ini"));
        form.ui.btnCancel->click();
    }

    // Only the arguments may be empty; Save then leaves edit mode with both copies equal.
    form.ui.btnNew->click();
    Fill(form, complete);
    form.ui.btnSave->click();
    EXPECT_TRUE(prompter_.messages.empty());
    ExpectEditModeOff(form);
    const std::string expected =
        "[Svc]\nDisplayName=Svc\nPath=/opt/svc/\nCommand=run\nArgs=\nCDToPath=0\nAutoStart=1\n";
    EXPECT_EQ(Table(), expected);
    EXPECT_EQ(ReadFile(envarc_ + "/services.ini"), expected);
}

// Sends what this process writes to stderr into a file for the life of the scope.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) : saved_(::dup(2)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ < 0 || fd < 0 || ::dup2(fd, 2) < 0) testsupport::Fail("redirecting stderr");
        ::close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_;
};

// The message keeps its first line, and the system's reason follows on the second and on
// stderr.
TEST_F(Editor, AFailedPermanentCopyKeepsTheEditorOpen) {
    TForm1& form = Open();
    const Fields record{"Svc", "/opt/svc/", "run", "-x", false, false};

    // The permanent directory cannot take the copy.
    std::filesystem::remove_all(envarc_);
    WriteFile(envarc_, "a file where the directory should be");
    form.ui.btnNew->click();
    Fill(form, record);
    {
        const StderrToFile err(root_ + "/stderr");
        form.ui.btnSave->click();
    }
    const std::string why = "cannot write " + envarc_ + "/services.ini: Not a directory";
    EXPECT_EQ(prompter_.messages, std::vector<std::string>{"permanent save failed\n" + why});
    EXPECT_EQ(ReadFile(root_ + "/stderr"), "tendrel: permanent save failed: " + why + "\n");
    EXPECT_TRUE(InEditMode(form));
    EXPECT_EQ(Read(form), record);
    EXPECT_NE(Table().find("[Svc]"), std::string::npos);

    // The live directory holds no table (the window works elsewhere): nothing to copy.
    std::filesystem::remove(envarc_);
    std::filesystem::create_directories(envarc_);
    const std::string elsewhere = root_ + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    ::setenv("XDG_RUNTIME_DIR", elsewhere.c_str(), 1);
    prompter_.messages.clear();
    {
        const StderrToFile err(root_ + "/stderr");
        form.ui.btnSave->click();
    }
    EXPECT_EQ(prompter_.messages,
              std::vector<std::string>{"permanent save failed\ncannot read " + elsewhere +
                                       "/tendrel/services.ini: No such file or directory"});
    EXPECT_TRUE(InEditMode(form));
    EXPECT_FALSE(std::filesystem::exists(envarc_ + "/services.ini"));
}

TEST_F(Editor, DeleteErasesTheRecordTheDisplayNameNamesNow) {
    WriteFile("services.ini", kClock + std::string("\n[Alarm]\nCommand=alarm\n"));
    TForm1& form = Open();
    form.show();

    // A changed display name that names no record: nothing erased, nothing written.
    DoubleClick(form, "Clock");
    form.ui.edDisplay->setText("Nothing");
    const std::string before = Table();
    form.ui.btnDelete->click();
    ExpectEditModeOff(form);
    EXPECT_EQ(Table(), before);
    EXPECT_EQ(form.ui.lbAvailable->Items(), (std::vector<std::string>{"Alarm", "Clock"}));

    // One that names another record erases that one, and the loaded record stays.
    DoubleClick(form, "Clock");
    form.ui.edDisplay->setText("alarm");
    form.ui.btnDelete->click();
    EXPECT_EQ(Table(), kClock);
    EXPECT_EQ(form.ui.lbAvailable->Items(), std::vector<std::string>{"Clock"});
    EXPECT_TRUE(TimerOf(form.tmr).isActive());
    EXPECT_GT(TimerOf(form.tmr).remainingTime(), 4500);
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(Editor, DeletingARunningServiceTakesItOffBothListsAndLeavesItRunning) {
    const std::string task = UniqueTaskName("deleted");
    NamedProcess process(task);
    ASSERT_TRUE(process.WaitUntilVisible());
    WriteFile("services.ini", "[Daemon]\nDisplayName=Daemon\nCommand=" + task + "\nCDToPath=1\n");
    TForm1& form = Open();
    ASSERT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Daemon"});
    DoubleClick(form, "Daemon");
    form.ui.btnDelete->click();
    EXPECT_EQ(form.ui.lbAvailable->Count(), 0);
    EXPECT_EQ(form.ui.lbRunning->Count(), 0);
    EXPECT_TRUE(process.WaitUntilVisible());
}

TEST_F(Editor, AFailedDeleteShowsTheErrorAndTheTimerRunsOn) {
    const std::string table = kClock + std::string("\n[Alarm]\nCommand=alarm\n");
    WriteFile("services.ini", table);
    TForm1& form = Open();
    form.show();
    DoubleClick(form, "Clock");
    {
        const FileSizeLimit full(0);
        form.ui.btnDelete->click();
    }
    EXPECT_EQ(prompter_.messages, std::vector<std::string>{"Stream write error"});
    EXPECT_EQ(Table(), table);
    EXPECT_TRUE(TimerOf(form.tmr).isActive());
    // The handler stopped at the failure: the editor is still open on the record.
    EXPECT_TRUE(InEditMode(form));
    EXPECT_EQ(form.ui.lbAvailable->Items(), (std::vector<std::string>{"Alarm", "Clock"}));
}

TEST_F(Editor, WithoutATableUseSaveAndDeleteShowTheOpeningErrorAndChangeNothing) {
    // A socket can be seen but never opened for reading, even by root.
    ASSERT_TRUE(testsupport::MakeSpecialFile(testsupport::Special::Socket, "services.ini"));
    TForm1& form = Open();
    const std::string openError = "Unable to open file \"services.ini\"";
    ASSERT_EQ(prompter_.messages, std::vector<std::string>{openError});
    prompter_.messages.clear();
    form.show();
    form.ui.btnNew->click();
    Fill(form, {"Svc", "/p/", "c", "", false, false});
    for (QPushButton* button : {form.ui.btnUse, form.ui.btnSave, form.ui.btnDelete}) {
        prompter_.messages.clear();
        button->click();
        EXPECT_EQ(prompter_.messages, std::vector<std::string>{openError})
            << qPrintable(button->objectName());
    }
    EXPECT_TRUE(TimerOf(form.tmr).isActive());
    EXPECT_FALSE(std::filesystem::exists(envarc_ + "/services.ini"));
}

TEST_F(Editor, PickersFillTheirFieldsAndRememberWhereTheyWere) {
    TForm1& form = Open();
    form.ui.btnNew->click();
    Fill(form, {"Svc", "/typed/", "typed", "", false, false});

    // The file picker before any directory pick opens with no initial directory, and a
    // cancelled picker changes nothing.
    form.ui.btnOFD->click();
    form.ui.btnOPD->click();
    EXPECT_EQ(Read(form).path, "/typed/");
    EXPECT_EQ(Read(form).command, "typed");

    // The directory picked ends in "/", so that Use keeps it whole.
    picker_.answers.push_back(PickedName{" /srv/my tools\t", ""});
    form.ui.btnOPD->click();
    EXPECT_EQ(Read(form).path, "/srv/my tools/");
    EXPECT_EQ(form.OPD.InitialDir, "/srv/my tools/");

    // The file picker opens there and gives the file name alone; the path stays.
    picker_.answers.push_back(PickedName{"/elsewhere", "prog"});
    form.ui.btnOFD->click();
    EXPECT_EQ(Read(form).command, "prog");
    EXPECT_EQ(Read(form).path, "/srv/my tools/");
    EXPECT_EQ(form.OFD.FileName, "/elsewhere/prog");

    // Cancelled, the directory picker keeps its last answer and where it opens.
    form.ui.btnOPD->click();
    form.ui.btnUse->click();
    EXPECT_NE(Table().find("Path=/srv/my tools/\nCommand=prog\n"), std::string::npos);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"file", ""},
        {"directory", ""},
        {"directory", ""},
        {"file", "/srv/my tools/"},
        {"directory", "/srv/my tools/"},
    };
    ASSERT_EQ(picker_.openings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(picker_.openings[i].kind, expected[i].first) << i;
        EXPECT_EQ(picker_.openings[i].initialDir, expected[i].second) << i;
        EXPECT_EQ(picker_.openings[i].title,
                  expected[i].first == "file" ? "Open existing file" : "Select Directory");
    }
}

// A hand edit of the live table while the window is open is neither lost nor ignored.
TEST_F(Editor, AnotherWritersChangesShowAtTheNextPassAndSurviveAUse) {
    WriteFile("services.ini", kClock);
    TForm1& form = Open();
    form.show();
    DoubleClick(form, "Clock");
    const Fields loaded = Read(form);

    WriteFile("services.ini", kClock + std::string("\n[Hand]\nCommand=h\n"));
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(form.ui.lbAvailable->Items(), (std::vector<std::string>{"Clock", "Hand"}));
    EXPECT_EQ(Read(form), loaded);
    EXPECT_TRUE(InEditMode(form));

    // An edit the pass has not seen yet is read before Use writes.
    WriteFile("services.ini", kClock + std::string("\n[Hand]\nCommand=h\n\n[Late]\n"));
    form.ui.edArgs->setText("-changed");
    form.ui.btnUse->click();
    EXPECT_EQ(form.ui.lbAvailable->Items(), (std::vector<std::string>{"Clock", "Hand", "Late"}));
    EXPECT_NE(Table().find("[Late]"), std::string::npos);
    EXPECT_NE(Table().find("Args=-changed"), std::string::npos);
    EXPECT_TRUE(prompter_.messages.empty());

    // A table that cannot be read for now leaves the lists as they are, silently.
    std::filesystem::remove("services.ini");
    ASSERT_EQ(::mkfifo("services.ini", 0600), 0);
    form.tmrTimer(&form.tmr);
    EXPECT_TRUE(prompter_.messages.empty());
    EXPECT_EQ(form.ui.lbAvailable->Items(), (std::vector<std::string>{"Clock", "Hand", "Late"}));
}

// The desktop starts the services marked Autostart at login through an entry that Save
// keeps in step with the permanent table.
TEST_F(Editor, SaveKeepsTheLoginEntryInStepWithThePermanentTable) {
    const std::string entry = root_ + "/config/autostart/tendrel-autostart.desktop";
    TForm1& form = Open();
    const auto save = [&](const std::string& name, bool autostart) {
        form.ui.btnNew->click();
        form.ui.edDisplay->setText(QString::fromStdString(name));
        form.ui.edPath->setText("/usr/bin/");
        form.ui.edCmd->setText("sleep");
        form.ui.cbAuto->setChecked(autostart);
        form.ui.btnSave->click();
    };

    save("Plain", false);
    EXPECT_FALSE(std::filesystem::exists(entry));

    save("Early", true);
    ASSERT_TRUE(std::filesystem::exists(entry));
    const std::string text = ReadFile(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find(" autostart\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);

    // While it is needed, what the user made of it stays.
    WriteFile(entry, text + "X-Mine=1\n");
    save("Other", false);
    EXPECT_EQ(ReadFile(entry), text + "X-Mine=1\n");

    // Once no record starts at login, the entry goes.
    DoubleClick(form, "Early");
    form.ui.cbAuto->setChecked(false);
    form.ui.btnSave->click();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(prompter_.messages.empty());
}

// The entry runs the program that saved last: a Save from an installed copy moves it away
// from the build directory that wrote it first, by the name alone when PATH finds that
// very program, and the user's own lines of the entry stay. Each Save is pressed in the
// window of a program of its own (tendrel_save_probe), copied to where a window program
// lives in a build tree and in an installation: libexec/tendrel/, under a bin/tendrel.
TEST_F(Editor, SaveFromAnotherProgramRewritesTheLoginEntrysExecAlone) {
    const std::string entry = root_ + "/config/autostart/tendrel-autostart.desktop";
    const std::string build = root_ + "/my build";
    const std::string installed = root_ + "/prefix";
    for (const std::string& tree : {build, installed}) {
        std::filesystem::create_directories(tree + "/bin");
        std::filesystem::create_directories(tree + "/libexec/tendrel");
        // Two different files, each its installation's front command.
        testsupport::WriteFile(tree + "/bin/tendrel", "#!/bin/sh\n# " + tree + "\n", 0755);
        std::filesystem::copy_file(TENDREL_SAVE_PROBE, tree + "/libexec/tendrel/save-probe");
    }
    const auto save = [&](const std::string& tree, const std::string& name, bool autostart,
                          const std::string& path) {
        const std::string probe = tree + "/libexec/tendrel/save-probe";
        const testsupport::ProgramOutcome saved =
            testsupport::RunProgram({.argv = {probe, name, autostart ? "1" : "0"},
                                     .env = {"PATH=" + path},
                                     .inheritEnv = true});
        EXPECT_EQ(saved.status, 0) << "saving " << name << " from " << tree << ": " << saved.err;
    };
    const auto execLine = [&] {
        const std::string text = ReadFile(entry);
        const auto at = text.find("\nExec=");
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };

    // The first Save, from the build tree, names its front command by its full path.
    save(build, "Early", true, "/usr/bin:/bin");
    EXPECT_EQ(execLine(), "Exec=\"" + build + "/bin/tendrel\" autostart");

    // The user hides the entry from the session, names it anew and adds a key of a desktop.
    std::string mine = ReadFile(entry);
    const std::string name = "Name=Tendrel services";
    ASSERT_NE(mine.find(name), std::string::npos) << mine;
    mine.replace(mine.find(name), name.size(), "Name=My services");
    mine += "Hidden=true\nX-GNOME-Autostart-enabled=false\n# mine\n";
    WriteFile(entry, mine);
    const auto withExec = [&](const std::string& exec) {
        std::string text = mine;
        const auto at = text.find("\nExec=") + 1;
        return text.replace(at, text.find('\n', at) - at, exec);
    };

    // A Save from the installed copy moves the entry there; nothing else of it changes.
    save(installed, "Other", false, "/usr/bin:/bin");
    EXPECT_EQ(ReadFile(entry), withExec("Exec=" + installed + "/bin/tendrel autostart"));

    // Where PATH finds that very program, the entry names it alone...
    save(installed, "Third", false, installed + "/bin:/usr/bin:/bin");
    EXPECT_EQ(ReadFile(entry), withExec("Exec=tendrel autostart"));

    // ...but not for another installation's program of the same name.
    save(build, "Fourth", false, installed + "/bin:/usr/bin:/bin");
    EXPECT_EQ(ReadFile(entry), withExec("Exec=\"" + build + "/bin/tendrel\" autostart"));
}

TEST(PickedNames, JoinAsTheDialogsGiveThem) {
    const struct {
        PickedName picked;
        std::string name;
        const char* trap;
    } cases[] = {
        {{"/srv/tools", ""}, "/srv/tools/", "a directory alone gains its /"},
        {{"/", ""}, "/", "the root stays the root"},
        {{"/srv/", "x"}, "/srv/x", "no second / after a drawer that has one"},
        {{"Work:", "x"}, "Work:x", "nor after a volume name"},
        {{"", "x"}, "x", "no drawer: the file name alone"},
        {{" \t/srv/a \n", "x"}, "/srv/a/x", "blanks and controls at the drawer's ends go"},
        {{"/srv", " x "}, "/srv/ x ", "the file name is kept as it is"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinPickedName(c.picked), c.name) << c.trap;
}

}  // namespace
