// updater.exe end to end under Windows (Wine): a signed release on the local FTP
// server, the program folder's own updater.exe started as a user starts it, its
// window driven by its own messages (the check on start, then the download
// button), and what it leaves checked on the disk and in the database.
#include "controls.h"
#include "server_env.h"

#include "database.h"
#include "local_paths.h"
#include "settings.h"
#include "texts.h"
#include "win32_error.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace updater;
namespace ids = updater::win32;

namespace {

constexpr auto kPatience = std::chrono::seconds(90);

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

std::string textOf(HWND window)
{
    wchar_t buffer[4096] = {};
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000,
                          &copied);
    return narrow(buffer);
}

// A top-level window of `process` of the class given.
HWND windowOf(DWORD process, const wchar_t* className)
{
    struct Search {
        DWORD process;
        const wchar_t* className;
        HWND found = nullptr;
    } search{process, className};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64] = {};
            ::GetClassNameW(hwnd, name, 64);
            if (owner != s->process || std::wstring(name) != s->className || !::IsWindowVisible(hwnd))
                return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// updater.exe started from its program folder, as a user starts it.
class RunningUpdater {
public:
    explicit RunningUpdater(const std::filesystem::path& program)
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring line = L"\"" + program.native() + L"\"";
        if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              program.parent_path().c_str(), &startup, &process_))
            throw win32Error(::GetLastError(), "cannot start " + program.string());
        ::CloseHandle(process_.hThread);
    }
    ~RunningUpdater()
    {
        if (!ended(std::chrono::milliseconds(0))) ::TerminateProcess(process_.hProcess, 1);
        ::CloseHandle(process_.hProcess);
    }

    HWND form() const { return windowOf(process_.dwProcessId, ids::kFormClass); }
    HWND control(int id) const { return ::GetDlgItem(form(), id); }
    std::string text(int id) const { return textOf(control(id)); }
    // The message box on top, when one is shown.
    HWND messageBox() const { return windowOf(process_.dwProcessId, L"#32770"); }

    bool ended(std::chrono::milliseconds limit = kPatience) const
    {
        return ::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }
    // The check that runs at the start has ended, with rows to fetch.
    bool offersDownload() const
    {
        return waitUntil([&] { return form() != nullptr && ::IsWindowEnabled(control(ids::Button2)); });
    }
    void click(int id) const { ::PostMessageW(control(id), BM_CLICK, 0, 0); }

private:
    PROCESS_INFORMATION process_{};
};

// Runs a program to its end, without a window; its exit code.
DWORD runToEnd(const std::filesystem::path& program, const std::vector<std::wstring>& args)
{
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const std::wstring& arg : args) line += L" \"" + arg + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &process))
        throw win32Error(::GetLastError(), "cannot start " + program.string());
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    return code;
}

std::wstring wide(const std::string& utf8)
{
    return pathFromUtf8(utf8).native();
}

// The program folder at program version 1 with updater.exe and the main program
// Lumora.exe, the server offering release 2 (a new Lumora.exe, a new file and a script).
class UpdaterExe : public ::testing::Test {
protected:
    void SetUp() override
    {
        product.write("version.ini", "[lkdatacont]\r\nclient_version=2\r\ndatabase_version=2\r\n");
        product.write("log/2.ini",
                      "[a]\r\nName=bin/Lumora.exe\r\ntype=BIN\r\nSize=1\r\nDate=2025-03-01\r\n"
                      "[b]\r\nName=bin/readme.txt\r\ntype=BIN\r\n"
                      "[c]\r\nName=scripts/2.sql\r\ntype=SCRIPTS\r\n");
        newProgram = readFile(MAIN_PROGRAM) + "release 2";  // still the same program when run
        product.write("bin/Lumora.exe", newProgram);
        product.write("bin/readme.txt", "release 2");
        product.write("scripts/2.sql", "create table if not exists t_release2 (id int)");
        product.sign();

        std::filesystem::copy_file(UPDATER_EXE, install / "updater.exe");
        std::filesystem::copy_file(MAIN_PROGRAM, install / "Lumora.exe");
        testDb.exec(std::string(kVersionLogTable));
        testDb.exec("insert into version_log (version_id) values (1)");
        Datainit values = install.datainitFor(product, testDb.settings());
        values.mainProgram = "Lumora.exe";
        install.writeDatainit(values);
    }

    bool mainProgramStarted() const
    {
        return waitUntil([&] { return std::filesystem::exists(install / "main-program.marker"); });
    }

    RemoteProduct product;
    Installation install;
    TestDatabase testDb;
    std::string newProgram;
};

}  // namespace

TEST_F(UpdaterExe, ChecksOnStartThenInstallsTheReleaseAndStartsTheMainProgram)
{
    RunningUpdater updater(install / "updater.exe");
    ASSERT_TRUE(updater.offersDownload()) << readFile(install / "updater.log");
    EXPECT_EQ(textOf(updater.form()), "Lumora软件升级...");
    EXPECT_EQ(updater.text(ids::Label8), "1");
    EXPECT_EQ(updater.text(ids::Label10), "2");
    EXPECT_EQ(updater.text(ids::Label12), "1");
    EXPECT_EQ(updater.text(ids::Label14), "2");
    EXPECT_EQ(::SendMessageW(updater.control(ids::ListView1), LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(updater.text(ids::StatusBar1), text::kDatabaseConnected);
    EXPECT_FALSE(::IsWindowEnabled(updater.control(ids::Button1)));

    updater.click(ids::Button2);
    ASSERT_TRUE(updater.ended()) << "the updater did not end after the download";
    EXPECT_EQ(readFile(install / "Lumora.exe"), newProgram);
    EXPECT_EQ(readFile(install / "readme.txt"), "release 2");
    EXPECT_TRUE(testDb.tableExists("t_release2"));
    auto rows = testDb.query("select version_id, Hostip, sql_text from version_log order by lsh");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "2");
    EXPECT_NE(rows[1][1].value_or(""), "");
    EXPECT_EQ(rows[1][2], "#scripts/2.sql\r\ncreate table if not exists t_release2 (id int)\r");
    EXPECT_EQ(install.installedVersions(), "2/2");
    EXPECT_TRUE(mainProgramStarted());
    EXPECT_EQ(readFile(install / "main-program.marker"), install.dir().string() + "\n0\n");
    EXPECT_FALSE(std::filesystem::exists(install / "Update" / "readme.txt"));
}

// A running program cannot be replaced on Windows: the install is rolled back with
// the reason shown, the old main program is started, and a later pass, once the
// program has ended, brings the folder up to date.
TEST_F(UpdaterExe, ARunningMainProgramIsRolledBackAndALaterPassConverges)
{
    writeFile(install / "main-program.wait", "");
    PROCESS_INFORMATION running{};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = L"\"" + (install / "Lumora.exe").native() + L"\"";
    ASSERT_TRUE(::CreateProcessW((install / "Lumora.exe").c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, install.dir().c_str(), &startup, &running));
    ASSERT_TRUE(mainProgramStarted());
    std::filesystem::remove(install / "main-program.marker");
    const std::string oldProgram = readFile(install / "Lumora.exe");

    {
        RunningUpdater updater(install / "updater.exe");
        ASSERT_TRUE(updater.offersDownload()) << readFile(install / "updater.log");
        updater.click(ids::Button2);
        HWND box = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (box = updater.messageBox()) != nullptr; }));
        std::string shown = textOf(::GetDlgItem(box, 0xFFFF));
        EXPECT_EQ(shown.rfind(text::kCopyFailed, 0), 0u) << shown;
        EXPECT_NE(shown.find("Lumora.exe"), std::string::npos) << shown;  // the reason beneath
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(updater.ended());
    }
    EXPECT_EQ(readFile(install / "Lumora.exe"), oldProgram);
    EXPECT_EQ(readFile(install / "Update" / "readme.txt"), "release 2");  // kept for the next pass
    EXPECT_FALSE(std::filesystem::exists(install / "readme.txt"));
    EXPECT_EQ(install.installedVersions().substr(0, 2), "1/");
    EXPECT_TRUE(mainProgramStarted());  // the old one
    EXPECT_NE(readFile(install / "updater.log").find("the update was not installed"), std::string::npos);

    // The running programs end; the next pass finds the release again and installs it.
    std::filesystem::remove(install / "main-program.wait");
    ::WaitForSingleObject(running.hProcess, 30000);
    ::CloseHandle(running.hThread);
    ::CloseHandle(running.hProcess);
    ASSERT_TRUE(waitUntil([&] {
        std::error_code ec;
        std::filesystem::rename(install / "Lumora.exe", install / "Lumora.exe", ec);
        return !ec;
    }));
    std::filesystem::remove(install / "main-program.marker");
    RunningUpdater again(install / "updater.exe");
    ASSERT_TRUE(again.offersDownload()) << readFile(install / "updater.log");
    again.click(ids::Button2);
    ASSERT_TRUE(again.ended());
    EXPECT_EQ(readFile(install / "Lumora.exe"), newProgram);
    EXPECT_EQ(readFile(install / "readme.txt"), "release 2");
    EXPECT_EQ(install.installedVersions(), "2/2");
    EXPECT_TRUE(mainProgramStarted());
}

// A list file that is not the one the release signed: the check stops, and the
// window says why in its status bar and Memo1, as the log does.
TEST_F(UpdaterExe, AListFileTheReleaseDidNotSignStopsTheCheckWithItsReason)
{
    product.write("log/2.ini", "[a]\r\nName=bin/readme.txt\r\ntype=BIN\r\n");
    RunningUpdater updater(install / "updater.exe");
    ASSERT_TRUE(waitUntil([&] {
        return updater.form() != nullptr && updater.text(ids::StatusBar1) == text::kListFileRefused;
    })) << readFile(install / "updater.log");
    const char* reason = "the list file log/2.ini is not the one the release signed";
    EXPECT_NE(updater.text(ids::Memo1).find(reason), std::string::npos) << updater.text(ids::Memo1);
    EXPECT_NE(readFile(install / "updater.log").find(reason), std::string::npos);
    EXPECT_FALSE(::IsWindowEnabled(updater.control(ids::Button2)));
    ::PostMessageW(updater.form(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(updater.ended());
    EXPECT_EQ(readFile(install / "Lumora.exe"), readFile(MAIN_PROGRAM));
    EXPECT_EQ(install.installedVersions().substr(0, 2), "1/");
}

// An IT person's roll-out: a new settings key and every connection value written
// scrambled by updater-settings.exe; updater.exe reads them and updates.
TEST_F(UpdaterExe, SettingsWrittenByTheSettingsToolAreWhatTheUpdaterReads)
{
    const Datainit values = install.datainitFor(product, testDb.settings());
    std::filesystem::remove(install / "datainit.inf");
    std::filesystem::remove(install / kSettingsKeyFile);
    const std::filesystem::path tool = UPDATER_SETTINGS_EXE;
    const std::wstring dir = install.dir().native();
    ASSERT_EQ(runToEnd(tool, {L"keygen", dir}), 0u);
    const std::pair<const char*, std::string> settings[] = {
        {"update", values.host},
        {"ftpuser", values.ftp.user},
        {"ftppw", values.ftp.password},
        {"database", values.db.database},
        {"server", values.db.server},
        {"user", values.db.user},
        {"pw", values.db.password},
        {"port", std::to_string(values.db.port)},
        {"client_version", "1"},
        {"productdir", values.productDir},
        {"publisherkey", values.publisherKey},
        {"System_usestring.Sys_name", "Lumora.exe"},
    };
    for (const auto& [key, value] : settings)
        ASSERT_EQ(runToEnd(tool, {L"set", dir, wide(key), wide(value)}), 0u) << key;
    const std::string written = readFile(install / "datainit.inf");
    for (const std::string& secret : {values.ftp.password, values.db.password, values.db.user})
        EXPECT_EQ(written.find("=" + secret), std::string::npos) << "stored in the clear: " << secret;

    RunningUpdater updater(install / "updater.exe");
    ASSERT_TRUE(updater.offersDownload()) << readFile(install / "updater.log");
    EXPECT_EQ(updater.text(ids::StatusBar1), text::kDatabaseConnected);
    updater.click(ids::Button2);
    ASSERT_TRUE(updater.ended());
    EXPECT_EQ(readFile(install / "Lumora.exe"), newProgram);
    EXPECT_EQ(install.installedVersions(), "2/2");
}
