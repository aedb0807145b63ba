// The updater's main window on Windows: the same controls, texts and steps as
// the Qt window, with the Windows API and the common controls. It stays thin:
// the steps behind its buttons are those of WindowFlow, and the blocking calls
// run on a helper thread while the window keeps dispatching its messages.
#pragma once

#include "database.h"
#include "ftp_client.h"
#include "item_list.h"
#include "settings.h"
#include "update_check.h"
#include "update_log.h"
#include "window_flow.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

class Tfrmupload;

class TForm1 : private updater::CheckView, private updater::PassView, private updater::WindowControls {
public:
    TForm1(HINSTANCE instance, std::filesystem::path appDir, Tfrmupload& handover);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND handle() const { return hwnd_; }
    // Reads the settings, takes an interrupted update to its end, makes the
    // staging folders and runs the first check.
    void FormCreate();

    void Button1Click();
    void Button2Click();
    void Button3Click();

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void buildControls();
    HWND control(int id) const { return ::GetDlgItem(hwnd_, id); }
    void setText(int id, const std::string& utf8);
    void FormCloseQuery();
    void showMemo();
    void paintSidePicture(HDC dc) const;

    void FTPClientWorkBegin(std::int64_t max);
    void FTPClientWork(std::int64_t count);
    void FTPClientWorkEnd();

    // The controls the shared steps drive.
    void setStatus(const std::string& text) override;
    void enableButtons(bool check, bool download) override;
    bool askYesNo(const char* text) override;
    void inform(const char* text, const std::string& detail) override;
    std::size_t rowCount() const override;

    // What the check reports.
    void checkStatus(const std::string& text) override;
    void installedVersion(int version) override;
    void productDirRead(const std::string& dir) override;
    void serverVersions(const updater::VersionPair& versions) override;
    void remoteListing(const std::vector<updater::RemoteEntry>& entries) override;
    void listFilesFound(const std::vector<std::filesystem::path>& files) override;
    void itemsBuilt(const updater::ItemList& items) override;
    void databaseConnected(bool connected) override;
    void installedDatabaseVersion(const std::string& version) override;

    // What the download pass reports.
    bool rowTicked(std::size_t row) override;
    void rowStatus(std::size_t row, updater::RowStatus status) override;
    void expectedSize(std::int64_t size) override;
    void scriptLog(const std::string& log) override;
    void rowPassed() override;

    HINSTANCE instance_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    HFONT valueFont_ = nullptr;
    Tfrmupload& handover_;
    std::filesystem::path AppDir;
    updater::UpdateLog log_;
    updater::WindowFlow flow_;
    updater::FtpClient FTPClient;
    updater::Database SQLDatabase;
    std::unique_ptr<updater::Settings> SettingsIni;
    std::unique_ptr<updater::UpdateCheck> check_;
    std::string ServerHost;
    updater::FtpSettings login_;
    bool scrambled_ = false;
    updater::TransferProgress transfer_;
    std::string scriptLogText_;
    std::string reasons_;
    std::int64_t progressMaximum_ = 0;
    std::int64_t overall_ = 0;
    bool closing_ = false;
};
