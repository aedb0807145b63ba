/*
 * Takes the updater through a whole pass: check, download, scripts, install, version record and
 * start of the main program. checked() signs the release, writes the settings and runs the first
 * check; download() then presses the button and runs the event loop until the hand-over ends it.
 * Between the two a test can spoil something that the check has already accepted. The progress
 * bars are watched through signals, because their final values say nothing about the way there.
 */
#include "ini_file.h"
#include "server_env.h"
#include "text_codec.h"
#include "texts.h"
#include "tform1.h"
#include "tfrmupload.h"
#include "window_helpers.h"

#include <QCheckBox>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>

using namespace updater;

namespace {

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

const char* const kServerVersions = "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=9\r\n";
// Reads from t8, so it works only after 8.sql has run. The 8 inserted there becomes 9 here, which
// proves both the order of the scripts and that each statement of 8.sql took effect.
const char* const kScript9 = "create table t9 as select id + 1 as id from t8";

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The first IPv4 address of the local host name, to compare with the Hostip column; empty when the
// name has none.
std::string hostAddress()
{
    for (const QHostAddress& a : QHostInfo::fromName(QHostInfo::localHostName()).addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a.toString().toStdString();
    return "";
}

// Lists files at any depth by their path relative to dir, with forward slashes and sorted. Folders
// are left out, so a tree of empty folders gives an empty list. A missing dir throws.
std::vector<std::string> files(const std::filesystem::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.push_back(e.path().lexically_relative(dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// An installation at program version 2 and database version 6, a signed release 3 / 9
// on the server, and the windows after their first check.
class WindowPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        product.write("version.ini", kServerVersions);
        product.write("bin/a.dll", "library a");
        product.write("bin/b.dll", "library b");
        // Script 5 lies below the database's version 6 and is not due; 8 and 9 are.
        product.write("scripts/5.sql", "create table t5 (id int)");
        product.write("scripts/8.sql", "create table t8 (id int);\ninsert into t8 values (8);");
        product.write("scripts/9.sql", kScript9);
        product.write("data/readme.txt", "说明");
        testDb.exec(std::string(kVersionLogTable));
        testDb.exec("insert into version_log (version_id) values (6)");
        // The hand-over starts this copy at the end of a pass; the name has to match mainProgram
        // below.
        std::filesystem::copy_file(MAIN_PROGRAM, install / "lumora-main");
        values = install.datainitFor(product, testDb.settings());
        values.clientVersion = 2;
        values.mainProgram = "lumora-main";
    }

    // Lists the items in the release's one list file, signs it, and runs the check.
    TForm1& checked(const std::string& listFile)
    {
        product.write("log/3.ini", listFile);
        // Signing comes after the last change to the product. A test that adds or replaces a
        // server file does so before it calls checked(), or the signature would not cover it.
        product.sign();
        install.writeDatainit(values);
        handover = std::make_unique<Tfrmupload>(install.dir());
        form = std::make_unique<TForm1>(install.dir(), handover.get());
        form->show();
        form->FormCreate();
        EXPECT_TRUE(form->Button2->isEnabled());
        // Connected after the first check, so the sets hold only what happens from here on.
        QObject::connect(form->ProgressBar2, &QProgressBar::valueChanged,
                         [this](int v) { overall.insert(v); });
        // The current bar's maximum while a file arrives: seen when the bar moves, and when
        // the speed text changes (a bar without maximum never moves).
        QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [this](int v) {
            if (v > 0) currentMaxima.insert(form->ProgressBar1->maximum());
        });
        QObject::connect(form->StatusBar1, &QStatusBar::messageChanged, [this](const QString& m) {
            if (m.startsWith(q(text::kSpeedPrefix))) currentMaxima.insert(form->ProgressBar1->maximum());
        });
        return *form;
    }

    // Presses Button2 and runs the application until the hand-over ends it.
    int download(TForm1& w)
    {
        // The click is queued so that it happens inside exec(). An exit requested before the event
        // loop runs would have no effect, and exec() would then wait for the guard.
        QTimer::singleShot(0, w.Button2, [&w] {
            EXPECT_TRUE(w.Button2->isEnabled());
            QTest::mouseClick(w.Button2, Qt::LeftButton);
        });
        QTimer guard;
        guard.setSingleShot(true);
        // Ends a pass that hangs after 60 seconds with 99, which differs from the 0 of a normal
        // hand-over.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(60000);
        return QCoreApplication::exec();
    }

    RemoteProduct product;
    TestDatabase testDb;
    Installation install;
    Datainit values;
    std::unique_ptr<Tfrmupload> handover;
    std::unique_ptr<TForm1> form;
    std::set<int> overall;
    std::set<int> currentMaxima;
};

}  // namespace

TEST_F(WindowPass, InstallsAppliesRecordsStartsTheMainProgramAndEnds)
{
    // A copy left from an earlier run must not get in the way: the row still ends as done, and the
    // folder is empty of files afterwards.
    writeFile(install / "Update" / "scripts" / "5.sql", "an old local copy");
    TForm1& w = checked(
        "[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n"
        "[b]\r\nName=scripts/5.sql\r\ntype=SCRIPTS\r\n"
        "[c]\r\nName=scripts/8.sql\r\ntype=SCRIPTS\r\n"
        "[d]\r\nName=scripts/9.sql\r\ntype=SCRIPTS\r\n"
        "[e]\r\nName=data/readme.txt\r\ntype=DATA\r\n");
    ASSERT_EQ(w.Label12->text(), "6");
    ASSERT_EQ(w.Label14->text(), "9");

    EXPECT_EQ(download(w), 0);
    EXPECT_TRUE(w.isVisible());  // ended by the hand-over, not by closing the window
    EXPECT_EQ(columnTexts(w.ListView1, 4), QStringList(5, q(text::kRowDone)));
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kReady));
    EXPECT_EQ(w.ProgressBar2->value(), 0);
    // The bar is back at 0 by now, so the highest value it reached is taken from the ordered set:
    // 5 for five finished rows.
    EXPECT_EQ(*overall.rbegin(), 5);
    EXPECT_TRUE(currentMaxima.contains(9));  // the SIZE of bin/a.dll while it arrived

    using Names = std::vector<std::string>;
    EXPECT_EQ(files(install / "Update"), Names{});
    for (const char* folder : {"data", "log", "nowlog", "scripts"})
        EXPECT_TRUE(std::filesystem::is_directory(install / "Update" / folder));
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_EQ(readFile(install / "data" / "readme.txt"), "说明");
    // Every signed file of the rows is installed; 5.sql, which the database has already, is not run.
    EXPECT_EQ(files(install / "scripts"), (Names{"5.sql", "8.sql", "9.sql"}));
    EXPECT_EQ(files(install / "nowlog"), Names{"3.ini"});

    EXPECT_FALSE(testDb.tableExists("t5"));
    EXPECT_EQ(testDb.query("select id from t9"), (Rows{{"9"}}));
    // Two scripts ran but one row is added: it carries the release's version 9 and the text of the
    // last script only.
    const std::string log = "#scripts/9.sql\r\n" + std::string(kScript9) + "\r";
    EXPECT_EQ(testDb.query("select version_id, Hostip, sql_text from version_log where version_id <> 6"),
              (Rows{{"9", hostAddress(), log}}));
    // The memo shows the log with its line breaks as the platform draws them.
    EXPECT_TRUE(w.Memo1->toPlainText().startsWith(q("#scripts/9.sql\n") + q(kScript9)))
        << w.Memo1->toPlainText().toStdString();
    EXPECT_EQ(install.installedVersions(), "3/9");

    std::filesystem::path marker = install / "main-program.marker";
    // The main program is a process of its own and may write its marker after the updater's event
    // loop has ended, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(marker); }, 10000));
    EXPECT_EQ(readFile(marker), install.dir().string() + "\n0\n");
}

TEST_F(WindowPass, FailedAndUntickedRowsShowAndRaiseNoVersions)
{
    product.write("bin/gone.dll", "soon gone");
    TForm1& w = checked(
        "[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n"
        "[b]\r\nName=bin/gone.dll\r\ntype=BIN\r\n"
        "[c]\r\nName=bin/b.dll\r\ntype=BIN\r\n"
        "[d]\r\nName=scripts/8.sql\r\ntype=SCRIPTS\r\n"
        "[e]\r\nName=data/readme.txt\r\ntype=DATA\r\n");
    // Removed after signing and checking, so the release is accepted and the failure comes in the
    // download.
    std::filesystem::remove(product.local("bin/gone.dll"));
    w.ListView1->topLevelItem(2)->setCheckState(0, Qt::Unchecked);

    EXPECT_EQ(download(w), 0);
    EXPECT_EQ(columnTexts(w.ListView1, 4),
              (QStringList{q(text::kRowDone), q(text::kRowFailed), q(text::kRowNotFetched), q(text::kRowDone),
                           q(text::kRowDone)}));
    EXPECT_EQ(w.ProgressBar2->maximum(), 5);
    // Of five rows one failed, so the bar stops at 4.
    EXPECT_EQ(*overall.rbegin(), 4);  // the failed row does not count, the unticked one does
    EXPECT_FALSE(std::filesystem::exists(install / "b.dll"));
    EXPECT_FALSE(std::filesystem::exists(install / "gone.dll"));
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_TRUE(testDb.tableExists("t8"));
    // Every script due ran: the database is at the release's version; the program is not.
    EXPECT_EQ(install.installedVersions(), "2/9");
    EXPECT_TRUE(w.Memo1->toPlainText().contains(q("[bin/gone.dll] fetch failed: ")))
        << w.Memo1->toPlainText().toStdString();
}

TEST_F(WindowPass, AServerWithoutSizeLeavesTheCurrentBarWithoutMaximum)
{
    values.ftp = ftpLogin("-nosize");
    // The comparison below needs at least one speed text during the transfer, so the file is 3 MiB
    // rather than a few bytes.
    product.write("bin/big.dll", std::string(3 << 20, 'b'));
    TForm1& w = checked("[a]\r\nName=bin/big.dll\r\ntype=BIN\r\n");
    currentMaxima.clear();
    EXPECT_EQ(download(w), 0);
    EXPECT_EQ(columnTexts(w.ListView1, 4), QStringList{q(text::kRowDone)});
    // A maximum of 0 is Qt's busy bar, which shows activity without a share. No other maximum may
    // have been seen.
    EXPECT_EQ(currentMaxima, std::set<int>{0});
    EXPECT_EQ(std::filesystem::file_size(install / "big.dll"), 3u << 20);
}

TEST_F(WindowPass, AFailingScriptIsShownAndNotRecorded)
{
    // The first statement is good and the second is not, so the script fails halfway. The version
    // row must not be written even though part of the script has run.
    product.write("scripts/8.sql", "create table t8 (id int);\nthis is no sql;");
    TForm1& w = checked("[c]\r\nName=scripts/8.sql\r\ntype=SCRIPTS\r\n[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n");
    EXPECT_EQ(download(w), 0);
    // The failed script does not stop the rows after it: a.dll is still fetched.
    EXPECT_EQ(columnTexts(w.ListView1, 4), (QStringList{q(text::kRowFailed), q(text::kRowDone)}));
    EXPECT_EQ(w.StatusBar1->currentMessage(), q(text::kScriptFailed));
    EXPECT_TRUE(
        w.Memo1->toPlainText().startsWith(q("#scripts/8.sql\ncreate table t8 (id int);\nthis is no sql;")));
    EXPECT_EQ(testDb.query("select count(*) from version_log"), (Rows{{"1"}}));
    // The dash means that the database did not reach the release's version, because a script that
    // was due failed. The program's version is held back as well.
    EXPECT_EQ(install.installedVersions(), "2/-");
}

TEST_F(WindowPass, ClosingDuringThePassAbortsItAndTheUpdaterEnds)
{
    // The check passes on this server because its files are far below the 64 KiB at which it
    // stalls.
    values.ftp = ftpLogin("-stall");
    product.write("bin/big.dll", std::string(1 << 20, 'b'));  // the server stalls after 64 KiB
    TForm1& w = checked("[a]\r\nName=bin/big.dll\r\ntype=BIN\r\n[b]\r\nName=bin/a.dll\r\ntype=BIN\r\n");
    QObject::connect(w.StatusBar1, &QStatusBar::messageChanged, [&w](const QString& m) {
        // Button2 is off only once the pass has begun, and the window is visible only until the
        // first close, so this closes it exactly once and during the download.
        if (m.startsWith(q(text::kSpeedPrefix)) && w.isVisible() && !w.Button2->isEnabled()) w.close();
    });
    download(w);
    EXPECT_FALSE(w.isVisible());
    // The second row was not the one being transferred, but it fails too, since nothing more is
    // fetched after the abort.
    EXPECT_EQ(columnTexts(w.ListView1, 4), (QStringList{q(text::kRowFailed), q(text::kRowFailed)}));
    EXPECT_FALSE(std::filesystem::exists(install / "big.dll"));
    EXPECT_EQ(files(install / "Update"), std::vector<std::string>{});
    // No script was due: the database is at the release's version; the program is not.
    EXPECT_EQ(install.installedVersions(), "2/9");
}

TEST_F(WindowPass, ADatabaseReachedInTheFirstCheckButNotInTheSecondRunsNoScript)
{
    TForm1& w = checked("[c]\r\nName=scripts/8.sql\r\ntype=SCRIPTS\r\n[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n");
    ASSERT_EQ(w.Label12->text(), "6");
    values.db = unreachableDatabase();
    // The second check reads the settings file again, so changing the values alone would not be
    // enough.
    install.writeDatainit(values);
    auto question = answerNextMessageBox(q("是"));
    // The first check found an update and left this button off, and a disabled button ignores the
    // click.
    w.Button1->setEnabled(true);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_EQ(*question, q(text::kAskDisconnect));
    ASSERT_FALSE(w.CheckBox1->isChecked());
    ASSERT_EQ(w.Label12->text(), "6");  // shown as it was; the pass goes by the latest check
    EXPECT_EQ(download(w), 0);
    EXPECT_EQ(columnTexts(w.ListView1, 4), (QStringList{q(text::kRowFailed), q(text::kRowDone)}));
    EXPECT_FALSE(testDb.tableExists("t8"));
    EXPECT_EQ(testDb.query("select count(*) from version_log"), (Rows{{"1"}}));
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_EQ(install.installedVersions(), "2/-");
    EXPECT_TRUE(w.Memo1->toPlainText().contains(q("the database is not connected")));
}

TEST_F(WindowPass, AnInstallThatFailsIsRolledBackShownAndStartsTheOldProgram)
{
    writeFile(install / "b.dll", "old b");
    TForm1& w = checked("[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n[b]\r\nName=bin/b.dll\r\ntype=BIN\r\n");
    std::filesystem::remove(install / "b.dll");
    // A folder that is not empty cannot be replaced by a file, so the install fails at b.dll. It
    // is put there after the check, when the download is already on offer.
    std::filesystem::create_directories(install / "b.dll" / "in the way");
    auto box = answerNextMessageBox(q("确定"));
    EXPECT_EQ(download(w), 0);
    EXPECT_TRUE(box->startsWith(q(text::kCopyFailed)));
    // The rows tell about the download, which succeeded; the failed install is reported by the box
    // and the memo.
    EXPECT_EQ(columnTexts(w.ListView1, 4), (QStringList{q(text::kRowDone), q(text::kRowDone)}));
    // There was no a.dll before the pass, so rolling back means that it is gone again.
    EXPECT_FALSE(std::filesystem::exists(install / "a.dll"));
    EXPECT_EQ(readFile(install / "Update" / "a.dll"), "library a");  // kept; offered again
    EXPECT_EQ(install.installedVersions(), "2/9");
    EXPECT_TRUE(w.Memo1->toPlainText().contains(q("the update was not installed")));
    std::filesystem::path marker = install / "main-program.marker";
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(marker); }, 10000));
}
