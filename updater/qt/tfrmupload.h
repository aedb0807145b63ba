// The hand-over window: hidden for the whole run; its routine installs the
// staged files, starts the main program and ends the updater.
#pragma once

#include <QWidget>

#include <filesystem>

class Tfrmupload : public QWidget {
  Q_OBJECT

 public:
  explicit Tfrmupload(std::filesystem::path installDir, QWidget* parent = nullptr);

  // The last act of a download pass: installs the staged files, starts the main
  // program, records the versions (unless a row failed) and ends the updater
  // without the main window's close query.
  void InstallUpdate(bool recordVersions);

 private:
  std::filesystem::path InstallDir;
};
