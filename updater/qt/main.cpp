#include "tform1.h"
#include "tfrmupload.h"

#include <QApplication>

#include <filesystem>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    std::filesystem::path appDir = QCoreApplication::applicationDirPath().toStdString();
    Tfrmupload frmupload(appDir);
    TForm1 Form1(appDir, &frmupload);
    Form1.show();
    Form1.FormCreate();
    // Closed while the first check ran: the quit request came before the loop.
    if (!Form1.isVisible()) return 0;
    return QApplication::exec();
}
