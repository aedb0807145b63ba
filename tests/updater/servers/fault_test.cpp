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
#include "ftp_client.h"
#include "files.h"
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
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace updater;

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWindowsPassDriver = "updater_pass_driver.exe";
constexpr const char* kWindowsMainProgram = "updater_test_main_program.exe";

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

// An FTP server of the test's own serving the shared root, to be stopped by its
// process id and started again on the same port.
class PrivateFtp {
public:
    PrivateFtp() { start(); }
    FtpSettings login(const std::string& variant = "") const
    {
        return {"127.0.0.1:" + std::to_string(port_), "private" + variant, "private-pass", false, false, ""};
    }
    void kill() { child_->kill(); }
    void restart()
    {
        child_.reset();
        start();
    }
    // The commands the server received since it was last started.
    std::filesystem::path commandLog() const { return dir_ / ("commands-" + std::to_string(starts_)); }

private:
    void start()
    {
        ++starts_;
        std::filesystem::remove(dir_ / "port");
        child_.emplace(
            std::vector<std::string>{"/usr/bin/python3", UPDATER_SCRIPTS_DIR "/ftp-server.py", "--root",
                                     servers().ftpRoot.string(), "--user", "private", "--password",
                                     "private-pass", "--slow-rate", "131072", "--port", std::to_string(port_),
                                     "--port-file", (dir_ / "port").string(), "--command-log",
                                     commandLog().string()},
            dir_ / "log");
        if (!waitUntil([&] { return std::filesystem::exists(dir_ / "port"); }, 20))
            throw std::runtime_error("the private FTP server did not start: " + contentOf(dir_ / "log"));
        port_ = std::stoi(readFile(dir_ / "port"));
    }

    TempDir dir_;
    std::optional<Child> child_;
    int port_ = 0;
    int starts_ = 0;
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
    // `disk`: the program folder on a tmpfs with this much room beside the main
    // program (whose size differs between systems); `bigBytes`: the release's
    // bin/big.bin; `database`: a server other than the fixture's.
    void prepare(std::size_t disk = 0, std::size_t bigBytes = 3 << 20, std::optional<DbServer> database = {})
    {
        std::filesystem::remove(driverOutput / "output");
        const std::filesystem::path mainProgram =
            windowsBuild ? *windowsBuild / kWindowsMainProgram : std::filesystem::path(MAIN_PROGRAM);
        install.emplace(disk ? disk + std::filesystem::file_size(mainProgram) : 0);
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
        std::filesystem::copy_file(mainProgram, *install / mainProgramName());
        std::filesystem::create_directories(*install / "Update" / "nowlog");
        testDb->exec(std::string(kVersionLogTable));
        testDb->exec("insert into version_log (version_id) values (6)");
        testDb->exec("create table ctl (slow int)");
        testDb->exec("insert into ctl values (0)");
        values = install->datainitFor(product, testDb->settings());
        values.clientVersion = 2;
        values.mainProgram = mainProgramName();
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

    // data/ on a file system of its own (a tmpfs of `bytes`): a second name for its
    // files cannot reach UpdateBackup/, so their backups are copies, put back by
    // copies. With `readmeBytes`, the old data/readme.txt is that big.
    void dataOnItsOwnDisk(std::size_t bytes, std::size_t readmeBytes = 0)
    {
        const std::filesystem::path data = *install / "data";
        std::string readme = readFile(data / "readme.txt");
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        dataDisk.emplace(data, bytes);
        if (readmeBytes)
            writeBig(data / "readme.txt", readme, readmeBytes);
        else
            writeFile(data / "readme.txt", readme);
        releaseFiles["data/readme.txt"].first = describeFile(data / "readme.txt");
    }

    // The staging folder on a file system of its own: the install copies each
    // staged file beside its target instead of moving it.
    void stagingOnItsOwnDisk(std::size_t bytes)
    {
        const std::filesystem::path staging = *install / "Update";
        std::filesystem::remove_all(staging);
        std::filesystem::create_directories(staging);
        stagingDisk.emplace(staging, bytes);
        std::filesystem::create_directories(staging / "nowlog");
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

    // How the driver's system words a full disk.
    std::string diskFullText() const { return windowsBuild ? "Disk full" : "No space left on device"; }

    std::string mainProgramName() const { return windowsBuild ? "lumora-main.exe" : "lumora-main"; }

    std::unique_ptr<Child> startDriver(std::optional<rlim_t> fileLimit = {})
    {
        // Wine sees the whole file system as drive Z:.
        std::vector<std::string> command =
            windowsBuild ? std::vector<std::string>{kWine, (*windowsBuild / kWindowsPassDriver).string(),
                                                    "Z:" + install->dir().string()}
                         : std::vector<std::string>{PASS_DRIVER, install->dir().string()};
        return std::make_unique<Child>(command, driverOutput.path() / "output", fileLimit);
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
            EXPECT_FALSE(e.path().string().ends_with(".upd-new") || e.path().string().ends_with(".part") ||
                         e.path().filename().string().find(kBesideMark) != std::string::npos)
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
    std::optional<Tmpfs> dataDisk;  // goes before the program folder it is mounted in
    std::optional<Tmpfs> stagingDisk;
    // Where the Windows build of the pass driver is, when it runs under Wine instead.
    std::optional<std::filesystem::path> windowsBuild;
};

// The Windows file platform under the same faults: the core's pass driver built
// for Windows, run under Wine, over the same program folder and servers.
// UPDATER_WINDOWS_BUILD names the folder of the Windows test programs.
enum class Driver { Linux, WindowsUnderWine };

const char* driverName(Driver driver)
{
    return driver == Driver::Linux ? "Linux" : "WindowsUnderWine";
}

void PrintTo(Driver driver, std::ostream* out)
{
    *out << driverName(driver);
}

class FileFault : public Fault, public ::testing::WithParamInterface<Driver> {
protected:
    void SetUp() override
    {
        if (GetParam() == Driver::Linux) return;
        const char* build = std::getenv("UPDATER_WINDOWS_BUILD");
        if (!build || !std::filesystem::exists(std::filesystem::path(build) / kWindowsPassDriver) ||
            !std::filesystem::exists(kWine))
            GTEST_SKIP()
                << "UPDATER_WINDOWS_BUILD names no Windows build of the pass driver, or Wine is missing";
        windowsBuild = build;
    }
};

INSTANTIATE_TEST_SUITE_P(, FileFault, ::testing::Values(Driver::Linux, Driver::WindowsUnderWine),
                         [](const auto& info) { return std::string(driverName(info.param)); });

// A file of `folder` whose name begins with `prefix`, once one is there.
std::optional<std::filesystem::path> fileStartingWith(const std::filesystem::path& folder,
                                                      const std::string& prefix)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) return it->path();
    return std::nullopt;
}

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

TEST_P(FileFault, KilledDuringTheHandOverAStartRollsBack)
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

TEST_P(FileFault, TheDiskFillsDuringTheHandOver)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    // The staged files arrive on their own disk; the program folder's has no room
    // for the copies of them beside their targets.
    prepare(1 << 20);
    stagingOnItsOwnDisk(16 << 20);
    runDriver();
    expectConsistent();
    EXPECT_EQ(readFile(*install / "a.dll"), "old a");
    EXPECT_EQ(install->installedVersions(), "2/9");
    EXPECT_TRUE(std::filesystem::exists(*install / "Update" / "big.bin"));  // kept
    EXPECT_NE(logText().find("the update was not installed"), std::string::npos);
    EXPECT_NE(logText().find(diskFullText()), std::string::npos);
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

TEST_F(Fault, AFetchCutAtHalfIsContinuedByTheNextPass)
{
    prepare();
    // Bytes of their own at every offset: a file continued at the wrong one would show.
    std::string big(512 * 1024, '\0');
    std::mt19937 gen(7);
    for (char& c : big) c = static_cast<char>(gen());
    product.write("bin/big.bin", big);
    product.sign();
    releaseFiles["big.bin"].second = *describeFile(product.local("bin/big.bin"));
    PrivateFtp server;
    useFtp(server.login("-slow"));
    auto driver = startDriver();
    const std::filesystem::path part = *install / "Update" / "big.bin.part";
    ASSERT_TRUE(waitUntil([&] { return sizeOf(part) >= big.size() / 2; }));
    server.kill();
    EXPECT_EQ(driver->wait(), 0);
    expectConsistent();
    const std::uintmax_t left = sizeOf(part);
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, big.size());
    EXPECT_NE(logText().find("the line failed: retry 4 of 4"), std::string::npos) << logText();
    EXPECT_NE(logText().find("[bin/big.bin] fetch failed: "), std::string::npos) << logText();

    server.restart();
    useFtp(server.login());
    runDriver();
    expectUpdated();
    EXPECT_EQ(retrievals(product.productDir() + "bin/big.bin", server.commandLog()),
              std::vector<std::int64_t>{static_cast<std::int64_t>(left)});
}

TEST(BusyServer, TooManyUsersIsRetriedUntilItLetsTheClientIn)
{
    PrivateFtp server;  // answers its first two logins of the busy kind with 421
    RemoteProduct product;
    product.write("a.txt", "content");
    TempDir dir;
    UpdateLog log(dir.path());
    FtpClient client;
    client.setLog(&log);
    client.setRetryPolicy({4, 10});
    std::vector<Retry> retries;
    client.setEvents({{}, {}, {}, [&](const Retry& retry) { retries.push_back(retry); }});
    client.connect(server.login("-busy"));
    client.fetch(product.productDir() + "a.txt", dir / "a.txt", false, 100);
    EXPECT_EQ(readFile(dir / "a.txt"), "content");
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_NE(retries[0].reason.find("421 Too many users"), std::string::npos) << retries[0].reason;
    const std::string text = readFile(log.file());
    EXPECT_NE(text.find("the line failed: retry 1 of 4"), std::string::npos) << text;
    EXPECT_NE(text.find("the line failed: retry 2 of 4"), std::string::npos) << text;
    EXPECT_EQ(text.find("retry 3 of 4"), std::string::npos) << text;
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

TEST_P(FileFault, TheDiskFillsWhileABackupIsCopied)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    // Room for the staged files and the new files beside their targets, not for
    // the copy of the big old data/readme.txt in UpdateBackup/.
    prepare(8 << 20);
    dataOnItsOwnDisk(64 << 20, 32 << 20);
    runDriver();
    expectConsistent();
    EXPECT_EQ(describeFile(*install / "data" / "readme.txt"), releaseFiles["data/readme.txt"].first);
    EXPECT_EQ(readFile(*install / "a.dll"), "old a");  // put back
    EXPECT_EQ(install->installedVersions(), "2/9");
    EXPECT_NE(logText().find("the update was not installed"), std::string::npos);
    EXPECT_NE(logText().find(diskFullText()), std::string::npos) << logText();
    EXPECT_FALSE(std::filesystem::exists(*install / kBackupFolder));

    install->disk().resize(64 << 20);
    runDriver();
    expectUpdated();
}

TEST_P(FileFault, KilledWhileABackupIsCopiedAStartRollsBack)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    prepare();
    dataOnItsOwnDisk(16 << 20, std::size_t{160} << 20);
    auto driver = startDriver();
    ASSERT_TRUE(waitUntil([&] {
        auto copy =
            fileStartingWith(*install / kBackupFolder / "data", "readme.txt" + std::string(kBesideMark));
        return copy && sizeOf(*copy) > 0;
    }));
    driver->kill();
    expectConsistent();
    EXPECT_EQ(describeFile(*install / "data" / "readme.txt"), releaseFiles["data/readme.txt"].first);
    EXPECT_FALSE(std::filesystem::exists(*install / kBackupFolder / "data" / "readme.txt"));

    runDriver();
    EXPECT_NE(contentOf(driverOutput / "output").find("recovery: rolled back"), std::string::npos);
    expectUpdated();
}

TEST_F(Fault, ASubFolderOnAnotherDiskIsRolledBack)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the updater killed, the next start rolls back" : "the install rolls back");
        prepare();
        dataOnItsOwnDisk(16 << 20);
        // big.bin, the last file, stays busy: data/readme.txt is new by then.
        TempDir elsewhere;
        writeFile(elsewhere / "big.bin", readFile(*install / "big.bin"));
        std::optional<BindMount> busy;
        busy.emplace(elsewhere / "big.bin", *install / "big.bin");
        auto driver = startDriver();
        ASSERT_TRUE(
            waitUntil([&] { return logText().find("[big.bin] in use; trying again") != std::string::npos; }));
        EXPECT_EQ(readFile(*install / "data" / "readme.txt"), "new readme");
        if (killed) {
            driver->kill();
            busy.reset();
            runDriver();
            EXPECT_NE(contentOf(driverOutput / "output").find("recovery: rolled back"), std::string::npos);
        } else {
            EXPECT_EQ(driver->wait(), 0);
            busy.reset();
            expectConsistent();
            EXPECT_EQ(readFile(*install / "data" / "readme.txt"), "old readme");
            EXPECT_EQ(readFile(*install / "a.dll"), "old a");
            EXPECT_EQ(install->installedVersions(), "2/9");
            EXPECT_NE(logText().find("Device or resource busy"), std::string::npos);
            runDriver();
        }
        expectUpdated();
        dataDisk.reset();
        install.reset();
        testDb.reset();
    }
}

TEST_F(Fault, AJournalNamingPathsOutsideTheProgramFolderTouchesNothingThere)
{
    prepare();
    // A folder beside the program folder, as "../" reaches it, and one a link in it points to.
    TempDir beside;
    const std::string up = "../" + beside.path().filename().string();
    writeFile(beside / "victim.txt", "victim");
    std::filesystem::create_directories(beside / "emptydir");
    TempDir elsewhere;
    writeFile(elsewhere / "victim.txt", "victim");
    std::filesystem::create_directory_symlink(elsewhere.path(), *install / "linked");
    const std::string absolute = (elsewhere / "victim.txt").generic_string();
    const std::vector<std::string> refused = {up + "/victim.txt", absolute, "linked/victim.txt",
                                              up + "/emptydir"};
    Journal journal;
    journal.install =
        InstallRecord{3,
                      {up + "/emptydir"},
                      {{false, refused[0], {}}, {false, refused[1], {}}, {false, refused[2], {}}},
                      false};
    writeFile(*install / kJournalFile, journal.serialize());

    runDriver();
    std::string output = contentOf(driverOutput / "output");
    EXPECT_NE(output.find("recovery: rolled back"), std::string::npos) << output;
    for (const std::string& path : refused)
        EXPECT_NE(output.find(path + ": no path inside the program folder"), std::string::npos) << path;
    EXPECT_EQ(readFile(beside / "victim.txt"), "victim");
    EXPECT_TRUE(std::filesystem::is_directory(beside / "emptydir"));
    EXPECT_EQ(readFile(elsewhere / "victim.txt"), "victim");
    expectUpdated();
}

TEST_F(Fault, ATornJournalIsSetAsideAndTheNextStartUpdates)
{
    prepare(0, std::size_t{64} << 20);
    auto driver = startDriver();
    ASSERT_TRUE(
        waitUntil([&] { return journalHas("\ninstall ") && sizeOf(*install / "big.bin.upd-new") > 0; }));
    driver->kill();
    // The journal as a disk that lost its last block leaves it: every line whole but the last ones gone.
    std::string text = readFile(*install / kJournalFile);
    writeFile(*install / kJournalFile, text.substr(0, text.rfind('\n', text.size() - 2) + 1));

    EXPECT_EQ(startDriver()->wait(), 2);
    EXPECT_NE(contentOf(driverOutput / "output").find("recovery: failed"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(*install / (std::string(kJournalFile) + ".unreadable")));
    expectConsistent();
    EXPECT_NE(install->installedVersions(), "3/9");

    std::filesystem::remove(*install / (std::string(kJournalFile) + ".unreadable"));
    runDriver();
    expectUpdated();
}
