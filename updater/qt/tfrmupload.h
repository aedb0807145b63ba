// The hand-over window: hidden for the whole run; its routine installs what the
// download pass fetched, starts the main program and ends the updater.
#pragma once

#include "download_pass.h"
#include "handover.h"
#include "update_log.h"

#include <QWidget>

#include <filesystem>

class Tfrmupload : public QWidget {
    Q_OBJECT

public:
    explicit Tfrmupload(std::filesystem::path installDir, QWidget* parent = nullptr);

    // The last act of a download pass: installs the pass's files (all or none),
    // starts the main program, records the client version once everything is in
    // place, tells the user when the update was refused or not installed, and ends
    // the updater without the main window's close query. `tellUser` is false when
    // the user closed the window during the pass.
    void InstallUpdate(const updater::PassOutcome& pass, updater::UpdateLog& log, bool tellUser = true);

    // How the main program is started (tests put a recorder here).
    void setProgramStarter(updater::ProgramStarter start) { start_ = std::move(start); }

private:
    std::filesystem::path InstallDir;
    updater::ProgramStarter start_;
};
