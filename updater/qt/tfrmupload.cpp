#include "tfrmupload.h"

#include "handover.h"
#include "message_boxes.h"
#include "texts.h"

#include <QCoreApplication>

Tfrmupload::Tfrmupload(std::filesystem::path installDir, QWidget* parent)
    : QWidget(parent), InstallDir(std::move(installDir)) {
  setObjectName(QStringLiteral("frmupload"));
  setWindowTitle(QStringLiteral("软件升级"));
  resize(311, 154);
  QFont font(QStringLiteral("MS Sans Serif"));
  setFont(font);
}

void Tfrmupload::InstallUpdate(bool recordVersions) {
  if (!updater::installStagedFiles(InstallDir, updater::startDetached))
    inform(this, QString::fromUtf8(updater::text::kCopyFailed));
  updater::finishInstall(InstallDir, recordVersions);
  // exit(), not quit(): quitting would close the windows and run their close query.
  QCoreApplication::exit(0);
}
