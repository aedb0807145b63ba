/*
 * Answers the command-line options, or else opens the main window and enters the Qt event loop.
 * The window is shown before FormCreate runs, so the first check can report its progress in it.
 */
#include "tform1.h"
#include "tfrmupload.h"

#include "tools/common/program_info.h"

#include <QApplication>

#include <filesystem>

namespace {

constexpr const char* kHelp =
    "usage: korvel-updater\n"
    "Brings the product's program folder (the folder this program lies in) and its MySQL database\n"
    "up to the versions on the FTP update server named in datainit.inf, checking the publisher's\n"
    "signature of every file, then starts the product. It takes no arguments: everything comes\n"
    "from datainit.inf and settings.key beside it, and it shows its progress in a window.\n"
    "  --help     this text\n"
    "  --version  the kit's version\n";

}  // namespace

int main(int argc, char* argv[])
{
    // Before the application object, which needs a display.
    if (const auto status = korvel::program_info::answer(argc, argv, "korvel-updater", kHelp)) return *status;
    QApplication app(argc, argv);
    // applicationDirPath needs the application object, so this cannot move above app.
    std::filesystem::path appDir = QCoreApplication::applicationDirPath().toStdString();
    Tfrmupload frmupload(appDir);
    // Declared after frmupload and therefore destroyed before it, so the pointer it receives stays
    // valid.
    TForm1 Form1(appDir, &frmupload);
    Form1.show();
    Form1.FormCreate();
    // Closed while the first check ran: the quit request came before the loop.
    if (!Form1.isVisible()) return 0;
    return QApplication::exec();
}
