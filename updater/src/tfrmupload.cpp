/*
 * Constructs the hand-over widget, keeping the installation folder and setting its name, title,
 * size and font.
 */
#include "tfrmupload.h"

Tfrmupload::Tfrmupload(std::filesystem::path installDir, QWidget* parent)
    : QWidget(parent), InstallDir(std::move(installDir)) {
  setObjectName(QStringLiteral("frmupload"));
  setWindowTitle(QStringLiteral("软件升级"));
  resize(311, 154);
  QFont font(QStringLiteral("MS Sans Serif"));
  setFont(font);
}
