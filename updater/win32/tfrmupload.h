// The hand-over window: hidden for the whole run; its routine installs what the
// download pass fetched, starts the main program and ends the updater.
#pragma once

#include "download_pass.h"
#include "handover.h"
#include "update_log.h"

#include <windows.h>

#include <filesystem>

class Tfrmupload {
public:
    Tfrmupload(HINSTANCE instance, std::filesystem::path installDir);
    ~Tfrmupload();
    Tfrmupload(const Tfrmupload&) = delete;
    Tfrmupload& operator=(const Tfrmupload&) = delete;

    // The last act of a download pass: installs the pass's files (all or none),
    // starts the main program, records the client version once everything is in
    // place, tells the user (over `owner`) when the update was refused or not
    // installed, and ends the updater without the main window's close query.
    void InstallUpdate(const updater::PassOutcome& pass, updater::UpdateLog& log, HWND owner, bool tellUser);

    HWND handle() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
    std::filesystem::path InstallDir;
};
