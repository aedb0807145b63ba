/*
 * Runs the updater's main window against a product on a server, a database and an install folder,
 * and reads the outcome from the widgets, the files on disk and the log. A test fills the product,
 * writes the settings file, gets the window and calls FormCreate, which has finished the check
 * when it returns, so the expectations follow at once. Settings and list files must be in place
 * before that call, and a message box needs its answer armed before the call that opens it. Two
 * tests build windows by hand, because the fixture keeps one window per test.
 */
#include "server_env.h"
#include "texts.h"
#include "tform1.h"
#include "tfrmupload.h"
#include "window_helpers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

#include "ini_file.h"
#include "install.h"
#include "journal.h"

using namespace updater;

namespace {

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A program folder, a product on the server and a database, and the two windows.
class WindowCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server offers program version 7 and names no database version. No list file is
        // written here; a test adds the ones it needs.
        product.write("version.ini", "[lkdatacont]\r\nclient_version=7\r\n");
        product.mkdir("Bin");
        product.mkdir("scripts");
        product.mkdir("data");
    }

    // Builds the windows on the first call and returns the same one afterwards. It shows the
    // window but does not start the check, so a test can connect to signals or arm a message box
    // before it calls FormCreate.
    TForm1& window()
    {
        if (!form) {
            handover = std::make_unique<Tfrmupload>(install.dir());
            form = std::make_unique<TForm1>(install.dir(), handover.get());
            form->show();
        }
        return *form;
    }

    // The installed version decides which lists are due: with 5 here and 7 on the server, 6.ini
    // and 7.ini are newer, while with 7 the check ends as up to date.
    Datainit values(const DatabaseSettings& database, int installed) const
    {
        Datainit v = install.datainitFor(product, database);
        v.clientVersion = installed;
        return v;
    }

    // Members are destroyed in reverse order, so the form goes before the hand-over window it
    // holds a plain pointer to, and both go before the install folder, the database and the
    // product.
    RemoteProduct product;
    TestDatabase testDb;
    Installation install;
    std::unique_ptr<Tfrmupload> handover;
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(WindowCheck, FetchesTheNewerListsAndBuildsTheItemList)
{
    // Lists 4 and 5 are not newer than the installed version 5. They show among the server's files
    // in lvRemote, but they are not fetched and add no rows.
    product.write("log/4.ini", "[a]\r\nName=bin/four.dll\r\ntype=BIN\r\n");
    product.write("log/5.ini", "[a]\r\nName=bin/five.dll\r\ntype=BIN\r\n");
    // Sections c and d both lack a Name. The first gives a row with an empty name and the second
    // counts as a repeat of it, so the four sections make three rows. The Size of c is no number
    // and must reach the column as plain text.
    product.write("log/6.ini",
                  "[a]\r\nName=bin/shared.dll\r\ntype=BIN\r\nSize=600\r\nDate=2026-06-06\r\n"
                  "[b]\r\nName=bin/A.dll\r\ntype=BIN\r\n"
                  "[c]\r\ntype=BIN\r\nSize=no name\r\n"
                  "[d]\r\ntype=SCRIPTS\r\n");
    // shared.dll comes a second time with another type, size and date. The row from 6.ini stays as
    // it was, with BIN, 600 and 2026-06-06, so this list adds only c.dll and 8.sql.
    product.write("log/7.ini",
                  "[a]\r\nName=bin/shared.dll\r\ntype=SCRIPTS\r\nSize=700\r\nDate=2026-07-07\r\n"
                  "[b]\r\nName=bin/c.dll\r\ntype=BIN\r\n"
                  "[c]\r\nName=scripts/8.sql\r\ntype=SCRIPTS\r\nSize=80\r\nDate=2026-08-08\r\n");
    // A list left from an earlier run must be gone after the check, or its item would join the new
    // ones. The .keep file shows that the clearing spares what is not a list.
    writeFile(install / "Update" / "nowlog" / "3.ini", "[a]\r\nName=stale\r\n");
    writeFile(install / "Update" / "nowlog" / ".keep", "");
    install.writeDatainit(values(testDb.settings(), 5));

    TForm1& w = window();
    w.FormCreate();

    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kDatabaseConnected));
    // Rows stand in the order of the lists, 6 before 7, and within a list in the order of its
    // sections. The later columns use the same five positions.
    EXPECT_EQ(columnTexts(w.ListView1, 0),
              (QStringList{"bin/shared.dll", "bin/A.dll", "", "bin/c.dll", "scripts/8.sql"}));
    EXPECT_EQ(columnTexts(w.ListView1, 1), (QStringList{"BIN", "BIN", "BIN", "BIN", "SCRIPTS"}));
    EXPECT_EQ(columnTexts(w.ListView1, 2), (QStringList{"600", "", "no name", "", "80"}));
    EXPECT_EQ(columnTexts(w.ListView1, 3), (QStringList{"2026-06-06", "", "", "", "2026-08-08"}));
    EXPECT_EQ(columnTexts(w.ListView1, 4), QStringList(5, q(text::kRowNotFetched)));
    for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i)
        EXPECT_EQ(w.ListView1->topLevelItem(i)->checkState(0), Qt::Checked);
    // four.dll stands in a list that was not due, so it must not count as listed even though the
    // server has that list.
    EXPECT_TRUE(w.IsListed("bin/A.dll"));
    EXPECT_FALSE(w.IsListed("bin/four.dll"));

    EXPECT_EQ(w.Label8->text(), "5");
    EXPECT_EQ(w.Label10->text(), "7");
    EXPECT_EQ(w.Label14->text(), "1");  // the server's Version.ini has no database_version
    EXPECT_EQ(w.Label12->text(), "1");  // version_log is empty
    EXPECT_TRUE(testDb.tableExists("version_log"));
    EXPECT_TRUE(w.CheckBox1->isChecked());
    EXPECT_TRUE(w.CheckBox2->isChecked());
    // Once an update is on offer the check button is off and the download button is on; a failed
    // or up-to-date check leaves them the other way round.
    EXPECT_FALSE(w.Button1->isEnabled());
    EXPECT_TRUE(w.Button2->isEnabled());
    EXPECT_EQ(w.Edit2->text(), QString::fromStdString("ftp://" + ftpLogin().host));
    EXPECT_EQ(w.CurrentDirEdit->text(), QString::fromStdString(product.productDir()));
    EXPECT_EQ(columnTexts(w.lvRemote, 0), (QStringList{"4.ini", "5.ini", "6.ini", "7.ini"}));
    EXPECT_EQ(columnTexts(w.lvRemote, 3), QStringList(4, q(text::kKindFile)));
    EXPECT_EQ(w.ShellListView1->count(), 2);

    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    // The dot sorts before the digits, which puts .keep first.
    auto names = [](const std::filesystem::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(install / "Update" / "nowlog"), (Names{".keep", "6.ini", "7.ini"}));
    EXPECT_EQ(names(install / "Update" / "log"), (Names{"6.ini", "7.ini"}));
    EXPECT_EQ(names(install / "Update"), (Names{"data", "log", "nowlog", "scripts"}));
    // The server's version file arrives byte for byte, line ends included.
    EXPECT_EQ(readFile(install / "version.ini"), "[lkdatacont]\r\nclient_version=7\r\n");

    // A picture of the window for people to look at; nothing is compared with it.
    EXPECT_TRUE(w.grab().save("updater-window-after-check.png"));
}

TEST_F(WindowCheck, RefusedLoginShowsTheFailureAndAllowsAnotherCheck)
{
    // Only the login is wrong; the database settings are good. CheckBox1 still has to stay clear,
    // since the check ends before it reports a database connection.
    Datainit v = values(testDb.settings(), 1);
    v.ftp.password = "wrong";
    install.writeDatainit(v);
    TForm1& w = window();
    w.FormCreate();
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kCheckFailed));
    EXPECT_TRUE(w.Button1->isEnabled());
    EXPECT_FALSE(w.Button2->isEnabled());
    // The version labels keep their placeholder when the check fails this early, although the
    // installed version stands in the local settings.
    EXPECT_EQ(w.Label8->text(), "--");
    EXPECT_FALSE(w.CheckBox1->isChecked());
}

TEST_F(WindowCheck, MissingProductFolderShowsTheFailure)
{
    Datainit v = values(testDb.settings(), 1);
    // The login succeeds here and the folder does not exist, so the failure comes from a later
    // step than in the test above, yet the window must end in the same state.
    v.productDir = product.productDir() + "missing/";
    install.writeDatainit(v);
    TForm1& w = window();
    w.FormCreate();
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kCheckFailed));
    EXPECT_TRUE(w.Button1->isEnabled());
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 0);
}

TEST_F(WindowCheck, ASecondCheckAsksBeforeDisconnecting)
{
    product.write("log/7.ini", "[a]\r\nName=bin/seven.dll\r\n");
    testDb.exec(std::string(kVersionLogTable));
    // The larger number is picked as a number: compared as text, 3 would come after 12 and Label12
    // would show 3.
    testDb.exec("insert into version_log (version_id) values (3), (12)");
    install.writeDatainit(values(testDb.settings(), 7));
    TForm1& w = window();
    w.FormCreate();
    ASSERT_EQ(w.StatusBar1->currentMessage(), q(text::kUpToDate));
    EXPECT_EQ(w.Label12->text(), "12");
    EXPECT_TRUE(w.Button1->isEnabled());

    // The answer is armed before the click, because the box opens inside the click and the test
    // gets control back only after it has closed.
    auto question = answerNextMessageBox(q("否"));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(*question, q(text::kAskDisconnect));
    // After a No the check does not run, and the window stays as the click left it, with both
    // buttons off and the checking text in the status bar.
    EXPECT_FALSE(w.Button1->isEnabled());
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kChecking));

    // Yes: the check runs again, now without a database; Label12 keeps its value.
    install.writeDatainit(values(unreachableDatabase(), 7));
    // The refused question left the button disabled, and a disabled button ignores the click.
    w.Button1->setEnabled(true);
    question = answerNextMessageBox(q("是"));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(*question, q(text::kAskDisconnect));
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kUpToDate));
    EXPECT_FALSE(w.CheckBox1->isChecked());
    EXPECT_EQ(w.Label12->text(), "12");
    EXPECT_TRUE(w.Button1->isEnabled());
}

TEST_F(WindowCheck, TheDatabaseNeverReachedLeavesLabel12)
{
    product.write("log/6.ini", "[a]\r\nName=bin/six.dll\r\n");
    // A database that cannot be reached does not stop the check: the list is still fetched, its
    // one row is shown and the download stays possible. Only the status text, CheckBox1 and
    // Label12 tell the difference.
    install.writeDatainit(values(unreachableDatabase(), 5));
    TForm1& w = window();
    w.FormCreate();
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kDatabaseNotConnected));
    EXPECT_EQ(w.Label12->text(), "--");
    EXPECT_FALSE(w.CheckBox1->isChecked());
    EXPECT_TRUE(w.Button2->isEnabled());
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 1);
}

TEST_F(WindowCheck, ClosingWritesHostAndModeAndKeepsTheRest)
{
    // The settings are written as raw text so that the comment, the order of the keys and the line
    // ends can be compared after closing. The value "no" is read as off, leaves CheckBox2 clear
    // and is written back as 0.
    writeFile(
        install / "Datainit.inf",
        "; written by the installer\r\n[lkdatacont]\r\nupdate=127.0.0.1:1\r\ndatapw=no\r\nport=3306\r\n");
    TForm1& w = window();
    w.FormCreate();
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kCheckFailed));
    EXPECT_FALSE(w.CheckBox2->isChecked());
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(
        readFile(install / "Datainit.inf"),
        "; written by the installer\r\n[lkdatacont]\r\nupdate=127.0.0.1:1\r\ndatapw=0\r\nport=3306\r\n");
}

TEST_F(WindowCheck, ClosingDuringATransferAbortsIt)
{
    product.write("log/8.ini", std::string(1024 * 1024, ';'));  // the server stalls after 64 KiB
    Datainit v = values(unreachableDatabase(), 5);
    // This login makes the server stop in the middle of the file, so the transfer cannot end by
    // itself and only closing the window gets FormCreate to return.
    v.ftp = ftpLogin("-stall");
    install.writeDatainit(v);
    TForm1& w = window();
    std::vector<bool> buttonsDuringTransfer;
    // The speed text appears only while data arrives, which makes it the moment to look at the
    // buttons and close. The visibility test keeps a later message from closing the window again
    // and overwriting the recorded state.
    QObject::connect(w.StatusBar1, &QStatusBar::messageChanged, [&](const QString& message) {
        if (!message.startsWith(q(text::kSpeedPrefix)) || !w.isVisible()) return;
        buttonsDuringTransfer = {w.Button1->isEnabled(), w.Button2->isEnabled()};
        w.close();
    });
    w.FormCreate();
    EXPECT_EQ(buttonsDuringTransfer, (std::vector<bool>{false, false}));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kCheckFailed));
    // The part that had arrived must not stay behind, where it could pass for a complete list.
    EXPECT_FALSE(std::filesystem::exists(install / "Update" / "nowlog" / "8.ini"));
    EXPECT_EQ(IniFile::load(install / "datainit.inf").value("lkdatacont", "datapw"), "1");
}

TEST_F(WindowCheck, ReasonsReachMemo1AndTheLogButNoSecretDoes)
{
    // The right password is kept apart from the wrong one set below, because neither of them may
    // turn up in the log or a memo.
    const std::string ftpPassword = ftpLogin().password;
    Datainit v = values(testDb.settings(), 1);
    v.ftp.password = "ftp-secret-" + uniqueName();
    install.writeDatainit(v);
    TForm1& w = window();
    w.FormCreate();
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kCheckFailed));
    EXPECT_TRUE(w.Memo1->toPlainText().contains(q("check failed: cannot log in to the update server: ")))
        << w.Memo1->toPlainText().toStdString();

    // The login is right now, the database's password is not.
    product.write("log/1.ini", "");
    TestDatabase other;
    Datainit wrongDb = values(other.settings(), 1);
    wrongDb.db.password = "db-secret-" + uniqueName();
    install.writeDatainit(wrongDb);
    // window() would hand back the first form, so the second check gets its own windows. Both use
    // the same install folder and therefore the same log file.
    Tfrmupload handover2(install.dir());
    TForm1 second(install.dir(), &handover2);
    second.show();
    second.FormCreate();
    EXPECT_FALSE(second.CheckBox1->isChecked());
    EXPECT_TRUE(second.Memo1->toPlainText().contains(q("cannot connect to the database: ")))
        << second.Memo1->toPlainText().toStdString();

    const std::string logged = readFile(install / kLogFile);
    // This proves that the server's reason does reach the log, so the searches below do not pass
    // merely because nothing was written. Such a reason usually names the user, and user names are
    // among the strings that must be absent.
    EXPECT_NE(logged.find("Access denied"), std::string::npos) << logged;  // the server's own reason
    const std::string key = formatSettingsKey(Installation::key());
    for (const std::string& secret :
         {v.ftp.password, v.ftp.user, ftpPassword, wrongDb.db.password, wrongDb.db.user, key}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
        EXPECT_FALSE(w.Memo1->toPlainText().contains(QString::fromStdString(secret))) << secret;
        EXPECT_FALSE(second.Memo1->toPlainText().contains(QString::fromStdString(secret))) << secret;
    }
}

TEST_F(WindowCheck, AnInterruptedUpdateIsTakenToItsEndFirstAndShown)
{
    product.write("log/7.ini", "[a]\r\nName=bin/seven.dll\r\n");
    install.writeDatainit(values(testDb.settings(), 6));
    // An install that had every file in place when the updater was stopped.
    writeFile(install / "a.dll", "old a");
    writeFile(install / "Update" / "a.dll", "new a");
    InstallPlan plan;
    // The staged file is written first, since its description is taken from the disk here.
    plan.files.push_back(
        {install / "Update" / "a.dll", "a.dll", *describeFile(install / "Update" / "a.dll")});
    plan.clientVersion = 7;
    UpdateLog log(install.dir());
    // The install stops short of its last step and leaves the journal behind. FormCreate finds
    // that journal, finishes the work, raises the version from 6 to the plan's 7 and removes it.
    Installer(install.dir(), log).install(plan);

    auto box = answerNextMessageBox(q("确定"));
    TForm1& w = window();
    w.FormCreate();
    EXPECT_EQ(*box, q(text::kRecoveredRolledForward));
    EXPECT_TRUE(w.Memo1->toPlainText().contains(q("an interrupted install was finished")));
    EXPECT_FALSE(std::filesystem::exists(install / kJournalFile));
    EXPECT_EQ(readFile(install / "a.dll"), "new a");
    // Then the check ran, from the finished version.
    EXPECT_EQ(w.Label8->text(), "7");
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kUpToDate));
}

TEST_F(WindowCheck, ARefusedReleaseShowsWhyInTheStatusBarMemo1AndTheLog)
{
    const struct {
        const char* name;
        // Runs after the release has been signed. The first case changes a list and leaves the old
        // signature, so the list no longer matches; the second signs again, so the names are the
        // only thing left to refuse.
        std::function<void(RemoteProduct&)> spoil;
        const char* status;
        const char* reason;
    } cases[] = {
        {"a list file changed after signing",
         [](RemoteProduct& p) { p.write("log/2.ini", "[a]\r\nName=bin/other.dll\r\ntype=BIN\r\n"); },
         text::kListFileRefused, "the list file log/2.ini is not the one the release signed"},
        {"names that differ only in case",
         [](RemoteProduct& p) {
             p.write(
                 "log/2.ini",
                 "[a]\r\nName=data/Readme.txt\r\ntype=DATA\r\n[b]\r\nName=data/readme.txt\r\ntype=DATA\r\n");
             p.write("data/Readme.txt", "one");
             p.write("data/readme.txt", "two");
             p.sign();
         },
         text::kUnsafeNames, "data/Readme.txt and data/readme.txt (names that differ only in case)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server product, install folder and windows, so no log line or
        // memo text of one case can satisfy the next.
        RemoteProduct release;
        release.write("version.ini", "[lkdatacont]\r\nclient_version=2\r\n");
        release.write("log/2.ini", "[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n");
        release.write("bin/a.dll", "library a");
        release.sign();
        c.spoil(release);
        Installation here;
        Datainit v = here.datainitFor(release, unreachableDatabase());
        here.writeDatainit(v);
        Tfrmupload handover2(here.dir());
        TForm1 w(here.dir(), &handover2);
        w.show();
        w.FormCreate();
        EXPECT_EQ(w.StatusBar1->currentMessage(), q(c.status));
        EXPECT_TRUE(w.Memo1->toPlainText().contains(q(c.reason))) << w.Memo1->toPlainText().toStdString();
        EXPECT_NE(readFile(here / kLogFile).find(c.reason), std::string::npos);
        // A refused release must not be offered for download.
        EXPECT_FALSE(w.Button2->isEnabled());
    }
}
