#include "tfrmupload.h"

#include "keep_alive.h"
#include "message_boxes.h"
#include "process.h"
#include "texts.h"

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
    if (!tellUser) {
        // The user closed the window; the reasons are in the log.
    } else if (pass.refused)
        inform(this, QString::fromUtf8(updater::text::kPassRefused),
               QString::fromStdString(log.redact(pass.refusal)));
    else if (!outcome.installed)
        inform(this, QString::fromUtf8(updater::text::kCopyFailed),
               QString::fromStdString(log.redact(outcome.failure)));
    // exit(), not quit(): quitting would close the windows and run their close query.
    QCoreApplication::exit(0);
}
