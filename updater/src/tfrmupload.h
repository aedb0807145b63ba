// The hand-over window: hidden for the whole run; its routine installs the
// staged files, starts the main program and ends the updater.
#pragma once

#include <QWidget>

#include <filesystem>

class Tfrmupload : public QWidget {
  Q_OBJECT

 public:
  explicit Tfrmupload(std::filesystem::path installDir, QWidget* parent = nullptr);

 private:
  std::filesystem::path InstallDir;
};
