// The updater's main window. It stays thin: the check, the download pass and
// the hand-over are plain classes; the window shows what they report and runs
// their blocking calls on a helper thread while it keeps serving its events.
#pragma once

#include "database.h"
#include "download_pass.h"
#include "ftp_client.h"
#include "item_list.h"
#include "recovery.h"
#include "settings.h"
#include "update_check.h"
#include "update_log.h"
#include "window_flow.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class Tfrmupload;

class TForm1 : public QWidget,
               private updater::CheckView,
               private updater::PassView,
               private updater::WindowControls {
    Q_OBJECT

public:
    // `appDir` is the folder of the updater's program file; `handover` the hidden
    // hand-over window that ends a download pass.
    TForm1(std::filesystem::path appDir, Tfrmupload* handover, QWidget* parent = nullptr);
    ~TForm1() override;

    // Reads the settings, takes an interrupted update to its end, makes the
    // staging folders and runs the first check.
    void FormCreate();

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void BitBtn2Click();
    void Button4Click();
    void ConnectDatabase();
    bool IsListed(const std::string& name) const { return items_.isListed(name); }

    void FTPClientWorkBegin(std::int64_t max);
    void FTPClientWork(std::int64_t count);
    void FTPClientWorkEnd();

    // Controls, named as in the rest of the installation's documentation.
    QLabel* Image1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* CurrentDirEdit = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label3 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QTreeWidget* lvRemote = nullptr;
    QListWidget* ShellListView1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* Button4 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    updater::FtpClient FTPClient;
    updater::Database SQLDatabase;
    // Where every failure's reason goes (updater.log and Memo1).
    updater::UpdateLog& log() { return log_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void FormCloseQuery();
    void showMemo();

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

    Tfrmupload* handover_;
    std::filesystem::path AppDir;
    updater::UpdateLog log_;
    updater::WindowFlow flow_;
    bool closing_ = false;
    QString scriptLogText_;
    QStringList reasons_;
    std::unique_ptr<updater::Settings> SettingsIni;
    std::unique_ptr<updater::UpdateCheck> check_;
    std::string ServerHost;
    updater::FtpSettings login_;
    updater::ItemList items_;
    updater::TransferProgress transfer_;
};
