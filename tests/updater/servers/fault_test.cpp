// The updater stopped the hard way, as a pharmacy's machine meets it: killed at
// several points, its disk full, a program file in use, the FTP server or the
// database gone in the middle. Each test injects the real fault into a real run
// of the updater's core (updater_pass_driver, a process of its own), checks what
// is left against the invariants of an update, then lets a clean run finish:
//   - every file of the release is byte for byte its old or its new version, and
//     never missing if it was there before;
//   - client_version is raised only when every file is new, database_version only
//     when every script ran; datainit.inf keeps every other value;
//   - the next clean run recovers and ends fully updated.
#include "server_env.h"

#include "database.h"
#include "ini_file.h"
#include "install.h"
#include "journal.h"
#include "update_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace updater;

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Polls `done` until it holds or `seconds` pass.
bool waitUntil(const std::function<bool()>& done, int seconds = 60)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

std::uintmax_t sizeOf(const std::filesystem::path& file)
{
    std::error_code ec;
    std::uintmax_t n = std::filesystem::file_size(file, ec);
    return ec ? 0 : n;
}

std::string contentOf(const std::filesystem::path& file)
{
    std::error_code ec;
    return std::filesystem::exists(file, ec) ? readFile(file) : std::string();
}

// A program of the test's own, in its own process; killed when the object goes.
class Child {
public:
    // `output` receives its standard output and error; `fileLimit` caps every file it
    // writes (SIGXFSZ ignored, so a write past it fails with EFBIG).
    Child(std::vector<std::string> args, const std::filesystem::path& output,
          std::optional<rlim_t> fileLimit = {}, std::vector<std::string> env = {})
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (fileLimit) {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{*fileLimit, *fileLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            for (auto& e : env) ::putenv(e.data());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() { kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running()
    {
        if (pid_ <= 0 || exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
        }
        return !exited_;
    }
    void kill()
    {
        if (!running()) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        exited_ = true;
    }
    // The exit code; -1 when it had to be killed after `seconds`.
    int wait(int seconds = 120)
    {
        if (!waitUntil([this] { return !running(); }, seconds)) {
            kill();
            return -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// Runs a script of the kit to its end; true when it succeeded.
bool runScript(std::vector<std::string> args, std::vector<std::string> env = {})
{
    TempDir out;
    Child child(std::move(args), out / "output", {}, std::move(env));
    bool ok = child.wait() == 0;
    if (!ok) std::cerr << readFile(out / "output");
    return ok;
}

// An FTP server of the test's own serving the shared root, to be stopped by its process id.
class PrivateFtp {
public:
    PrivateFtp()
    {
        child_.emplace(std::vector<std::string>{"/usr/bin/python3", UPDATER_SCRIPTS_DIR "/ftp-server.py",
                                                "--root", servers().ftpRoot.string(), "--user", "private",
                                                "--password", "private-pass", "--slow-rate", "131072",
                                                "--port-file", (dir_ / "port").string()},
                       dir_ / "log");
        if (!waitUntil([&] { return std::filesystem::exists(dir_ / "port"); }, 20))
            throw std::runtime_error("the private FTP server did not start: " + contentOf(dir_ / "log"));
        port_ = std::stoi(readFile(dir_ / "port"));
    }
    FtpSettings login(const std::string& variant = "") const
    {
        return {"127.0.0.1:" + std::to_string(port_), "private" + variant, "private-pass", false, false, ""};
    }
    void kill() { child_->kill(); }

private:
    TempDir dir_;
    std::optional<Child> child_;
    int port_ = 0;
};

// A MariaDB server of the test's own, to be stopped by its process id and brought back.
class PrivateMariaDb {
public:
    PrivateMariaDb()
    {
        if (!runScript(
                {UPDATER_SCRIPTS_DIR "/mariadb-server", "start", dir_.path().string(), "admin", "admin-pass"},
                {"MARIADB_TEMPLATE=" + (serversDir() / "mariadb" / "template").string()}))
            throw std::runtime_error("the private MariaDB server did not start");
        for (const std::string& line : lines(readFile(dir_ / "mariadb.env")))
            if (line.starts_with("MARIADB_PORT="))
                server_ = {std::stoi(line.substr(13)), "admin", "admin-pass"};
    }
    ~PrivateMariaDb() { runScript({UPDATER_SCRIPTS_DIR "/mariadb-server", "stop", dir_.path().string()}); }
    const DbServer& server() const { return server_; }
    void kill() const
    {
        pid_t pid = std::stoi(readFile(dir_ / "mariadbd.launch-pid"));
        ::kill(pid, SIGKILL);
        waitUntil([pid] { return ::kill(pid, 0) != 0; }, 20);
    }
    void resume() const
    {
        ASSERT_TRUE(runScript({UPDATER_SCRIPTS_DIR "/mariadb-server", "resume", dir_.path().string()}));
    }

private:
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    TempDir dir_;
    DbServer server_;
};

// An installation at program 2 / database 6 and, on the server, release 3 / 9:
// a changed library, a changed and a new data file, two scripts (7 may run only
// once; 8 can run again, and waits while ctl.slow is 1), and a big file last.
class Fault : public ::testing::Test {
protected:
    // `disk`: the program folder on a tmpfs of this size; `bigBytes`: the release's
    // bin/big.bin; `database`: a server other than the fixture's.
    void prepare(std::size_t disk = 0, std::size_t bigBytes = 3 << 20, std::optional<DbServer> database = {})
    {
        std::filesystem::remove(driverOutput / "output");
        install.emplace(disk);
        testDb.emplace(database.value_or(sharedDbServer()));
        product.write("version.ini", "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=9\r\n");
        product.write("bin/a.dll", "new a");
        product.write("data/readme.txt", "new readme");
        product.write("data/new.txt", "brand new");
        product.write("scripts/7.sql", "create table t7 (id int);\ninsert into t7 values (7);");
        product.write("scripts/8.sql",
                      "create table if not exists t8 (id int);\n"
                      "select sleep((select coalesce(max(slow), 0) from ctl) * 60);\n"
                      "insert into t8 select 8 from dual where not exists (select 1 from t8 where id = 8);");
        writeBig(product.local("bin/big.bin"), "new big", bigBytes);
        product.write("log/3.ini",
                      "[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n[b]\r\nName=data/readme.txt\r\ntype=DATA\r\n"
                      "[c]\r\nName=data/new.txt\r\ntype=DATA\r\n[d]\r\nName=scripts/7.sql\r\ntype=SCRIPTS\r\n"
                      "[e]\r\nName=scripts/8.sql\r\ntype=SCRIPTS\r\n[f]\r\nName=bin/big.bin\r\ntype=BIN\r\n");
        product.sign();

        writeFile(*install / "a.dll", "old a");
        writeFile(*install / "data" / "readme.txt", "old readme");
        writeBig(*install / "big.bin", "old big", 64 * 1024);
        std::filesystem::copy_file(MAIN_PROGRAM, *install / "lumora-main");
        std::filesystem::create_directories(*install / "Update" / "nowlog");
        testDb->exec(std::string(kVersionLogTable));
        testDb->exec("insert into version_log (version_id) values (6)");
        testDb->exec("create table ctl (slow int)");
        testDb->exec("insert into ctl values (0)");
        values = install->datainitFor(product, testDb->settings());
        values.clientVersion = 2;
        values.mainProgram = "lumora-main";
        install->writeDatainit(values);
        settingsBefore = datainitEntries();
        // Each file of the release: where it lies in the program folder, and on the server.
        const std::pair<const char*, const char*> files[] = {{"a.dll", "bin/a.dll"},
                                                             {"data/readme.txt", "data/readme.txt"},
                                                             {"data/new.txt", "data/new.txt"},
                                                             {"scripts/7.sql", "scripts/7.sql"},
                                                             {"scripts/8.sql", "scripts/8.sql"},
                                                             {"big.bin", "bin/big.bin"}};
        releaseFiles.clear();
        for (const auto& [installed, served] : files)
            releaseFiles[installed] = {describeFile(*install / installed),
                                       *describeFile(product.local(served))};
        // A script is fetched (and so lands in the program folder) only while it is due.
        scripts = {"scripts/7.sql", "scripts/8.sql"};
    }

    static void writeBig(const std::filesystem::path& file, const std::string& head, std::size_t bytes)
    {
        writeFile(file, head);
        std::filesystem::resize_file(file, bytes);  // sparse: quick to make, whatever its size
    }

    void useFtp(const FtpSettings& login)
    {
        values.ftp = login;
        values.host = login.host;
        install->writeDatainit(values);
        settingsBefore = datainitEntries();
    }

    std::map<std::string, std::string> datainitEntries() const
    {
        std::map<std::string, std::string> entries;
        IniFile ini = IniFile::load(*install / "datainit.inf");
        for (const auto& section : ini.sections())
            for (const auto& e : section.entries)
                if (e.key != "client_version" && e.key != "database_version")
                    entries[section.name + "." + e.key] = e.value;
        return entries;
    }

    std::unique_ptr<Child> startDriver(std::optional<rlim_t> fileLimit = {})
    {
        return std::make_unique<Child>(std::vector<std::string>{PASS_DRIVER, install->dir().string()},
                                       driverOutput.path() / "output", fileLimit);
    }
    void runDriver(std::optional<rlim_t> fileLimit = {})
    {
        EXPECT_EQ(startDriver(fileLimit)->wait(), 0) << contentOf(driverOutput / "output");
    }

    std::string logText() const { return contentOf(*install / kLogFile); }
    bool journalHas(const std::string& record) const
    {
        return contentOf(*install / kJournalFile).find(record) != std::string::npos;
    }
    // The ids of the connections that wait in script 8's sleep.
    std::vector<std::string> sleeping() const
    {
        std::vector<std::string> ids;
        for (const auto& row : testDb->query("select id from information_schema.processlist where db = '" +
                                             testDb->name() + "' and state = 'User sleep'"))
            ids.push_back(*row[0]);
        return ids;
    }
    bool sleepRunning() const { return !sleeping().empty(); }
    // The server goes on with a statement whose client was killed; a sleep it need not finish.
    void stopSleeps() const
    {
        for (const std::string& id : sleeping()) {
            try {
                testDb->exec("kill query " + id);
            } catch (const std::runtime_error&) {
                // It ended in the meantime.
            }
        }
    }

    // What an update may leave, whenever it is stopped.
    void expectConsistent() const
    {
        bool allNew = true;
        for (const auto& [path, versions] : releaseFiles) {
            SCOPED_TRACE(path);
            auto actual = describeFile(*install / path);
            const auto& [before, after] = versions;
            if (before) {
                ASSERT_TRUE(actual) << "a file of the installation is missing";
            }
            if (actual) {
                EXPECT_TRUE(*actual == after || (before && *actual == *before)) << "neither old nor new";
            }
            if (!scripts.contains(path)) allNew = allNew && actual && *actual == after;
        }
        EXPECT_EQ(datainitEntries(), settingsBefore);
        std::string versions = install->installedVersions();
        if (versions.starts_with("3/")) {
            EXPECT_TRUE(allNew) << "client_version claims files that are not in place";
        }
        if (versions.ends_with("/9")) {
            EXPECT_EQ(testDb->query("select id from t8"), (Rows{{"8"}}));
            EXPECT_EQ(testDb->query("select max(version_id) from version_log"), (Rows{{"9"}}));
        } else {
            EXPECT_EQ(testDb->query("select max(version_id) from version_log"), (Rows{{"6"}}));
        }
        if (testDb->tableExists("t7")) {
            EXPECT_EQ(testDb->query("select id from t7"), (Rows{{"7"}}));
        }
    }

    // What a clean run must end with.
    void expectUpdated() const
    {
        expectConsistent();
        for (const auto& [path, versions] : releaseFiles) {
            if (!scripts.contains(path)) {
                EXPECT_EQ(describeFile(*install / path), versions.second) << path;
            }
        }
        EXPECT_EQ(install->installedVersions(), "3/9");
        EXPECT_EQ(testDb->query("select id from t7"), (Rows{{"7"}}));  // run exactly once
        EXPECT_FALSE(std::filesystem::exists(*install / kJournalFile));
        EXPECT_FALSE(std::filesystem::exists(*install / kBackupFolder));
        for (const auto& e : std::filesystem::recursive_directory_iterator(install->dir()))
            EXPECT_FALSE(e.path().string().ends_with(".upd-new") || e.path().string().ends_with(".part"))
                << e.path();
        EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(*install / "main-program.marker"); }, 10));
    }

    RemoteProduct product;
    std::optional<TestDatabase> testDb;
    std::optional<Installation> install;
    Datainit values;
    std::map<std::string, std::string> settingsBefore;
    std::map<std::string, std::pair<std::optional<ManifestEntry>, ManifestEntry>> releaseFiles;
    std::set<std::string> scripts;
    TempDir driverOutput;
};

}  // namespace

TEST_F(Fault, KilledDuringTheFetchAStartRecoversWithoutRunningAScriptTwice)
{
    prepare();
    useFtp(ftpLogin("-slow"));
    auto driver = startDriver();
    ASSERT_TRUE(waitUntil([&] { return sizeOf(*install / "Update" / "big.bin.part") > 0; }));
    driver->kill();
    expectConsistent();
    EXPECT_EQ(install->installedVersions(), "2/-");
    EXPECT_TRUE(journalHas("script 7 ")) << "the scripts before the kill ran to their end";

    useFtp(ftpLogin());
    runDriver();
    EXPECT_NE(contentOf(driverOutput / "output").find("recovery: pass interrupted"), std::string::npos);
    EXPECT_NE(logText().find("[scripts/7.sql] ran to its end in an interrupted pass: not run again"),
              std::string::npos);
    expectUpdated();
}

TEST_F(Fault, KilledDuringAScriptAStartRecovers)
{
    prepare();
    testDb->exec("update ctl set slow = 1");
    auto driver = startDriver();
    ASSERT_TRUE(waitUntil([&] { return sleepRunning(); }));
    driver->kill();
    stopSleeps();
    expectConsistent();
    EXPECT_EQ(install->installedVersions(), "2/-");
    EXPECT_TRUE(journalHas("script 7 "));
    EXPECT_EQ(testDb->query("select count(*) from t8"), (Rows{{"0"}}));  // stopped inside script 8

    testDb->exec("update ctl set slow = 0");
    runDriver();
    expectUpdated();
}

TEST_F(Fault, KilledDuringTheHandOverAStartRollsBack)
{
    prepare(0, std::size_t{128} << 20);
    auto driver = startDriver();
    ASSERT_TRUE(
        waitUntil([&] { return journalHas("\ninstall ") && sizeOf(*install / "big.bin.upd-new") > 0; }));
    driver->kill();
    expectConsistent();
    EXPECT_NE(install->installedVersions(), "3/9");

    runDriver();
    EXPECT_NE(contentOf(driverOutput / "output").find("recovery: rolled back"), std::string::npos);
    expectUpdated();
}

TEST_F(Fault, ABusyTargetIsRetriedThenRolledBackOrInstalled)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    enum class Then { StaysBusy, IsFreed, UpdaterKilled, RollBackBlocked };
    for (Then then : {Then::StaysBusy, Then::IsFreed, Then::UpdaterKilled, Then::RollBackBlocked}) {
        SCOPED_TRACE(static_cast<int>(then));
        prepare();
        // data/readme.txt is busy: another file is mounted over it (rename fails with EBUSY).
        TempDir elsewhere;
        writeFile(elsewhere / "readme.txt", "old readme");
        BindMount busy(elsewhere / "readme.txt", *install / "data" / "readme.txt");
        std::optional<Immutable> stuck;
        auto driver = startDriver();
        ASSERT_TRUE(waitUntil(
            [&] { return logText().find("[data/readme.txt] in use; trying again") != std::string::npos; }));
        if (then == Then::IsFreed) busy.release();
        // a.dll, already replaced, cannot be put back either: the install stays recorded.
        if (then == Then::RollBackBlocked) stuck.emplace(*install / "a.dll");
        if (then == Then::UpdaterKilled)
            driver->kill();
        else
            EXPECT_EQ(driver->wait(), 0);
        busy.release();
        if (stuck) stuck->release();
        expectConsistent();
        if (then == Then::IsFreed) {
            expectUpdated();
        } else {
            EXPECT_EQ(install->installedVersions(), "2/9");
            if (then == Then::StaysBusy) {
                EXPECT_EQ(readFile(*install / "a.dll"), "old a");  // put back
                EXPECT_NE(logText().find("Device or resource busy"), std::string::npos);
            }
            if (then == Then::RollBackBlocked) {
                EXPECT_NE(logText().find("putting the old files back failed too"), std::string::npos)
                    << logText();
                EXPECT_TRUE(journalHas("\ninstall "));
            }
            runDriver();
            if (then != Then::StaysBusy) {
                EXPECT_NE(contentOf(driverOutput / "output").find("recovery: rolled back"),
                          std::string::npos);
            }
            expectUpdated();
        }
        install.reset();
        testDb.reset();
    }
}

TEST_F(Fault, ARunningProgramFileIsReplacedAndKeepsRunning)
{
    prepare();
    std::filesystem::remove(*install / "a.dll");
    RunningProgram running(*install / "a.dll");
    releaseFiles["a.dll"].first = describeFile(*install / "a.dll");
    runDriver();
    expectUpdated();
    EXPECT_TRUE(running.running());
}

TEST_F(Fault, TheDiskFillsDuringTheFetch)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    const struct {
        const char* name;
        std::size_t disk;
        std::optional<rlim_t> fileLimit;
    } cases[] = {{"a full file system", 2 << 20, {}}, {"a file-size limit", 0, 1 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.disk);
        runDriver(c.fileLimit);
        expectConsistent();
        EXPECT_EQ(install->installedVersions(), "2/9");
        EXPECT_EQ(readFile(*install / "a.dll"), "new a");  // the rows that arrived are installed
        EXPECT_NE(logText().find("[bin/big.bin] fetch failed: "), std::string::npos);
        EXPECT_NE(logText().find(c.fileLimit ? "File too large" : "No space left on device"),
                  std::string::npos)
            << logText();
        if (c.disk) install->disk().resize(16 << 20);
        runDriver();
        expectUpdated();
        install.reset();
        testDb.reset();
    }
}

TEST_F(Fault, TheDiskFillsDuringTheHandOver)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    // Room for the staged files, not for the new files beside their targets.
    prepare(5 << 20);
    runDriver();
    expectConsistent();
    EXPECT_EQ(readFile(*install / "a.dll"), "old a");
    EXPECT_EQ(install->installedVersions(), "2/9");
    EXPECT_TRUE(std::filesystem::exists(*install / "Update" / "big.bin"));  // kept
    EXPECT_NE(logText().find("the update was not installed"), std::string::npos);
    EXPECT_NE(logText().find("No space left on device"), std::string::npos);
    install->disk().resize(16 << 20);
    runDriver();
    expectUpdated();
}

TEST_F(Fault, TheFtpServerGoesDuringATransfer)
{
    prepare();
    PrivateFtp server;
    useFtp(server.login("-slow"));
    auto driver = startDriver();
    ASSERT_TRUE(waitUntil([&] { return sizeOf(*install / "Update" / "big.bin.part") > 0; }));
    server.kill();
    EXPECT_EQ(driver->wait(), 0);
    expectConsistent();
    EXPECT_EQ(install->installedVersions(), "2/9");
    EXPECT_NE(logText().find("[bin/big.bin] fetch failed: "), std::string::npos);

    useFtp(ftpLogin());
    runDriver();
    expectUpdated();
}

TEST_F(Fault, TheDatabaseGoesDuringAScript)
{
    PrivateMariaDb database;
    prepare(0, 3 << 20, database.server());
    testDb->exec("update ctl set slow = 1");
    auto driver = startDriver();
    ASSERT_TRUE(waitUntil([&] { return sleepRunning(); }));
    database.kill();
    EXPECT_EQ(driver->wait(), 0);
    EXPECT_NE(logText().find("[scripts/8.sql] script row failed: the script failed: statement 2"),
              std::string::npos)
        << logText();
    database.resume();
    testDb->exec("update ctl set slow = 0");
    expectConsistent();
    EXPECT_EQ(install->installedVersions(), "2/-");

    runDriver();
    expectUpdated();
}
