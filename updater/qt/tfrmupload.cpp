#include "tfrmupload.h"

#include "keep_alive.h"
#include "message_boxes.h"
#include "program_start.h"
#include "window_flow.h"

#include <QCoreApplication>

Tfrmupload::Tfrmupload(std::filesystem::path installDir, QWidget* parent)
    : QWidget(parent), InstallDir(std::move(installDir)), start_(updater::startProgram)
{
    setObjectName(QStringLiteral("frmupload"));
    setWindowTitle(QStringLiteral("软件升级"));
    resize(311, 154);
    QFont font(QStringLiteral("MS Sans Serif"));
    setFont(font);
}

void Tfrmupload::InstallUpdate(const updater::PassOutcome& pass, updater::UpdateLog& log, bool tellUser)
{
    updater::HandoverOutcome outcome =
        updater::handOver(InstallDir, pass, start_, log, updater::runKeepingEventsAlive);
    // A user who closed the window during the pass finds the reasons in the log.
    if (auto notice = updater::handoverNotice(pass, outcome, log); notice && tellUser)
        inform(this, QString::fromUtf8(notice->text), QString::fromStdString(notice->detail));
    // exit(), not quit(): quitting would close the windows and run their close query.
    QCoreApplication::exit(0);
}
