// updater-demo-window: the updater's window, run without a person at it, for
// the demo on a machine without a display (QT_QPA_PLATFORM=offscreen). It builds
// the same two windows as the updater program, lets the first check run, saves a
// picture of the window, presses "确定下载更新" when the check found something,
// and saves a second picture once the hand-over has ended the run. Message boxes
// are answered with their default button, their text printed.
//
//   updater-demo-window PROGRAM_DIR PICTURE_PREFIX
//       writes PICTURE_PREFIX-check.png and PICTURE_PREFIX-done.png
#include "tform1.h"
#include "tfrmupload.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

void answerMessageBoxes()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    std::printf("message: %s %s\n", box->text().toUtf8().constData(),
                box->informativeText().toUtf8().constData());
    QAbstractButton* button =
        box->defaultButton() != nullptr ? box->defaultButton() : box->buttons().value(0);
    if (button != nullptr) button->click();
}

bool save(QWidget& window, const QString& file)
{
    bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "picture:" : "cannot save", file.toUtf8().constData());
    return saved;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: updater-demo-window PROGRAM_DIR PICTURE_PREFIX\n");
        return 2;
    }
    QApplication app(argc, argv);
    std::filesystem::path programDir = argv[1];
    QString prefix = QString::fromLocal8Bit(argv[2]);
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, answerMessageBoxes);
    boxes.start(50);

    Tfrmupload frmupload(programDir);
    TForm1 Form1(programDir, &frmupload);
    Form1.show();
    Form1.FormCreate();
    save(Form1, prefix + "-check.png");
    if (!Form1.Button2->isEnabled()) {
        std::printf("nothing to update\n");
        return 0;
    }
    QTimer::singleShot(0, Form1.Button2, &QPushButton::click);
    int code = QApplication::exec();
    save(Form1, prefix + "-done.png");
    return code;
}
